#pragma once

#include "app/Screen.h"

#include <QString>

// The screen of headless mode, where nobody watches: what would be a message box goes to the
// troubleshooting log and to standard error (the journal, under systemd); a question is
// written down and answered No. Status, tray and printer-state changes go to standard error
// only when they change. Everything else a window shows is dropped.
class HeadlessScreen final : public Screen
{
public:
    HeadlessScreen() = default;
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
    void showPrinterState(const QString& problem) override;

    // One line on standard error, "printServer: " + text with its line breaks as spaces.
    static void writeToStandardError(const QString& text);
    // A message's text as one line: runs of line breaks become one space.
    static QString oneLine(const QString& text);

private:
    QString m_status;
    QString m_printerProblem;
};
