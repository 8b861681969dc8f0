#pragma once

#include "ui/SettingsPagePart.h"

class QDate;

// Update Checker: whether and how often the program looks for a new version, and when it last
// looked.
class UpdateSettingsPage final : public SettingsPagePart
{
public:
    using SettingsPagePart::SettingsPagePart;

    // "never" when `last` is not a date of a check.
    void showLastCheck(const QDate& last);

    void load(const ProgramSettings& settings) override;
    SettingsEdit save() const override;
    QVariantList shown() const override;
    bool restoreEdits(const QVariantList& shown, const QVariantList& loaded) override;
    void setDependentStates() override;
};
