// Handing a downloaded package to the desktop's package installer through the real xdg-utils.
#include "platform/PackageInstaller.h"

#include "FakePackageDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>

namespace {

const QString kFixture = QStringLiteral(PRINTSERVER_FIXTURES "/update/printserver_update.deb");

// A copy of the fixture package under a name of the test's choosing.
QString packageNamed(const FakePackageDesktop& desktop, const QString& name)
{
    const QString path = desktop.folder() + QLatin1Char('/') + name;
    QFile::copy(kFixture, path);
    return path;
}

// Starts the desktop's installer for `path` as `process`: whether it started, once known, and
// whether that was known before the event loop ran (it never should be, where a desktop is asked).
struct Start
{
    std::optional<bool> started;
    bool answeredAtOnce = false;
};
Start startInstaller(QProcess& process, const QString& path)
{
    Start start;
    startPackageInstaller(process, path, [&start](bool yes) { start.started = yes; });
    start.answeredAtOnce = start.started.has_value();
    QElapsedTimer waited;
    waited.start();
    while (!start.started && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return start;
}

TEST(PackageInstaller, HandsThePackageToTheDesktopsHandlerAsOneArgument)
{
    const FakePackageDesktop desktop;
    // A name a shell would split and run parts of.
    const QString path = packageNamed(desktop, QStringLiteral("print server;$(touch ran).deb"));
    QProcess process;
    const Start start = startInstaller(process, path);
    // Nothing waits for the desktop: the answer comes from the event loop.
    EXPECT_FALSE(start.answeredAtOnce);
    EXPECT_EQ(start.started, std::optional<bool>(true));
    EXPECT_EQ(desktop.waitForOpened(), path + QLatin1Char('\n'));
    process.waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(desktop.folder() + QStringLiteral("/ran")));
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + QStringLiteral("/ran")));
}

TEST(PackageInstaller, StartsNothingWhereNothingCanOpenThePackage)
{
    struct Case
    {
        const char* what;
        bool handler;
        bool display;
        bool fileThere;
    };
    const Case cases[] = {
        {"no handler for packages", false, true, true},
        {"no display", true, false, true},
        {"no package file", true, true, false},
    };
    for (const Case& c : cases) {
        const FakePackageDesktop desktop(c.handler);
        if (!c.display)
            qunsetenv("DISPLAY");
        const QString path = c.fileThere
                                 ? packageNamed(desktop, QStringLiteral("printserver_8_amd64.deb"))
                                 : desktop.folder() + QStringLiteral("/missing.deb");
        QProcess process;
        EXPECT_EQ(startInstaller(process, path).started, std::optional<bool>(false)) << c.what;
        QThread::msleep(300);
        EXPECT_FALSE(QFileInfo::exists(desktop.openedFile())) << c.what;
    }
}

} // namespace
