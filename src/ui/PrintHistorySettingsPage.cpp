/*
 * Keeps the Print History page's days-to-keep spin box in step with the settings: it loads the
 * journal's current value, saves the shown value as a deferred settings edit, and restores an
 * unapplied edit.
 */
#include "ui/PrintHistorySettingsPage.h"

#include "app/ProgramSettings.h"
#include "tickets/PrintJournal.h"
#include "ui/PrintHistoryPage.h"
#include "ui/SettingsPages.h"

#include <QSpinBox>

void PrintHistorySettingsPage::load(const ProgramSettings& settings)
{
    static_cast<void>(settings);
    m_controls.historyPage->spnKeepJobDataDays->setValue(PrintJournal::keepJobDataDays());
}

SettingsPagePart::SettingsEdit PrintHistorySettingsPage::save() const
{
    // The value is captured when the edit is made, so it applies even if the spin box changes
    // later.
    return [days = m_controls.historyPage->spnKeepJobDataDays->value()](ProgramSettings& settings) {
        settings.keepJobDataDays = days;
    };
}

QVariantList PrintHistorySettingsPage::shown() const
{
    return {m_controls.historyPage->spnKeepJobDataDays->value()};
}

bool PrintHistorySettingsPage::restoreEdits(const QVariantList& shown, const QVariantList& loaded)
{
    // A shown value equal to the loaded one is no edit, so nothing is restored.
    if (shown.value(0) == loaded.value(0))
        return false;
    m_controls.historyPage->spnKeepJobDataDays->setValue(shown.value(0).toInt());
    return true;
}
