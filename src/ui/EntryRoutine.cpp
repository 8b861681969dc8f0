#include "ui/EntryRoutine.h"

#include "app/AppTitle.h"
#include "app/ErrorGuard.h"
#include "app/StartMode.h"
#include "app/VersionInfo.h"
#include "platform/InstanceChannel.h"
#include "platform/InstanceLock.h"
#include "ui/GuardedApplication.h"
#include "ui/Prompter.h"
#include "ui/StartSteps.h"
#include "ui/TfrmMain.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

namespace {

// A refused start: a "show" start makes the running instance show its window in front; any
// other brings the last registered instance's window forward if it is on screen.
void callUpRunningInstance(const InstanceLock& lock, StartMode mode)
{
    const bool show = mode == StartMode::Show;
    const std::optional<int> target = show ? lock.instanceToAddress() : lock.lastRegistered();
    if (target)
        sendInstanceMessage(lock.socketPath(*target), show ? kShowMessage : kRaiseMessage);
}

} // namespace

int runPrintServer(int argc, char** argv)
{
    const QString firstArgument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (firstArgument == QLatin1String("--version")) {
        std::printf("%s\n", qPrintable(getVersionInfo(vtFileVersion)));
        return 0;
    }
    const StartMode mode = startModeFromArgument(firstArgument);

    InstanceLock lock(InstanceLock::folderForThisProgram());
    try {
        if (!lock.acquire(maxInstances(mode))) {
            callUpRunningInstance(lock, mode);
            return 0;
        }
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(appTitle()), e.what());
        return 1;
    }

    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("printServer"));
    QApplication::setQuitOnLastWindowClosed(false);

    InstanceServer server;
    if (!server.listen(lock.socketPath(lock.slot())))
        std::fprintf(stderr, "%s: a later \"show\" start cannot reach this instance: %s\n",
                     qPrintable(appTitle()), qPrintable(server.errorString()));

    const std::unique_ptr<QObject> dataModule = createDataModule(mode);

    TfrmMain form(mode);
    installStartSteps(form);
    // A "show" start may arrive while a step waits on the user; it is served then too.
    QObject::connect(&server, &InstanceServer::messageReceived, &form,
                     [&form](const QByteArray& message) {
                         runGuarded(&form, [&] { form.handleInstanceMessage(message); });
                     });
    QString failure;
    try {
        form.runStartSequence();
    } catch (...) {
        failure = currentExceptionText();
    }
    if (!failure.isEmpty()) {
        // The program never runs half-initialised: it says why and ends.
        std::fprintf(stderr, "%s: %s\n", qPrintable(appTitle()), qPrintable(failure));
        if (MessageBoxPrompter::canShowBoxes())
            MessageBoxPrompter().tell(appTitle(), failure, MessageIcon::Error);
        return 1;
    }

    QObject::connect(&form, &TfrmMain::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    form.showAtStart();
    return QApplication::exec();
}
