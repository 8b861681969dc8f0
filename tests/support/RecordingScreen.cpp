/*
 * Implements each Screen call by appending its arguments to a public list or overwriting a field,
 * so tests can check the sequence afterwards; nothing is drawn.
 */
#include "RecordingScreen.h"

void RecordingScreen::showStatus(const QString& text, PrinterLink link, bool descriptionVisible,
                                 const QString& description)
{
    statuses.append({text, link, descriptionVisible, description});
}

void RecordingScreen::setTrayIcon(TrayState state)
{
    trayStates.append(state);
}

void RecordingScreen::updateTestTicketButton()
{
    ++testTicketButtonUpdates;
}

void RecordingScreen::setBusy(bool busy)
{
    busyStates.append(busy);
}

void RecordingScreen::setTemplateList(const QStringList& descriptions, const QStringList& files,
                                      int selected)
{
    templateDescriptions = descriptions;
    templateFiles = files;
    templateSelected = selected;
}

void RecordingScreen::selectPrinter(const QString& name)
{
    selectedPrinter = name;
}

// A message box is recorded three ways: whole in messages, its text in told, and its icon in
// icons. notify also appends to icons, which keeps that list in the order both kinds arrived.
void RecordingScreen::tell(const QString& caption, const QString& text, MessageIcon icon)
{
    messages.append({caption, text, icon});
    told.append(text);
    icons.append(icon);
}

bool RecordingScreen::ask(const QString&, const QString&)
{
    return true;
}

void RecordingScreen::notify(const QString& caption, const QString& text, MessageIcon icon)
{
    notices.append({caption, text, icon});
    icons.append(icon);
}

void RecordingScreen::showPrinterState(const QString& problem)
{
    printerStates.append(problem);
}
