/*
 * Maps the one setting internetConnectionWebPost to two radio buttons: true checks system mode,
 * false application mode. save() captures the checked state at call time into an edit applied
 * later; shown() and restoreEdits() carry that one boolean at index 0, and restoreEdits() rewrites
 * both buttons and returns true only when the shown value differs from the loaded one.
 */
#include "ui/TroubleshootingSettingsPage.h"

#include "app/ProgramSettings.h"
#include "ui/SettingsPages.h"

#include <QRadioButton>

void TroubleshootingSettingsPage::load(const ProgramSettings& settings)
{
    m_controls.radSystemMode->setChecked(settings.internetConnectionWebPost);
    m_controls.radApplicationMode->setChecked(!settings.internetConnectionWebPost);
}

SettingsPagePart::SettingsEdit TroubleshootingSettingsPage::save() const
{
    return [systemMode = m_controls.radSystemMode->isChecked()](ProgramSettings& settings) {
        settings.internetConnectionWebPost = systemMode;
    };
}

QVariantList TroubleshootingSettingsPage::shown() const
{
    return {m_controls.radSystemMode->isChecked()};
}

bool TroubleshootingSettingsPage::restoreEdits(const QVariantList& shown,
                                               const QVariantList& loaded)
{
    if (shown.value(0) == loaded.value(0))
        return false;
    const bool systemMode = shown.value(0).toBool();
    m_controls.radSystemMode->setChecked(systemMode);
    m_controls.radApplicationMode->setChecked(!systemMode);
    return true;
}
