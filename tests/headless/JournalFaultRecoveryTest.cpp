// A journal whose folder cannot be written, run as the real program: nothing prints and nothing
// is cleared, the log says once that the journal cannot be written and what to do (never to move
// it aside), and once the folder can be written again the program prints the queue by itself.
#include "ProgramHome.h"
#include "SandboxProcess.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <memory>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QString kPrinterId = QStringLiteral("RVPBOX001");
constexpr int kTimeoutMs = ProgramHome::kTimeoutMs;

// Sets or clears the immutable flag, which keeps root from writing too. False where the file
// system or the process cannot.
bool setImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

class JournalFaultRecovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(ProgramHome::program()));
        ASSERT_TRUE(m_sandbox->running());
        ASSERT_TRUE(m_home.writeSettings(demoBoxOfficeSettings(kPrinterId), *m_sandbox));
    }

    void TearDown() override
    {
        setImmutable(journalFolder(), false);
        if (m_server)
            ProgramHome::terminate(*m_server);
    }

    QString dataFolder() const { return m_home.dataFolder(); }
    QString journalFolder() const { return dataFolder() + QStringLiteral("/Journal"); }
    QString log() const { return QString::fromUtf8(m_home.log()); }
    QStringList printedPdfs() const { return m_home.printedPdfs(); }

    void startHeadless()
    {
        m_server = m_home.start({QStringLiteral("--headless")});
        ASSERT_NE(m_server->error(), QProcess::FailedToStart);
    }

    std::unique_ptr<SandboxProcess> m_sandbox =
        std::make_unique<SandboxProcess>(SharedStandIn::kDemoScenario);
    ProgramHome m_home;
    std::unique_ptr<QProcess> m_server;
};

TEST_F(JournalFaultRecovery, AJournalFolderThatCannotBeWrittenHoldsPrintingUntilMended)
{
    ASSERT_TRUE(QDir().mkpath(journalFolder()));
    if (!setImmutable(journalFolder(), true))
        GTEST_SKIP() << "this file system or process cannot set the immutable flag";
    const QString journal =
        QDir::toNativeSeparators(journalFolder() + QStringLiteral("/printJournal.sqlite"));

    startHeadless();
    const QString said = QStringLiteral("The print journal %1 cannot be written (").arg(journal);
    ASSERT_TRUE(waitFor([&] { return log().contains(said); }, kTimeoutMs)) << log().toStdString();
    // A few more polls (one a second) go by, each trying the journal again.
    waitFor([&] { return m_sandbox->requestedOperations().count(u"poll"_qs) >= 4; }, 5000);
    const QString before = log();
    // The loop says it once, however often it tries.
    EXPECT_EQ(before.count(u"cycle ended ("_qs + said), 1) << before.toStdString();
    EXPECT_TRUE(before.contains(u"tries again at every poll"_qs)) << before.toStdString();
    EXPECT_FALSE(before.contains(u"move that file aside"_qs)) << before.toStdString();
    EXPECT_TRUE(printedPdfs().isEmpty());
    EXPECT_TRUE(m_sandbox->clearings().isEmpty());
    EXPECT_EQ(m_sandbox->queuedJobs(kPrinterId).size(), 4);

    // Mended while it runs: it goes on by itself, each booking printed once and cleared.
    ASSERT_TRUE(setImmutable(journalFolder(), false));
    EXPECT_TRUE(waitFor([&] { return m_sandbox->queuedJobs(kPrinterId).isEmpty(); }, kTimeoutMs))
        << log().toStdString();
    EXPECT_EQ(printedPdfs().size(), 4) << printedPdfs().join(u' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(journal));
}

} // namespace
