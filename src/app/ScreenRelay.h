#pragma once

#include "app/Screen.h"

// The screen the core is made with, before any front exists: it passes everything to the front
// that subscribed (the settings window, the headless screen). Until one has, or after it went,
// messages go to the log and standard error, a question is answered No and nothing else shows.
// A screen that only looks at some calls on their way to another derives from it and overrides
// those.
class ScreenRelay : public Screen
{
public:
    // Not owned; null: nobody subscribed.
    void setFront(Screen* front) { m_front = front; }
    Screen* front() const { return m_front; }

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
    void askThen(const QString& caption, const QString& text,
                 std::function<void(bool yes)> answered) override;
    void notify(const QString& caption, const QString& text, MessageIcon icon) override;
    void notifyFailedJob(const QString& caption, const QString& text) override;
    void showPrinterState(const QString& problem) override;
    void beginProgress(const QString& title, const QString& fileName) override;
    bool showProgress(qint64 received, qint64 total) override;
    void endProgress() override;

private:
    Screen* m_front = nullptr;
};
