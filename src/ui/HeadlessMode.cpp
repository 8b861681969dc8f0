#include "ui/HeadlessMode.h"

#include "app/AppTitle.h"
#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/Settings.h"
#include "app/StartSequence.h"
#include "app/TSetting.h"
#include "platform/InstanceChannel.h"
#include "platform/InstanceClaim.h"
#include "platform/TerminationSignals.h"
#include "service/ServiceSession.h"
#include "ui/GracefulStop.h"
#include "ui/HeadlessScreen.h"
#include "ui/HistoryCommand.h"
#include "ui/PrintLoop.h"
#include "update/UpdateChecker.h"

#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <sysexits.h>

namespace {

// Headless mode counts as a tray instance: the one printing instance of its data folder, beside
// which only configuration windows run.
constexpr StartMode kHeadlessCounts = StartMode::Tray;

void startPollTimer(QTimer& timer)
{
    // As in the window: an interval of 0 or less gives no ticks at all.
    const qint64 ms = qint64(appSetting().pollInterval) * 1000;
    timer.stop();
    if (ms <= 0)
        return;
    timer.setInterval(static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max())));
    timer.start();
}

} // namespace

int runHeadless(int argc, char** argv)
{
    // Printing and painting need a GUI application, but never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");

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
    // Watched before anything starts: a stop during the start sequence ends the program as
    // soon as the sequence is through.
    TerminationSignals termination;

    HeadlessScreen screen;
    InstanceServer server;
    const bool listening = server.listen(claim.socketPath());
    claim.publishSocket(listening ? claim.socketPath() : QString());
    if (listening) {
        QObject::connect(&server, &InstanceServer::messageReceived, &app,
                         [](const QByteArray& message) {
                             if (message == kShowMessage)
                                 HeadlessScreen::writeToStandardError(
                                     QStringLiteral("a start in show mode was refused: this "
                                                    "instance runs headless, without a window"));
                         });
    }

    ServiceSession service(screen, nullptr);
    QTimer tmrPoll;
    tmrPoll.setObjectName(QStringLiteral("tmrPoll"));
    PrintLoop loop(screen, tmrPoll, kHeadlessCounts, service, nullptr);
    loop.setStopRequested(&TerminationSignals::received);
    server.setReplyHandler(
        [&loop](const QByteArray& message) { return answerReprintRequest(loop, message); });
    UpdateChecker updates(service.client(), screen);
    updates.setLinkCheck([&service] { service.linkStatus().updateDisplay(); });

    StartSequence sequence(kHeadlessCounts);
    sequence.setStep(StartStep::StartPollTimer, [&tmrPoll] { startPollTimer(tmrPoll); });
    sequence.setStep(StartStep::ArmUpdateCheck, [&updates] { updates.armScheduledCheck(); });
    sequence.setStep(StartStep::CheckLink, [&service] { service.linkStatus().updateDisplay(); });
    sequence.setStep(StartStep::RefreshTemplateList, [&loop] { loop.refreshTemplateList(); });

    bool inTick = false;
    QObject::connect(&tmrPoll, &QTimer::timeout, &app, [&] {
        if (TerminationSignals::received() || inTick)
            return;
        inTick = true;
        loop.pollTick();
        inTick = false;
    });

    // A stop ends the program once nothing is half done: the job being printed finishes and
    // what printed is cleared first (the cycle does both before its tick returns).
    GracefulStop stop(
        [&] {
            tmrPoll.stop();
            updates.scheduleTimer()->stop();
        },
        [&] { return inTick || updates.isChecking(); },
        [] {
            writeDebugLog(QStringLiteral("Headless mode ends (stop requested)"));
            QCoreApplication::exit(0);
        });
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &stop,
                     &GracefulStop::request);

    QString failure;
    try {
        sequence.run(Clock::current().now().date());
    } catch (...) {
        failure = currentExceptionText();
    }
    if (!failure.isEmpty()) {
        // As in the window: the program never runs half-initialised.
        std::fprintf(stderr, "%s: %s\n", qPrintable(appTitle()), qPrintable(failure));
        logError(failure);
        return 1;
    }
    writeDebugLog(QStringLiteral("Headless mode: polling every %1 s without a window")
                      .arg(appSetting().pollInterval));
    HeadlessScreen::writeToStandardError(
        QStringLiteral("running headless; log: %1").arg(logFilePath()));
    if (TerminationSignals::received())
        return 0;
    return QGuiApplication::exec();
}
