#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Tray icon states, numbered as the program has always numbered them.
enum class TrayState
{
    Connected = 0,
    NotConnected = 1,
    Starting = 2
};

// What the status line says about the printer's link; the window picks how each looks.
enum class PrinterLink
{
    Linked,
    NotLinked,
    NoConnection
};

// What the status line shows: its text, the link state it is marked as, and the printer's
// description, shown or hidden.
struct StatusLine
{
    QString text;
    PrinterLink link = PrinterLink::NotLinked;
    bool descriptionVisible = false;
    QString description;
};

enum class MessageIcon
{
    Information,
    Warning,
    Error,
    Question
};

// Everything the service, tickets and update code show to the user goes through this interface.
// The settings window implements it; tests implement it with a recorder that also answers
// questions. Nothing below src/ui includes a Qt Widgets header.
class Screen
{
public:
    virtual ~Screen() = default;

    // The status line of the "Connection Settings" page: the text, marked as the link state, and
    // the printer's description shown or hidden.
    virtual void showStatus(const QString& text, PrinterLink link, bool descriptionVisible,
                            const QString& description) = 0;
    virtual void setTrayIcon(TrayState state) = 0;
    // Enables "Print Test Ticket" when both a printer and a template are chosen on the page.
    virtual void updateTestTicketButton() = 0;
    // The busy indicator, shown while a request or download runs.
    virtual void setBusy(bool busy) = 0;
    // The ticket template choice: display list, parallel list of file names, selection (-1 for
    // none).
    virtual void setTemplateList(const QStringList& descriptions, const QStringList& files,
                                 int selected) = 0;
    // Chooses the first ticket printer on offer whose name equals name exactly, if any.
    virtual void selectPrinter(const QString& name) = 0;
    // A message with an OK button. The window shows it without waiting for the answer: the
    // caller goes on at once, and no event loop runs inside the caller's handler.
    virtual void tell(const QString& caption, const QString& text, MessageIcon icon) = 0;
    // A Yes/No question; true for Yes. It waits for the answer: only the window's own handlers
    // of what a person did ask this way. Every layer below the window asks with askThen.
    virtual bool ask(const QString& caption, const QString& text) = 0;
    // A Yes/No question whose answer comes to `answered` (true for Yes), now or later: the
    // caller goes on at once. A question nobody can answer (no display, the program stopping)
    // is answered No.
    virtual void askThen(const QString& caption, const QString& text,
                         std::function<void(bool yes)> answered)
    {
        answered(ask(caption, text));
    }
    // A message that waits for nobody: the unattended loop reports through it, so an unread
    // message never holds up printing (a tray balloon, or a box that does not block).
    virtual void notify(const QString& caption, const QString& text, MessageIcon icon) = 0;
    // A notice that a job or a reprint failed at the printer: as notify, and where there is a
    // window it leads to the Print History page.
    virtual void notifyFailedJob(const QString& caption, const QString& text)
    {
        notify(caption, text, MessageIcon::Warning);
    }
    // Why the ticket printer cannot print now, empty when it can: shown in the tray tip and on
    // the "Printer Settings" page.
    virtual void showPrinterState(const QString& problem) = 0;

    // A progress window with a Cancel button for a long download: shown by beginProgress with
    // its title and the file's name, updated by showProgress (false once the user cancelled;
    // total is 0 while unknown), closed by endProgress. Where nobody watches, nothing is shown
    // and nothing cancels.
    virtual void beginProgress(const QString& /*title*/, const QString& /*fileName*/) {}
    virtual bool showProgress(qint64 /*received*/, qint64 /*total*/) { return true; }
    virtual void endProgress() {}
};
