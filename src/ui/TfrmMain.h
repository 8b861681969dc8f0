#pragma once

#include "app/Screen.h"
#include "app/StartMode.h"
#include "app/StartSequence.h"

#include <QByteArray>
#include <QWidget>
#include <functional>
#include <memory>

class DownloadProgressWindow;
class Prompter;
class QTimer;
class SettingsPages;
class TrayIcon;

// The settings window and main window of the program. Its creation runs the start sequence;
// in tray and show mode closing or minimising it only hides it, and the program ends through
// Exit in the tray menu. In configuration mode it is an ordinary window without a tray icon.
class TfrmMain final : public QWidget, public Screen
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmMain)

public:
    // trayAvailable: whether the desktop has a notification area (tests decide it themselves).
    explicit TfrmMain(StartMode mode, bool trayAvailable, QWidget* parent = nullptr);
    explicit TfrmMain(StartMode mode);
    ~TfrmMain() override;

    StartMode startMode() const { return m_mode; }
    // Whether the window lives in the notification area: a tray instance on a desktop that
    // has one. Otherwise the window is shown at start and minimises normally.
    bool usesTray() const { return m_usesTray; }

    // The steps other parts install before the sequence runs (see StartSteps.cpp).
    StartSequence& startSequence() { return m_startSequence; }
    // Runs the start sequence once; a failing step throws and the program must end.
    void runStartSequence();
    // Shows or hides the window as the start mode asks, after the start sequence.
    void showAtStart();

    // Start-sequence steps the window carries out itself; installOwnSteps puts them in the
    // sequence (StartPollTimer, AddTrayIcon).
    void installOwnSteps();
    void startPollTimer();
    void addTrayIcon();

    // Installed by the parts that own these actions; until then the item does nothing and is
    // disabled.
    void setPollTimerHandler(std::function<void()> handler);    // body of a tmrPoll tick
    void setApplyChangesHandler(std::function<void()> handler); // btnApplyChangesClick
    void setUserManualHandler(std::function<void()> handler);   // mniUserManualClick
    void setAboutHandler(std::function<void()> handler);        // about box
    void setCheckForUpdatesHandler(std::function<void()> handler); // btnCheckForUpdatesClick

    // Replaces the message boxes (GUI tests answer questions through it). Not owned.
    void setPrompter(Prompter* prompter);

    // A refused start's request: "show" shows the window in front; "raise" brings a visible
    // window forward, restoring it when minimised.
    void handleInstanceMessage(const QByteArray& message);

    // To show the settings window is to make it visible and bring it to the front.
    void showSettingsWindow();

    // Handlers of the menu, the buttons and the poll timer.
    void mniSettingsClick();
    void mniExitClick();
    void btnCloseClick();
    void tmrPollTimer();
    // Closes the window for good, as Exit does after its question: the program ends.
    void closeForGood();

    SettingsPages* pages() const { return m_pages; }
    TrayIcon* trayIcon() const { return m_tray; }
    QTimer* tmrPoll() const { return m_tmrPoll; }

    // Screen
    void showStatus(const QString& text, const QColor& colour, bool descriptionVisible,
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
    // The problem last shown by showPrinterState, empty when the printer can print.
    QString printerProblem() const { return m_printerProblem; }
    void beginProgress(const QString& title, const QString& fileName) override;
    bool showProgress(qint64 received, qint64 total) override;
    void endProgress() override;
    DownloadProgressWindow* progressWindow() const { return m_progress.get(); }

signals:
    // The window closed for good: the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void guarded(const std::function<void()>& action);

    StartMode m_mode;
    bool m_usesTray;
    StartSequence m_startSequence;
    SettingsPages* m_pages;
    TrayIcon* m_tray = nullptr;
    QTimer* m_tmrPoll;
    std::unique_ptr<Prompter> m_ownPrompter;
    Prompter* m_prompter;
    std::function<void()> m_pollHandler;
    std::function<void()> m_applyChangesHandler;
    std::function<void()> m_checkForUpdatesHandler;
    std::unique_ptr<DownloadProgressWindow> m_progress;
    QString m_printerProblem;
    bool m_closing = false;
    bool m_started = false;
};
