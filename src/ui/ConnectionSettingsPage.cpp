/*
 * Moves the connection settings between ProgramSettings and the page: the print server ID is only
 * shown, while the printer ID is edited and saved.
 */
#include "ui/ConnectionSettingsPage.h"

#include "app/ProgramSettings.h"
#include "ui/PrinterIdEdit.h"
#include "ui/SettingsPages.h"

#include <QLabel>

void ConnectionSettingsPage::load(const ProgramSettings& settings)
{
    SettingsPages::showValue(m_controls.lblPrintServerGUIDA, settings.printServerGUID);
    m_controls.edtPrinterGUID->setStoredText(settings.printerGUID);
}

SettingsPagePart::SettingsEdit ConnectionSettingsPage::save() const
{
    // The edit's text is captured now, so the returned edit applies the value shown at save time.
    return [printerGUID = m_controls.edtPrinterGUID->text()](ProgramSettings& settings) {
        settings.printerGUID = printerGUID;
    };
}

QVariantList ConnectionSettingsPage::shown() const
{
    return {m_controls.edtPrinterGUID->text()};
}

bool ConnectionSettingsPage::restoreEdits(const QVariantList& shown, const QVariantList& loaded)
{
    // Equal shown and loaded values leave the control untouched and return false.
    if (shown.value(0) == loaded.value(0))
        return false;
    m_controls.edtPrinterGUID->setStoredText(shown.value(0).toString());
    return true;
}
