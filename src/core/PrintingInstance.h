#pragma once

#include "app/ScreenRelay.h"
#include "app/StartMode.h"
#include "platform/InstanceChannel.h"
#include "platform/InstanceClaim.h"
#include "platform/ProgramRestart.h"
#include "platform/TerminationSignals.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class PrintCore;
class RunningInstanceStatus;

// The process of a start of the program on its data folder, whatever its front (the desktop's
// window and tray icon, or headless): the one-instance claim, the instance socket (status,
// reprint, and what the front answers itself), the stop at SIGTERM or after an installed update
// with the restart that follows, and the core, made here before any window. A front subscribes:
// its screen takes the core's messages (screen().setFront), it adds its start steps and runs
// them through start(), and ending() says how the process ends.
//
//   PrintingInstance instance(mode, "tray");
//   if (!instance.claim()) … refused …
//   <the application object>
//   instance.open();
//   <the front: screen, steps>; instance.start(run the steps); <event loop>
class PrintingInstance final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrintingInstance)

public:
    // `modeName`: the mode in words, as --status reports it ("tray", "show", "headless",
    // "config").
    PrintingInstance(StartMode mode, QString modeName);
    ~PrintingInstance() override;

    StartMode mode() const { return m_mode; }
    // Whether this start prints (tray, show, headless) rather than only configures.
    bool prints() const;

    // Takes the data folder: false when another instance prints on it (or, for a
    // configuration window, when the most of them run). Throws std::exception for a data
    // folder that cannot be used safely.
    bool claim();
    const InstanceClaim& claimed() const { return m_claim; }

    // Once the application object exists: watches for SIGTERM and SIGINT (from before anything
    // starts), remembers how to start the program again, listens
    // on the instance socket (false, said on standard error, when it cannot) and makes the
    // core. A printing instance answers --status and --reprint from here on.
    bool open();

    PrintCore& core() { return *m_core; }
    ScreenRelay& screen() { return m_screen; }
    InstanceServer& server() { return m_server; }
    RunningInstanceStatus& status() { return *m_status; }
    TerminationSignals& termination() { return *m_termination; }

    // Messages over the instance socket that the front answers itself (a "show" start);
    // returns true for a message it took.
    void setFrontReplies(InstanceServer::ReplyHandler handler);

    // Runs the front's start steps under the stop watch: SIGTERM from here on, or an installed
    // update, ends the process once nothing is half done. What kept the start from completing,
    // or empty; a failure is logged.
    QString start(const std::function<void()>& steps);

    // How the process ends once the core finished: `restart` when an installed update asks
    // for a new start (requestRestart() has been called then, unless the front leaves the
    // new start to a service manager).
    void setEnding(std::function<void(bool restart)> ending) { m_ending = std::move(ending); }

private:
    StartMode m_mode;
    QString m_modeName;
    // Declared before the claim, so destroyed after it: the new start must not find this one
    // still holding the data folder.
    RestartAfterExit m_restart;
    InstanceClaim m_claim;
    // Made with the application object, whose event loop it needs.
    std::unique_ptr<TerminationSignals> m_termination;
    ScreenRelay m_screen;
    InstanceServer m_server;
    InstanceServer::ReplyHandler m_frontReplies;
    std::unique_ptr<PrintCore> m_core;
    std::unique_ptr<RunningInstanceStatus> m_status;
    std::function<void(bool restart)> m_ending;
};
