#pragma once

#include "ui/SettingsPagePart.h"

// General Preferences: when and how often the service is polled, and what a ticket includes.
class PollingSettingsPage final : public SettingsPagePart
{
public:
    using SettingsPagePart::SettingsPagePart;

    // Whether polling always, or within a window whose start is not after its end (to the
    // minute the pickers show).
    bool pollTimesInOrder() const;

    void load(const ProgramSettings& settings) override;
    SettingsEdit save() const override;
    QVariantList shown() const override;
    QVariantList shownOnceStored() const override;
    bool restoreEdits(const QVariantList& shown, const QVariantList& loaded) override;
    void showStored(const QVariantList& stored) override;
    void setDependentStates() override;
};
