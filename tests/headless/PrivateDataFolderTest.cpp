// Ticket data stays with its user, run as the real program: after printing the demo queue to
// the "PDF file" printer, every folder of the data folder is 0700 and every file 0600, whether
// the program made the folder afresh or an earlier version left it open to every local user;
// and no link inside it carries the narrowing outside.
#include "ProgramHome.h"
#include "SandboxProcess.h"
#include "WaitFor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <sys/stat.h>

namespace {

const QString kPrinterId = QStringLiteral("RVPBOX001");
constexpr int kTimeoutMs = ProgramHome::kTimeoutMs;

[[maybe_unused]] ::testing::Environment* const kSharedStandIn =
    ::testing::AddGlobalTestEnvironment(new SharedStandIn(SharedStandIn::kDemoScenario));

// The mode bits of `path` itself, not of what a link names.
mode_t modeOf(const QString& path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Makes a file with `content` and exactly the mode `mode`.
void makeFile(const QString& path, const QByteArray& content, mode_t mode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

void makeFolder(const QString& path, mode_t mode)
{
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

class PrivateDataFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(ProgramHome::program()));
        ASSERT_TRUE(m_sandbox.running());
        m_sandbox.restore();
    }

    void TearDown() override
    {
        if (m_server)
            ProgramHome::terminate(*m_server);
    }

    QString dataFolder() const { return m_home.dataFolder(); }
    QByteArray settings() const { return demoBoxOfficeSettings(kPrinterId).text(m_sandbox); }
    // The demo queue's jobs are 1041 to 1044.
    QStringList printedPdfs() const { return m_home.printedPdfs({}, u"*_job104?.pdf"_qs); }
    QByteArray log() const { return m_home.log(); }

    // Starts headless mode and waits until it has printed the demo queue and written the log.
    void printTheDemoQueue()
    {
        m_server = m_home.start({QStringLiteral("--headless")});
        ASSERT_NE(m_server->error(), QProcess::FailedToStart);
        ASSERT_TRUE(waitFor([&] { return m_sandbox.queuedJobs(kPrinterId).isEmpty(); }, kTimeoutMs))
            << log().constData();
        ASSERT_TRUE(waitFor([&] { return printedPdfs().size() == 4; }, kTimeoutMs));
    }

    // Every folder and file under the data folder (links not followed) whose mode is not 0700
    // for a folder or 0600 for a file, with its mode.
    QStringList openToOthers() const
    {
        QStringList found;
        const mode_t top = modeOf(dataFolder());
        if (top != 0700)
            found.append(QStringLiteral(". %1").arg(top, 0, 8));
        QDirIterator it(dataFolder(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink())
                continue;
            const mode_t mode = modeOf(path);
            if (mode != (info.isDir() ? 0700 : 0600))
                found.append(QStringLiteral("%1 %2")
                                 .arg(QDir(dataFolder()).relativeFilePath(path))
                                 .arg(mode, 0, 8));
        }
        return found;
    }

    SandboxProcess& m_sandbox = SharedStandIn::sandbox();
    ProgramHome m_home;
    std::unique_ptr<QProcess> m_server;
};

// A first start: only the settings file is there, made private as the program makes it; every
// other folder and file (log, journal and its write-ahead files, templates, the PDFs, the lock)
// is the program's own.
TEST_F(PrivateDataFolder, WhatTheProgramMakesIsForItsUserOnly)
{
    const mode_t before = ::umask(077);
    const bool written = m_home.writeSettings(demoBoxOfficeSettings(kPrinterId), m_sandbox);
    ::umask(before);
    ASSERT_TRUE(written);

    printTheDemoQueue();
    // Looked at while it runs: the journal's write-ahead files exist only then.
    EXPECT_TRUE(
        QFileInfo::exists(dataFolder() + QStringLiteral("/Journal/printJournal.sqlite-wal")));
    EXPECT_EQ(openToOthers(), QStringList());
    EXPECT_FALSE(QDir(dataFolder() + QStringLiteral("/Templates")).isEmpty());
    EXPECT_FALSE(log().isEmpty());
}

// A data folder an earlier version left 0755/0644, with a user's own links in it that lead out:
// the start narrows the program's folders and files, and leaves alone what the links name and
// what is not the program's.
TEST_F(PrivateDataFolder, AnOpenDataFolderIsNarrowedAtStartWithoutFollowingLinks)
{
    const QString data = dataFolder();
    const QString outside = m_home.path() + QStringLiteral("/elsewhere");
    makeFolder(outside, 0755);
    makeFile(outside + QStringLiteral("/shared.pdf"), "not a ticket", 0644);
    makeFolder(data, 0755);
    for (const char* folder : {"Settings", "Log", "Templates", "Journal", "Output", "Download"})
        makeFolder(data + u'/' + QLatin1String(folder), 0755);
    makeFile(data + QStringLiteral("/Settings/userSettings.ini"), settings(), 0644);
    makeFile(data + QStringLiteral("/Log/log.txt"),
             "2026-12-01 10:00:00: job 1001 A12BCD printed\r\n", 0644);
    makeFile(data + QStringLiteral("/Output/2026-12-01_100000_A12BCD_job1001.pdf"),
             "%PDF-1.4 an earlier ticket", 0644);
    makeFile(data + QStringLiteral("/printing.lock"), {}, 0644);
    // Not the program's: a user's note beside its folders.
    makeFile(data + QStringLiteral("/notes.txt"), "box office notes", 0644);
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/shared.pdf"),
                            data + QStringLiteral("/Output/shared.pdf")));
    ASSERT_TRUE(QFile::link(outside, data + QStringLiteral("/Output/elsewhere")));

    printTheDemoQueue();

    // Only the user's note, which is not the program's, stays open.
    EXPECT_EQ(openToOthers(), QStringList{QStringLiteral("notes.txt 644")});
    EXPECT_EQ(modeOf(outside), 0755u);
    EXPECT_EQ(modeOf(outside + QStringLiteral("/shared.pdf")), 0644u);
    EXPECT_EQ(modeOf(data + QStringLiteral("/notes.txt")), 0644u);
    // The earlier log goes on, the earlier ticket stays.
    EXPECT_TRUE(log().startsWith("2026-12-01 10:00:00: job 1001 A12BCD printed"));
    EXPECT_TRUE(
        QFileInfo::exists(data + QStringLiteral("/Output/2026-12-01_100000_A12BCD_job1001.pdf")));
}

} // namespace
