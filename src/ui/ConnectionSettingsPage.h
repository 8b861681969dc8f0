#pragma once

#include "ui/SettingsPagePart.h"

// Connection Settings: the print server's own ID (shown) and the printer ID (edited).
class ConnectionSettingsPage final : public SettingsPagePart
{
public:
    using SettingsPagePart::SettingsPagePart;

    void load(const ProgramSettings& settings) override;
    SettingsEdit save() const override;
    QVariantList shown() const override;
    bool restoreEdits(const QVariantList& shown, const QVariantList& loaded) override;
};
