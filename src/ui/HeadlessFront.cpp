#include "ui/HeadlessFront.h"

#include "app/AppTitle.h"
#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/ProgramSettings.h"
#include "app/ScreenRelay.h"
#include "app/Settings.h"
#include "app/StartSequence.h"
#include "core/PrintCore.h"
#include "core/PrintingInstance.h"
#include "core/RunningInstanceStatus.h"
#include "platform/InstanceChannel.h"
#include "platform/InstanceClaim.h"
#include "platform/ProgramRestart.h"
#include "platform/ServiceManagerNotify.h"
#include "platform/TerminationSignals.h"
#include "ui/HeadlessScreen.h"
#include "ui/InstanceReplies.h"
#include "ui/StatusCommand.h"

#include <QGuiApplication>
#include <QScopeGuard>
#include <cstdio>
#include <exception>
#include <functional>
#include <sysexits.h>

namespace {

// Headless mode counts as a tray instance: the one printing instance of its data folder, beside
// which only configuration windows run.
constexpr StartMode kHeadlessCounts = StartMode::Tray;

// The headless screen, with what the status query and the service manager are told of taken
// from it on the way: the link's status line and the printer's state.
class SupervisedScreen final : public ScreenRelay
{
public:
    SupervisedScreen(HeadlessScreen& screen, std::function<void()> statusChanged,
                     std::function<void(const QString&)> printerState)
        : m_statusChanged(std::move(statusChanged)), m_printerState(std::move(printerState))
    {
        setFront(&screen);
    }

    void showStatus(const QString& text, PrinterLink link, bool descriptionVisible,
                    const QString& description) override
    {
        ScreenRelay::showStatus(text, link, descriptionVisible, description);
        m_statusChanged();
    }
    void showPrinterState(const QString& problem) override
    {
        ScreenRelay::showPrinterState(problem);
        m_printerState(problem);
    }

private:
    std::function<void()> m_statusChanged;
    std::function<void(const QString&)> m_printerState;
};

} // namespace

int runHeadless(int argc, char** argv)
{
    // Printing and painting need a GUI application, but never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // The process around the core, as in the other modes: one printing instance per data
    // folder. A refused start is a temporary failure, so that a service manager tries it again
    // once the other one ended.
    PrintingInstance instance(kHeadlessCounts, QStringLiteral("headless"));
    try {
        if (!instance.claim()) {
            HeadlessScreen::writeToStandardError(
                QStringLiteral("another instance of the program prints on the data folder %1; "
                               "this start ends (try again later)")
                    .arg(dataFolder()));
            return EX_TEMPFAIL;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(appTitle()), e.what());
        return 1;
    }

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("printServer"));
    instance.open();
    PrintCore& core = instance.core();
    RunningInstanceStatus& running = instance.status();

    // Under systemd (Type=notify): ready once started, the state in words, and the watchdog's
    // keep-alive while the event loop runs and no request hangs.
    ServiceManagerNotify serviceManager;
    HeadlessScreen headlessScreen(HeadlessScreen::Role::Printing);
    SupervisedScreen screen(
        headlessScreen, [&] { serviceManager.setStatus(running.summary()); },
        [&](const QString& problem) { running.setPrinterProblem(problem); });
    // The headless screen subscribes to the core the instance made, until the end.
    instance.screen().setFront(&screen);
    const auto unsubscribe = qScopeGuard([&instance] { instance.screen().setFront(nullptr); });
    QObject::connect(&running, &RunningInstanceStatus::changed, &app,
                     [&] { serviceManager.setStatus(running.summary()); });
    serviceManager.setStatus(QStringLiteral("Starting"));
    serviceManager.startWatchdog([&running] { return !running.requestOverdue(); });
    // A "show" start hears that there is no window to show, and offers the configuration
    // window itself.
    instance.setFrontReplies([](const QByteArray& message, InstanceServer::Reply reply) {
        if (message != kShowMessage)
            return false;
        HeadlessScreen::writeToStandardError(
            QStringLiteral("a start in show mode was refused: this instance runs headless, "
                           "without a window"));
        reply(kHeadlessReply);
        return true;
    });
    // The same core steps as the desktop modes: the poll timer, the settings watcher (Apply in
    // a configuration window reaches this instance), the update check, the link check and the
    // template list.
    StartSequence sequence(kHeadlessCounts);
    core.installSteps(sequence);

    // A stop ends the program once nothing is half done: the job being printed finishes and
    // what printed is cleared first. An installed update ends it the same way, and starts it
    // again; under a service manager the manager starts the new version (status 75 is one it
    // restarts on).
    instance.setEnding([&serviceManager](bool restart) {
        serviceManager.stopping();
        if (restart && serviceManager.startedByServiceManager()) {
            writeDebugLog(QStringLiteral("Headless mode ends for a new start by the service "
                                         "manager (status %1)")
                              .arg(EX_TEMPFAIL));
            QCoreApplication::exit(EX_TEMPFAIL);
            return;
        }
        if (restart)
            requestRestart();
        else
            writeDebugLog(QStringLiteral("Headless mode ends (stop requested)"));
        QCoreApplication::exit(0);
    });
    if (!instance.start([&sequence] { sequence.run(Clock::current().now().date()); }).isEmpty())
        return 1;
    writeDebugLog(QStringLiteral("Headless mode: polling every %1 s without a window")
                      .arg(appSetting().pollInterval));
    serviceManager.ready();
    serviceManager.setStatus(running.summary());
    HeadlessScreen::writeToStandardError(
        QStringLiteral("running headless; log: %1").arg(logFilePath()));
    return QGuiApplication::exec();
}
