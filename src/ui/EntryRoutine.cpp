#include "ui/EntryRoutine.h"

#include "app/AppTitle.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/Settings.h"
#include "app/StartMode.h"
#include "app/VersionInfo.h"
#include "core/PrintCore.h"
#include "core/PrintingInstance.h"
#include "platform/InstanceChannel.h"
#include "platform/InstanceClaim.h"
#include "platform/PrintingLock.h"
#include "platform/ProgramRestart.h"
#include "platform/TerminationSignals.h"
#include "ui/DesktopFront.h"
#include "ui/DesktopNotifications.h"
#include "ui/GuardedApplication.h"
#include "ui/HeadlessFront.h"
#include "ui/HistoryCommand.h"
#include "ui/InstanceReplies.h"
#include "ui/ProgramName.h"
#include "ui/Prompter.h"
#include "ui/SettingsWindow.h"
#include "ui/StatusCommand.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <sysexits.h>
#include <vector>

namespace {

const char kUsage[] = R"(Usage: printServer [--instance NAME] [show | config | --headless]
       printServer [--instance NAME] --history [--since DAYS] [--json]
       printServer [--instance NAME] --reprint BOOKING
       printServer [--instance NAME] --status [--json]
       printServer --help | --version

Prints the tickets of a Quillbay ticketing account on this computer's ticket printer,
unattended. The first argument chooses the mode (compared exactly):

  (none)       tray mode: the program lives in the notification area, its settings
               window hidden (shown instead where there is no notification area; closing
               it keeps printing, "Quit Print Server" ends the program, and a
               notification area that appears later takes the icon)
  show         show mode: as tray mode, with the settings window shown at start; when
               an instance runs, its settings window comes to the front (when it runs
               without one, this start says so and offers the configuration window)
  config       configuration mode: a settings window beside a running instance; it
               prints no bookings, but its Print Test Ticket button prints
  --headless   headless mode: the same unattended printing without a window, tray icon
               or display; messages go to the log and to standard error, questions are
               answered No (as a user service:
               systemctl --user enable --now printserver)
  --history    the print history of the last 30 days (or DAYS): first the bookings that
               need a person, then newest first: time, job id, booking reference,
               printer and how it went; --json for JSON
  --reprint    prints a booking (its reference or job id) once more, through the
               instance that prints on the data folder, or directly when none runs.
               A printed booking is printed again and stays as it is at the service.
               A booking not printed yet (failed at the printer, or needing a person)
               is taken over from the unattended loop, which stops trying it: it is
               cleared at the service once this print completes. A booking still
               waiting at the printer is refused. Ends with status 0 when the printer
               took it, 1 when it was refused (the reason on standard error)
  --status     how printing goes: running or not, data folder, version, link and account,
               printer ID (masked), printer and its state, last poll, bookings waiting at
               the printer, failed, needing a person and printed today; --json for JSON.
               Ends with status 0 when printing is healthy, 1 when not, 3 when no
               instance runs
  --instance NAME
               a named instance, one of several print servers on this computer (one per
               printer ID), with every mode and command: its own data folder
               $XDG_DATA_HOME/Quillbay/PrintServer@NAME beside the default one. NAME is
               1 to 32 letters, digits, "-" and "_" (a wrong one ends with status 64).
               As a user service: systemctl --user enable --now printserver@NAME
  --help       this text
  --version    the file version

Notices go to the desktop's notification service (a box where none answers).
One tray, show or headless instance prints per data folder, whatever the environment;
a second one ends at once (a headless one with status 75: try again later). In tray, show
and headless mode SIGTERM lets the job being printed finish, clears what printed and ends
the program. Settings and log are in the data folder $XDG_DATA_HOME/Quillbay/PrintServer
(Settings/userSettings.ini, Log/log.txt). See printServer(1) and the user manual.
)";

// How long a refused "show" start waits for the printing instance to say it showed its window.
constexpr int kShowReplyTimeoutMs = 5000;

// The display a desktop instance shows its window on: a "show" start from another desktop
// session would not see it there.
QByteArray desktopDisplay()
{
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    return wayland.isEmpty() ? qgetenv("DISPLAY") : wayland;
}

// Where the instance that prints runs, for a "show" start that cannot bring up its window;
// empty when it showed it here.
QString whereItPrints(const QByteArray& reply)
{
    if (reply == kShownReply + QByteArray(" ") + desktopDisplay())
        return {};
    if (reply.startsWith(kShownReply))
        return QStringLiteral("in another desktop session");
    if (reply == kHeadlessReply)
        return QStringLiteral("as a service without a window");
    return QStringLiteral("without a window this start can reach");
}

// A "show" start from the menu while another instance prints: it says so, and offers the
// configuration window instead of doing nothing visible.
int offerConfigurationWindow(int argc, char** argv, const QString& where)
{
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("printServer"));
    const QString text = QStringLiteral("%1 is already printing on this computer (%2).\n\nOpen the "
                                        "configuration window to change its settings?")
                             .arg(programName(), where);
    writeDebugLog(
        QStringLiteral("A show start was refused: another instance prints (%1)").arg(where));
    if (!MessageBoxPrompter().ask(programName(), text))
        return 0;
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                 {QStringLiteral("config")})) {
        MessageBoxPrompter().tell(programName(),
                                  QStringLiteral("The configuration window could not be "
                                                 "started. Run \"printServer config\"."),
                                  MessageIcon::Error);
        return 1;
    }
    return 0;
}

// A start at login (tray mode) while a service without a window prints for this user: the
// desktop would otherwise show nothing at all, and staff would think the program is not there.
void sayAServicePrints(int argc, char** argv)
{
    const QString holder = PrintingLock(dataFolder()).holderSocket(kShowReplyTimeoutMs);
    if (holder.isEmpty() ||
        runningInstanceMode(holder, kShowReplyTimeoutMs) != QStringLiteral("headless"))
        return;
    // A start without a display (a login over ssh, say) still reaches the notification service;
    // only a box needs one.
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") ||
                         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    std::unique_ptr<QCoreApplication> app;
    if (display)
        app = std::make_unique<GuardedApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("printServer"));
    const QString text =
        QStringLiteral("%1 already prints on this computer, as a service without a window. To "
                       "change its settings, open %1 from the applications menu.")
            .arg(programName());
    writeDebugLog(QStringLiteral("A tray start was refused: a service without a window prints"));
    std::fprintf(stderr, "%s\n", qPrintable(text));
    DesktopNotifications notices;
    QEventLoop loop;
    bool unanswered = false;
    QObject::connect(&notices, &DesktopNotifications::answered, &loop, &QEventLoop::quit);
    notices.show(programName(), text, MessageIcon::Information, {}, [&] {
        unanswered = true;
        if (display && MessageBoxPrompter::canShowBoxes())
            MessageBoxPrompter().tell(programName(), text, MessageIcon::Information);
        loop.quit();
    });
    if (unanswered)
        return;
    QTimer::singleShot(kShowReplyTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// A refused start: a "show" start makes the printing instance show its window in front (or
// says where it prints, where it cannot); any other brings the last registered instance's
// window forward if it is on screen.
int callUpRunningInstance(const InstanceClaim& claim, StartMode mode, int argc, char** argv)
{
    if (mode != StartMode::Show) {
        claim.sendToLastRegistered(kRaiseMessage);
        if (mode == StartMode::Tray)
            sayAServicePrints(argc, argv);
        return 0;
    }
    const QString holder = PrintingLock(dataFolder()).holderSocket(kShowReplyTimeoutMs);
    const std::optional<QByteArray> reply =
        holder.isEmpty() ? std::nullopt
                         : requestInstanceReply(holder, kShowMessage, kShowReplyTimeoutMs);
    // Without a socket in the lock file the instance is reached through this runtime folder,
    // as before instances answered.
    if (!reply && holder.isEmpty() && claim.sendToPrintingInstance(kShowMessage))
        return 0;
    const QString where = whereItPrints(reply.value_or(QByteArray()));
    return where.isEmpty() ? 0 : offerConfigurationWindow(argc, argv, where);
}

// Takes "--instance NAME" out of the arguments, wherever it stands, and chooses the instance:
// the modes and commands then see their own arguments only. False, said on standard error,
// for a missing, doubled or wrong name.
bool takeInstanceOption(std::vector<char*>& arguments)
{
    QString name;
    // The program name stays first.
    for (auto it = arguments.begin() + (arguments.empty() ? 0 : 1); it != arguments.end();) {
        if (std::strcmp(*it, "--instance") != 0) {
            ++it;
            continue;
        }
        if (it + 1 == arguments.end() || !name.isEmpty()) {
            std::fprintf(stderr,
                         "%s: --instance takes one instance name (see printServer --help)\n",
                         qPrintable(appTitle()));
            return false;
        }
        name = QString::fromLocal8Bit(*(it + 1));
        if (!isValidInstanceName(name)) {
            std::fprintf(stderr,
                         "%s: \"%s\" is not an instance name: 1 to %d letters, digits, \"-\" "
                         "and \"_\" (see printServer --help)\n",
                         qPrintable(appTitle()), qPrintable(name), kMaxInstanceNameLength);
            return false;
        }
        it = arguments.erase(it, it + 2);
    }
    setInstanceName(name);
    return true;
}

int runMode(int argc, char** argv);

// The mode in words, as --status reports it.
QString modeName(StartMode mode)
{
    switch (mode) {
    case StartMode::Show:
        return QStringLiteral("show");
    case StartMode::Config:
        return QStringLiteral("config");
    case StartMode::Tray:
        break;
    }
    return QStringLiteral("tray");
}

} // namespace

int runPrintServer(int argc, char** argv)
{
    // Kept for the life of the process: the application object holds on to its arguments.
    static std::vector<char*> arguments;
    arguments.assign(argv, argv + argc);
    if (!takeInstanceOption(arguments))
        return EX_USAGE;
    const int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    return runMode(count, arguments.data());
}

namespace {

int runMode(int argc, char** argv)
{
    const QString firstArgument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (firstArgument == QLatin1String("--version")) {
        std::printf("%s\n", qPrintable(getVersionInfo(vtFileVersion)));
        return 0;
    }
    // Neither needs a display.
    if (firstArgument == QLatin1String("--help") || firstArgument == QLatin1String("-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (firstArgument == QLatin1String("--headless"))
        return runHeadless(argc, argv);
    if (firstArgument == QLatin1String("--history"))
        return runHistoryCommand(argc, argv);
    if (firstArgument == QLatin1String("--reprint"))
        return runReprintCommand(argc, argv);
    if (firstArgument == QLatin1String("--status"))
        return runStatusCommand(argc, argv);
    const StartMode mode = startModeFromArgument(firstArgument);

    // The process around the core: one printing instance per data folder, wherever its
    // program file lies and whatever its environment (two would print one queue twice);
    // configuration windows run beside it.
    PrintingInstance instance(mode, modeName(mode));
    try {
        if (!instance.claim())
            return callUpRunningInstance(instance.claimed(), mode, argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(appTitle()), e.what());
        return 1;
    }

    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("printServer"));
    QApplication::setQuitOnLastWindowClosed(false);
    instance.open();

    // The window subscribes to the core the instance made: it becomes the core's screen.
    SettingsWindow form(mode);
    PrintCore& core = instance.core();
    instance.screen().setFront(&form);
    // Whatever way this ends, the window goes before the core that reports to it.
    const auto unsubscribe = qScopeGuard([&instance] { instance.screen().setFront(nullptr); });
    subscribe(form, core);
    // A "show" start hears where the window came up.
    instance.setFrontReplies([&form](const QByteArray& message, InstanceServer::Reply reply) {
        if (message != kShowMessage)
            return false;
        runGuarded(&form, [&] { form.handleInstanceMessage(message); });
        reply(kShownReply + QByteArray(" ") + desktopDisplay());
        return true;
    });
    // A "show" start may arrive while a step waits on the user; it is served then too.
    QObject::connect(&instance.server(), &InstanceServer::messageReceived, &form,
                     [&form](const QByteArray& message) {
                         runGuarded(&form, [&] { form.handleInstanceMessage(message); });
                     });
    // SIGTERM (logout, shutdown) ends the program as in headless mode: the job being printed
    // finishes, the rest stay queued, what printed is cleared. Watched from before the start
    // sequence; the end waits for the sequence to return. An installed update ends the program
    // the same way, and starts it again.
    instance.setEnding([&form](bool restart) {
        if (restart) {
            requestRestart();
            form.closeForGood();
            return;
        }
        writeDebugLog(QStringLiteral("Tray mode ends (stop requested)"));
        form.closeForGood();
        QCoreApplication::exit(0);
    });
    const QString failure = instance.start([&form] { form.runStartSequence(); });
    if (!failure.isEmpty()) {
        if (MessageBoxPrompter::canShowBoxes())
            MessageBoxPrompter().tell(appTitle(), failure, MessageIcon::Error);
        return 1;
    }

    QObject::connect(&form, &SettingsWindow::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    form.showAtStart();
    return QApplication::exec();
}

} // namespace
