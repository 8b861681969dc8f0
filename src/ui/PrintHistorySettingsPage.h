#pragma once

#include "ui/SettingsPagePart.h"

// Print History's one setting: how many days a printed job's data is kept for a reprint. It is
// filled from what the journal keeps now (within its bounds), not from the record as read.
class PrintHistorySettingsPage final : public SettingsPagePart
{
public:
    using SettingsPagePart::SettingsPagePart;

    void load(const ProgramSettings& settings) override;
    SettingsEdit save() const override;
    QVariantList shown() const override;
    bool restoreEdits(const QVariantList& shown, const QVariantList& loaded) override;
};
