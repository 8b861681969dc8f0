// Handing a downloaded package to the desktop's package installer through the real xdg-utils.
#include "platform/PackageInstaller.h"

#include "FakePackageDesktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QString kFixture = QStringLiteral(PRINTSERVER_FIXTURES "/update/printserver_update.deb");

// A copy of the fixture package under a name of the test's choosing.
QString packageNamed(const FakePackageDesktop& desktop, const QString& name)
{
    const QString path = desktop.folder() + QLatin1Char('/') + name;
    QFile::copy(kFixture, path);
    return path;
}

TEST(PackageInstaller, HandsThePackageToTheDesktopsHandlerAsOneArgument)
{
    const FakePackageDesktop desktop;
    // A name a shell would split and run parts of.
    const QString path = packageNamed(desktop, QStringLiteral("print server;$(touch ran).deb"));
    ASSERT_TRUE(openWithPackageInstaller(path));
    EXPECT_EQ(desktop.waitForOpened(), path + QLatin1Char('\n'));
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
        EXPECT_FALSE(openWithPackageInstaller(path)) << c.what;
        QThread::msleep(300);
        EXPECT_FALSE(QFileInfo::exists(desktop.openedFile())) << c.what;
    }
}

} // namespace
