#include "ui/PrinterSettingsPage.h"

#include "app/ProgramSettings.h"
#include "tickets/PrinterList.h"
#include "ui/SettingsPages.h"

#include <QComboBox>
#include <algorithm>

QStringList PrinterSettingsPage::printerChoices()
{
    QStringList printers = availablePrinters();
    printers.removeAll(pdfFilePrinterName());
    std::reverse(printers.begin(), printers.end());
    printers.append(pdfFilePrinterName());
    return printers;
}

void PrinterSettingsPage::load(const ProgramSettings& settings)
{
    static_cast<void>(settings);
    // No entry is selected here: the saved printer is selected with the template list, and a
    // printer nobody chose must never be applied.
    QComboBox* printers = m_controls.cmbTicketPrinter;
    printers->clear();
    printers->addItems(printerChoices());
    printers->setCurrentIndex(-1);
}

QString PrinterSettingsPage::chosenPrinter() const
{
    const QComboBox* printers = m_controls.cmbTicketPrinter;
    return printers->currentIndex() >= 0 ? printers->currentText() : QString();
}

SettingsPagePart::SettingsEdit PrinterSettingsPage::save() const
{
    const QString printer = chosenPrinter();
    const QString templateFile = m_controls.chosenTemplateFile();
    // No entry, or an entry without a file: both stay empty.
    const QString templateDesc =
        templateFile.isEmpty() ? QString() : m_controls.jhcmbTicketTemplate->currentText();
    return [printer, templateFile, templateDesc](ProgramSettings& settings) {
        settings.printer = printer;
        settings.templateDesc = templateDesc;
        settings.templateFile = templateFile;
    };
}
