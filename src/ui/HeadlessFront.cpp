#include "ui/HeadlessFront.h"

#include "app/AppTitle.h"
#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/Settings.h"
#include "app/StartSequence.h"
#include "app/TSetting.h"
#include "core/PrintCore.h"
#include "platform/InstanceChannel.h"
#include "platform/InstanceClaim.h"
#include "platform/ServiceManagerNotify.h"
#include "platform/TerminationSignals.h"
#include "ui/HeadlessScreen.h"
#include "ui/HistoryCommand.h"
#include "ui/InstanceReplies.h"
#include "ui/ProgramRestart.h"
#include "ui/StatusCommand.h"

#include <QGuiApplication>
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
class SupervisedScreen final : public Screen
{
public:
    SupervisedScreen(HeadlessScreen& screen, std::function<void()> statusChanged,
                     std::function<void(const QString&)> printerState)
        : m_screen(screen), m_statusChanged(std::move(statusChanged)),
          m_printerState(std::move(printerState))
    {}

    void showStatus(const QString& text, PrinterLink link, bool descriptionVisible,
                    const QString& description) override
    {
        m_screen.showStatus(text, link, descriptionVisible, description);
        m_statusChanged();
    }
    void setTrayIcon(TrayState state) override { m_screen.setTrayIcon(state); }
    void updateTestTicketButton() override { m_screen.updateTestTicketButton(); }
    void setBusy(bool busy) override { m_screen.setBusy(busy); }
    void setTemplateList(const QStringList& descriptions, const QStringList& files,
                         int selected) override
    {
        m_screen.setTemplateList(descriptions, files, selected);
    }
    void selectPrinter(const QString& name) override { m_screen.selectPrinter(name); }
    void tell(const QString& caption, const QString& text, MessageIcon icon) override
    {
        m_screen.tell(caption, text, icon);
    }
    bool ask(const QString& caption, const QString& text) override
    {
        return m_screen.ask(caption, text);
    }
    void notify(const QString& caption, const QString& text, MessageIcon icon) override
    {
        m_screen.notify(caption, text, icon);
    }
    void notifyFailedJob(const QString& caption, const QString& text) override
    {
        m_screen.notifyFailedJob(caption, text);
    }
    void showPrinterState(const QString& problem) override
    {
        m_screen.showPrinterState(problem);
        m_printerState(problem);
    }

private:
    HeadlessScreen& m_screen;
    std::function<void()> m_statusChanged;
    std::function<void(const QString&)> m_printerState;
};

} // namespace

int runHeadless(int argc, char** argv)
{
    // Printing and painting need a GUI application, but never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // Destroyed last, after the instance claim is released: an update asks for a restart.
    RestartAfterExit restart;
    // One printing instance per data folder, as in the other modes. A refused start is a
    // temporary failure, so that a service manager tries it again once the other one ended.
    InstanceClaim claim(dataFolder(), InstanceClaim::Kind::Printing);
    try {
        if (!claim.take()) {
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
    restart.setProgram(QCoreApplication::applicationFilePath(),
                       instanceArguments() + QCoreApplication::arguments().mid(1));
    // Watched before anything starts: a stop during the start sequence ends the program as
    // soon as the sequence is through.
    TerminationSignals termination;

    // Under systemd (Type=notify): ready once started, the state in words, and the watchdog's
    // keep-alive while the event loop runs and no request hangs.
    ServiceManagerNotify serviceManager;
    RunningInstanceStatus* status = nullptr;
    HeadlessScreen headlessScreen(HeadlessScreen::Role::Printing);
    SupervisedScreen screen(
        headlessScreen,
        [&] {
            if (status)
                serviceManager.setStatus(status->summary());
        },
        [&](const QString& problem) {
            if (status)
                status->setPrinterProblem(problem);
        });
    InstanceServer server;
    const bool listening = server.listen(claim.socketPath());
    claim.publishSocket(listening ? claim.socketPath() : QString());

    // The same core as the desktop modes, with the same steps: the poll timer, the settings
    // watcher (Apply in a configuration window reaches this instance), the update check, the
    // link check and the template list.
    PrintCore core(kHeadlessCounts, screen);
    RunningInstanceStatus running(core, QStringLiteral("headless"));
    status = &running;
    QObject::connect(&running, &RunningInstanceStatus::changed, &app,
                     [&] { serviceManager.setStatus(running.summary()); });
    serviceManager.setStatus(QStringLiteral("Starting"));
    serviceManager.startWatchdog([&running] { return !running.requestOverdue(); });
    // `printServer --reprint` and `--status` reach this instance through the channel; a "show"
    // start hears that there is no window to show, and offers the configuration window itself.
    server.setReplyHandler(
        [&core, &running](const QByteArray& message, InstanceServer::Reply reply) {
            if (running.answer(message, reply))
                return true;
            if (message == kShowMessage) {
                HeadlessScreen::writeToStandardError(
                    QStringLiteral("a start in show mode was refused: this instance runs "
                                   "headless, without a window"));
                reply(kHeadlessReply);
                return true;
            }
            return answerReprintRequest(core.cycle(), message, std::move(reply));
        });
    StartSequence sequence(kHeadlessCounts);
    core.installSteps(sequence);

    // A stop ends the program once nothing is half done: the job being printed finishes and
    // what printed is cleared first. An installed update ends it the same way, and starts it
    // again.
    // Under a service manager the manager starts the new version (status 75 is one it
    // restarts on).
    QObject::connect(&core, &PrintCore::finished, &app, [&core, &serviceManager] {
        serviceManager.stopping();
        if (core.restartWanted() && serviceManager.startedByServiceManager()) {
            writeDebugLog(QStringLiteral("Headless mode ends for a new start by the service "
                                         "manager (status %1)")
                              .arg(EX_TEMPFAIL));
            QCoreApplication::exit(EX_TEMPFAIL);
            return;
        }
        if (core.restartWanted())
            requestRestart();
        else
            writeDebugLog(QStringLiteral("Headless mode ends (stop requested)"));
        QCoreApplication::exit(0);
    });
    const QString failure =
        core.runStart(termination, [&sequence] { sequence.run(Clock::current().now().date()); });
    if (!failure.isEmpty()) {
        // As in the window: the program never runs half-initialised.
        std::fprintf(stderr, "%s: %s\n", qPrintable(appTitle()), qPrintable(failure));
        logError(failure);
        return 1;
    }
    writeDebugLog(QStringLiteral("Headless mode: polling every %1 s without a window")
                      .arg(appSetting().pollInterval));
    serviceManager.ready();
    serviceManager.setStatus(running.summary());
    HeadlessScreen::writeToStandardError(
        QStringLiteral("running headless; log: %1").arg(logFilePath()));
    return QGuiApplication::exec();
}
