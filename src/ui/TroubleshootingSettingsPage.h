#pragma once

#include "ui/SettingsPagePart.h"

// Troubleshooting: how the program reaches the service (system or application mode).
class TroubleshootingSettingsPage final : public SettingsPagePart
{
public:
    using SettingsPagePart::SettingsPagePart;

    void load(const ProgramSettings& settings) override;
    SettingsEdit save() const override;
    QVariantList shown() const override;
    bool restoreEdits(const QVariantList& shown, const QVariantList& loaded) override;
};
