// A journal whose folder cannot be written, run as the real program: nothing prints and nothing
// is cleared, the log says once that the journal cannot be written and what to do (never to move
// it aside), and once the folder can be written again the program prints the queue by itself.
#include "SandboxProcess.h"
#include "WaitFor.h"
#include "app/Cipher.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <memory>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(PRINTSERVER_BINARY_DIR "/src/printServer");
const QString kPrinterId = QStringLiteral("RVPBOX001");
constexpr int kTimeoutMs = 60000;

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
        ASSERT_TRUE(QFileInfo::exists(kProgram));
        ASSERT_TRUE(m_sandbox->running());
        QDir().mkpath(dataFolder() + QStringLiteral("/Settings"));
        QFile file(dataFolder() + QStringLiteral("/Settings/userSettings.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[settings]\r\nurlAPI=%1\r\nurlCDN=%1\r\ncaFile=%2\r\n"
                                  "printerGUID=%3\r\nprinter=PDF file\r\n"
                                  "templateFile=standard.fr3\r\ntemplateDesc=Standard ticket\r\n"
                                  "pollAlways=1\r\npollInterval=1\r\n[update]\r\nupdateOn=0\r\n")
                       .arg(m_sandbox->host(), m_sandbox->caFile(), encryptIdentifier(kPrinterId))
                       .toUtf8());
    }

    void TearDown() override
    {
        setImmutable(journalFolder(), false);
        if (m_server && m_server->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_server->processId()), SIGTERM);
            m_server->waitForFinished(kTimeoutMs);
        }
    }

    QString dataFolder() const
    {
        return m_home.path() + QStringLiteral("/data/Quillbay/PrintServer");
    }
    QString journalFolder() const { return dataFolder() + QStringLiteral("/Journal"); }

    QString log() const
    {
        QFile file(dataFolder() + QStringLiteral("/Log/log.txt"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QStringList printedPdfs() const
    {
        return QDir(dataFolder() + QStringLiteral("/Output"))
            .entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    }

    void startHeadless()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
        m_server = std::make_unique<QProcess>();
        m_server->setProcessEnvironment(env);
        m_server->start(kProgram, {QStringLiteral("--headless")});
        ASSERT_TRUE(m_server->waitForStarted(kTimeoutMs));
    }

    std::unique_ptr<SandboxProcess> m_sandbox =
        std::make_unique<SandboxProcess>(QStringLiteral("../../tools/sandbox/scenarios/demo.json"));
    QTemporaryDir m_home;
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
