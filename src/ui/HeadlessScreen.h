#pragma once

#include "app/Screen.h"
#include "ui/PrintingState.h"

#include <QString>
#include <memory>

class BookingsNeedingPerson;

// The screen of headless mode, where nobody watches: what would be a message box goes to the
// troubleshooting log and to standard error (the journal, under systemd); a question is
// written down and answered No. Status and printer-state changes go to standard error only
// when they change. Everything else a window shows is dropped.
// The screen of the instance that prints follows the printing state as the window does (the
// link, the printer's problem, the bookings waiting for a person): each change is one line in
// the log and on standard error, "state: printing" or "state: not printing (why)".
class HeadlessScreen final : public Screen
{
public:
    enum class Role
    {
        Printing,
        // A command that borrows the print loop for one job: it says nothing of the state.
        OneJob
    };
    explicit HeadlessScreen(Role role = Role::OneJob);
    ~HeadlessScreen() override;
    Q_DISABLE_COPY_MOVE(HeadlessScreen)

    void showStatus(const QString& text, PrinterLink link, bool descriptionVisible,
                    const QString& description) override;
    void setTrayIcon(TrayState state) override;
    void updateTestTicketButton() override;
    void setBusy(bool busy) override;
    void setTemplateList(const QStringList& descriptions, const QStringList& files,
                         int selected) override;
    void selectPrinter(const QString& name) override;
    void tell(const QString& caption, const QString& text, MessageIcon icon) override;
    bool ask(const QString& caption, const QString& text) override;
    void notify(const QString& caption, const QString& text, MessageIcon icon) override;
    void notifyFailedJob(const QString& caption, const QString& text) override;
    void showPrinterState(const QString& problem) override;

    const PrintingState& printingState() const { return m_printing; }

    // One line on standard error, "printServer: " + text with its line breaks as spaces.
    static void writeToStandardError(const QString& text);
    // A message's text as one line: runs of line breaks become one space.
    static QString oneLine(const QString& text);

private:
    void said(bool changed);

    QString m_status;
    QString m_printerProblem;
    PrintingState m_printing;
    std::unique_ptr<BookingsNeedingPerson> m_needingPerson;
    bool m_saidOnce = false;
};
