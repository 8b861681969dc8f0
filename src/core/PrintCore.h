#pragma once

#include "app/ProgramSettings.h"
#include "app/StartMode.h"
#include "core/SettingsStore.h"

#include <QObject>
#include <functional>
#include <memory>

class GracefulStop;
class PrintCycle;
class QTimer;
class Screen;
class ServiceSession;
class StartSequence;
class TerminationSignals;
class UpdateChecker;

// The program's core, made before any window and living as long as the process: the settings
// store, the service session with its link status, the template catalogue, the journal and the
// poll cycle (PrintCycle), and the update checker. It tells the outside world through a Screen
// (status, tray state, messages that wait for nobody) and asks it through the same interface
// (tell / ask / notify). The fronts sit on top: headless mode answers on standard error and in
// the log, the desktop front with the tray icon and the settings window. Every mode gets the
// same wiring from here, so nothing runs in one mode that another lacks.
class PrintCore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrintCore)

public:
    PrintCore(StartMode mode, Screen& screen, QObject* parent = nullptr);
    ~PrintCore() override;

    StartMode mode() const { return m_mode; }

    // Installs the core's steps of the start sequence: the poll timer, the settings watcher,
    // the scheduled update check, the link check and the template list.
    void installSteps(StartSequence& sequence);
    // Runs the start sequence through `run`; what kept it from completing, or empty. From here
    // on `termination` (SIGTERM at logout or shutdown) asks the core to stop, and a stop asked
    // for while the sequence runs, a signal that came before among them, waits for it to return.
    QString runStart(TerminationSignals& termination, const std::function<void()>& run);

    SettingsStore& settings() { return *m_settings; }
    ServiceSession& service() { return *m_service; }
    PrintCycle& cycle() { return *m_cycle; }
    UpdateChecker& updates() { return *m_updates; }

    // tmrPoll: set to pollInterval seconds; a new interval takes effect at once.
    QTimer* pollTimer() const { return m_pollTimer; }
    void startPollTimer();
    // One tick of tmrPoll: a poll cycle, unless the program is stopping.
    void pollTick();
    bool tickRunning() const;
    // The link check (updateDisplay) without waiting for the service; then `done`.
    void checkLink(std::function<void()> done = {});

    // Asks the core to stop: no new cycle or update check starts, and once the job being
    // printed finished and what printed was cleared, finished() follows.
    void requestStop();
    // As requestStop, for a restart into an installed update (restartWanted() then says so).
    void requestRestart();
    bool stopping() const { return m_stopping; }
    bool restartWanted() const { return m_restart; }

signals:
    // A stop was asked for: the fronts close what would hold it (an open box nobody answers).
    void stopRequested();
    // Nothing is half done any more: the program may end.
    void finished();

private:
    void settingsChanged(const ProgramSettings& before, SettingsStore::Origin origin);
    void setPollInterval();

    StartMode m_mode;
    Screen& m_screen;
    SettingsStore* m_settings;
    ServiceSession* m_service;
    QTimer* m_pollTimer;
    PrintCycle* m_cycle;
    UpdateChecker* m_updates;
    GracefulStop* m_stop;
    bool m_starting = false;
    // The start's link check is on its way; what waits for its answer.
    bool m_startLinkCheck = false;
    std::function<void()> m_afterStartLinkCheck;
    bool m_stopping = false;
    bool m_restart = false;
};
