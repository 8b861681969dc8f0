#include "platform/PartialFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

TEST(PartialFile, TheTargetAppearsOnlyWhenWhole)
{
    QTemporaryDir folder;
    const QString target = folder.path() + QStringLiteral("/standard.fr3");
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    PartialFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new ", 4));
    EXPECT_EQ(contentOf(target), QByteArray("old")); // still the old one while it is written
    EXPECT_TRUE(PartialFile::isPartialName(QFileInfo(file.temporaryPath()).fileName()))
        << file.temporaryPath().toStdString();
    ASSERT_TRUE(file.write("template", 8));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(contentOf(target), QByteArray("new template"));
    EXPECT_EQ(filesIn(folder.path()), QStringList{QStringLiteral("standard.fr3")});

    // Cancelled, or dropped without a commit: nothing is left and the target stays.
    {
        PartialFile cancelled(target);
        ASSERT_TRUE(cancelled.open());
        cancelled.write("half", 4);
        cancelled.cancel();
        PartialFile dropped(target);
        ASSERT_TRUE(dropped.open());
        dropped.write("half", 4);
    }
    EXPECT_EQ(contentOf(target), QByteArray("new template"));
    EXPECT_EQ(filesIn(folder.path()), QStringList{QStringLiteral("standard.fr3")});
}

// A template or a package in the data folder is its user's only, while it is written and after,
// whatever the process's umask.
TEST(PartialFile, ADownloadIsForItsUserOnly)
{
    QTemporaryDir folder;
    const QString target = folder.path() + QStringLiteral("/printserver_7.5_amd64.deb");
    const mode_t before = ::umask(022);
    PartialFile file(target);
    const bool opened = file.open();
    ::umask(before);
    ASSERT_TRUE(opened);
    const auto modeOf = [](const QString& path) -> unsigned {
        struct stat info
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    };
    EXPECT_EQ(modeOf(file.temporaryPath()), 0600u);
    ASSERT_TRUE(file.write("package", 7));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(modeOf(target), 0600u);
}

TEST(PartialFile, OnlyItsOwnTemporaryNamesCount)
{
    const std::pair<const char*, bool> names[] = {
        {".standard.fr3.partial-a1B2c3", true},
        {".printserver_7.5_amd64.deb.partial-ZZZZZZ", true},
        {"standard.fr3", false},
        {"standard.fr3.partial-a1B2c3", false},   // not hidden: someone else's file
        {".standard.fr3.partial-a1B2c", false},   // too short a suffix
        {".standard.fr3.partial-a1B2c3d", false}, // too long
        {".partial-a1B2c3", false},               // no target name
        {".standard.fr3.a1B2c3", false},          // a temporary name of another kind
    };
    for (const auto& [name, partial] : names)
        EXPECT_EQ(PartialFile::isPartialName(QLatin1String(name)), partial) << name;
}

TEST(PartialFile, LeftoversOfAKilledWriterGoAndAWriteUnderWayStays)
{
    QTemporaryDir folder;
    const QString target = folder.path() + QStringLiteral("/printserver_7.5_amd64.deb");

    // A writer killed in the middle of its download.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static PartialFile killed(target);
        const char ok = killed.open() && killed.write("half a package", 14) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    ::close(ready[0]);
    ::close(ready[1]);

    // While it runs, its file is left alone.
    ASSERT_EQ(filesIn(folder.path()).size(), 1);
    EXPECT_EQ(PartialFile::removeLeftovers(folder.path()), 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const QString leftover = folder.path() + u'/' + filesIn(folder.path()).constFirst();
    EXPECT_EQ(contentOf(leftover), QByteArray("half a package"));

    // A write under way in this process, and files that are not partial downloads.
    PartialFile underWay(target);
    ASSERT_TRUE(underWay.open());
    for (const char* name : {"version.txt", "standard.fr3.partial-a1B2c3", ".hidden"}) {
        QFile other(folder.path() + u'/' + QLatin1String(name));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    }

    EXPECT_EQ(PartialFile::removeLeftovers(folder.path()), 1);
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_TRUE(QFile::exists(underWay.temporaryPath()));
    EXPECT_EQ(filesIn(folder.path()).size(), 4);
    ASSERT_TRUE(underWay.write("whole", 5));
    ASSERT_TRUE(underWay.commit());
    EXPECT_EQ(contentOf(target), QByteArray("whole"));
}

} // namespace
