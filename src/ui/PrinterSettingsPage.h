#pragma once

#include "ui/SettingsPagePart.h"

#include <QStringList>

// Printer Settings: the ticket printer and the ticket template. The window selects the saved
// (or the user's pending) choices as the core lists the templates; this page fills the printer
// list and reads both choices for Apply.
class PrinterSettingsPage final : public SettingsPagePart
{
public:
    using SettingsPagePart::SettingsPagePart;

    // Printers in the reverse of the system's order, the virtual "PDF file" always last.
    static QStringList printerChoices();

    void load(const ProgramSettings& settings) override;
    SettingsEdit save() const override;
    // The printer chosen on screen, empty when none is.
    QString chosenPrinter() const;
};
