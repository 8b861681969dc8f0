// The start modes, run with real processes of the real program.
#include "app/Cipher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kProgram = QStringLiteral(PRINTSERVER_BINARY_DIR "/src/printServer");
constexpr int kStartTimeoutMs = 20000;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = kStartTimeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QThread::msleep(25);
    }
    return true;
}

// One user's session: a data folder and a runtime folder of its own.
class Session
{
public:
    Session() : Session(QString(), QString()) {}
    // A session on the data folder under dataHome (made when missing; may be a link to another
    // session's) sharing the runtime folder runtimeDir; empty: its own.
    Session(const QString& runtimeDir, const QString& dataHome)
        : m_runtimeDir(runtimeDir.isEmpty() ? m_dir.path() : runtimeDir),
          m_dataHome(dataHome.isEmpty() ? m_dir.path() + QStringLiteral("/data") : dataHome)
    {
        if (!QFileInfo::exists(m_dataHome))
            QDir().mkpath(m_dataHome);
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeSettings(QByteArray());
    }

    QString dataHome() const { return m_dataHome; }
    QString runtimeDir() const { return m_runtimeDir; }
    QString scratch() const { return m_dir.path(); }
    QString logPath() const
    {
        return dataHome() + QStringLiteral("/Quillbay/PrintServer/Log/log.txt");
    }
    QString settingsPath() const
    {
        return dataHome() + QStringLiteral("/Quillbay/PrintServer/Settings/userSettings.ini");
    }

    QByteArray log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Each start that got through its start sequence wrote one settings block.
    int settingsBlocks() const { return static_cast<int>(log().count(": Print Receipt: ")); }

    QProcessEnvironment environment(const QString& display = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        if (m_withoutRuntimeDir) {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            env.insert(QStringLiteral("TMPDIR"), m_dir.path());
        } else {
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        }
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        return env;
    }

    // Writes the settings file with these lines in its [settings] section.
    void writeSettings(const QByteArray& text) const
    {
        QDir().mkpath(QFileInfo(settingsPath()).path());
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The service is out of reach at once, so no start waits for the network.
        file.write("[settings]\nurlAPI=127.0.0.1:9\nurlCDN=127.0.0.1:9\n" + text);
    }

    // Starts without XDG_RUNTIME_DIR, with the session's scratch folder as TMPDIR.
    void dropRuntimeDir() { m_withoutRuntimeDir = true; }

private:
    QTemporaryDir m_dir;
    QString m_runtimeDir;
    QString m_dataHome;
    bool m_withoutRuntimeDir = false;
};

// A running (or refused) start of the program.
class Start
{
public:
    Start(const Session& session, const QStringList& arguments, const QString& program = kProgram,
          const QString& display = QString())
    {
        m_process.setProcessEnvironment(session.environment(display));
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(program, arguments);
        m_process.waitForStarted(kStartTimeoutMs);
    }
    ~Start()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kStartTimeoutMs);
        }
    }

    bool running()
    {
        // Waiting briefly lets QProcess notice an exit without an event loop.
        return m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(1);
    }
    // The exit status of a start that ends by itself; -1 when it keeps running.
    int exitCode(int timeoutMs = kStartTimeoutMs)
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }
    void end(int signal)
    {
        ::kill(static_cast<pid_t>(m_process.processId()), signal);
        m_process.waitForFinished(kStartTimeoutMs);
    }
    QByteArray standardOutput() { return m_process.readAllStandardOutput(); }
    QByteArray standardError() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
};

class StartModes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(kProgram))
            GTEST_SKIP() << "program not built";
    }

    // Starts an instance and waits until its start sequence has run.
    std::unique_ptr<Start> startRunning(const QStringList& arguments,
                                        const QString& program = kProgram)
    {
        return startRunningIn(m_session, arguments, program);
    }
    static std::unique_ptr<Start> startRunningIn(const Session& session,
                                                 const QStringList& arguments,
                                                 const QString& program = kProgram)
    {
        const int before = session.settingsBlocks();
        auto start = std::make_unique<Start>(session, arguments, program);
        EXPECT_TRUE(
            waitFor([&] { return session.settingsBlocks() > before || !start->running(); }));
        EXPECT_TRUE(start->running()) << start->standardError().constData();
        return start;
    }

    Session m_session;
};

TEST_F(StartModes, ASecondTrayStartIsRefused)
{
    auto first = startRunning({});
    for (const QStringList& arguments :
         {QStringList{}, QStringList{QStringLiteral("Config")}, QStringList{QStringLiteral("SHOW")},
          QStringList{QStringLiteral("show")}}) {
        Start second(m_session, arguments);
        EXPECT_EQ(second.exitCode(), 0) << arguments.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_TRUE(first->running());
    EXPECT_EQ(m_session.settingsBlocks(), 1);
}

TEST_F(StartModes, AConfigurationStartRunsBesideATrayInstance)
{
    auto tray = startRunning({});
    auto config = startRunning({QStringLiteral("config")});
    auto another = startRunning({QStringLiteral("config")});
    EXPECT_EQ(m_session.settingsBlocks(), 3);

    // A tray start is refused by any running instance, also a configuration instance.
    tray->end(SIGTERM);
    Start refused(m_session, {});
    EXPECT_EQ(refused.exitCode(), 0);
    config->end(SIGTERM);
    another->end(SIGTERM);
    auto again = startRunning({});
    EXPECT_EQ(m_session.settingsBlocks(), 4);
}

TEST_F(StartModes, AKilledInstanceNeverBlocksALaterStart)
{
    auto first = startRunning({QStringLiteral("show")});
    first->end(SIGKILL);
    auto second = startRunning({QStringLiteral("show")});
    EXPECT_EQ(m_session.settingsBlocks(), 2);
}

TEST_F(StartModes, OneTrayInstancePerDataFolderWhereverItsProgramFileLies)
{
    QTemporaryDir folderA;
    QTemporaryDir folderB;
    const QString copyA = folderA.path() + QStringLiteral("/printServer");
    const QString copyB = folderB.path() + QStringLiteral("/printServer");
    ASSERT_TRUE(QFile::copy(kProgram, copyA));
    ASSERT_TRUE(QFile::copy(kProgram, copyB));
    auto a = startRunning({}, copyA);

    // The same data folder, named directly or through a link, by any copy: refused.
    const QString linkedHome = m_session.scratch() + QStringLiteral("/linked-data");
    ASSERT_TRUE(QFile::link(m_session.dataHome(), linkedHome));
    const Session linked(m_session.runtimeDir(), linkedHome);
    const Session* sessions[] = {&m_session, &linked};
    for (const Session* session : sessions) {
        for (const QString& program : {copyA, copyB}) {
            for (const QStringList& arguments : {QStringList{}, QStringList{u"show"_qs}}) {
                Start second(*session, arguments, program);
                EXPECT_EQ(second.exitCode(), 0)
                    << program.toStdString() << " " << arguments.join(u' ').toStdString();
            }
        }
    }
    EXPECT_TRUE(a->running());
    EXPECT_EQ(m_session.settingsBlocks(), 1);

    // Configuration mode still runs beside it, from any copy.
    auto config = startRunning({u"config"_qs}, copyB);
    EXPECT_EQ(m_session.settingsBlocks(), 2);

    // Another data folder in the same runtime folder: both copies run, each refusing its own
    // second start.
    const Session other(m_session.runtimeDir(), m_session.scratch() + QStringLiteral("/other"));
    auto b = startRunningIn(other, {}, copyB);
    Start secondB(other, {}, copyA);
    EXPECT_EQ(secondB.exitCode(), 0);
    EXPECT_TRUE(a->running());
    EXPECT_TRUE(b->running());
    EXPECT_EQ(other.settingsBlocks(), 1);
    EXPECT_EQ(m_session.settingsBlocks(), 2);
}

TEST_F(StartModes, TwoStartsAtTheSameMomentGiveOneInstance)
{
    std::vector<std::unique_ptr<Start>> starts;
    for (int i = 0; i < 4; ++i)
        starts.push_back(std::make_unique<Start>(m_session, QStringList{}));
    const auto ended = [&starts] {
        int count = 0;
        for (auto& start : starts)
            count += start->running() ? 0 : 1;
        return count;
    };
    EXPECT_TRUE(waitFor([&] { return ended() == 3; }));
    EXPECT_TRUE(waitFor([&] { return m_session.settingsBlocks() == 1; }));
    QThread::msleep(200);
    EXPECT_EQ(ended(), 3);
    for (auto& start : starts) {
        if (!start->running()) {
            EXPECT_EQ(start->exitCode(), 0);
        }
    }
    EXPECT_EQ(m_session.settingsBlocks(), 1);
}

TEST_F(StartModes, AFreshDataFolderGetsItsFoldersAndTheSettingsBlock)
{
    m_session.writeSettings(
        "printerGUID=" + encryptText(QStringLiteral("QB7734XZ"), kDefaultIdentifierKey).toLatin1() +
        "\n");
    auto start = startRunning({});
    const QString folder = m_session.dataHome() + QStringLiteral("/Quillbay/PrintServer/");
    for (const char* sub : {"Settings", "Download", "Log", "Templates"})
        EXPECT_TRUE(QFileInfo(folder + QLatin1String(sub)).isDir()) << sub;
    const QByteArray log = m_session.log();
    EXPECT_TRUE(log.contains(": Quillbay Vivivaz Ivavoz Odeve Dededi (Version: 7.4.0.18)\r\n"));
    EXPECT_TRUE(log.contains(": Printer ID: *****4XZ\r\n"));
    EXPECT_FALSE(log.contains("QB7734XZ"));
}

TEST_F(StartModes, AStartStepFailureReportsTheErrorAndEndsWithFailure)
{
    m_session.writeSettings("pollFrom=7 o'clock\n");
    Start start(m_session, {});
    EXPECT_EQ(start.exitCode(), 1);
    EXPECT_TRUE(start.standardError().contains("'7 o'clock' is not a valid time"));
    EXPECT_EQ(m_session.settingsBlocks(), 0);
    const QByteArray log = m_session.log();
    EXPECT_TRUE(log.contains(": Error: ") && log.contains("'7 o'clock' is not a valid time"))
        << log.constData();

    // The failed start holds nothing: a fixed file starts normally.
    m_session.writeSettings("pollFrom=7:00\n");
    auto fixed = startRunning({});
}

TEST_F(StartModes, ADataFolderThatCannotBeCreatedEndsTheStart)
{
    QDir(m_session.dataHome() + QStringLiteral("/Quillbay")).removeRecursively();
    QFile blocker(m_session.dataHome() + QStringLiteral("/Quillbay"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder belongs
    blocker.close();
    Start start(m_session, {});
    EXPECT_EQ(start.exitCode(), 1);
    EXPECT_TRUE(start.standardError().contains("Unable to create folder"));
}

TEST_F(StartModes, WithoutXdgRuntimeDirTheInstanceFolderIsPrivateOrTheStartIsRefused)
{
    m_session.dropRuntimeDir();
    const QString fallback = m_session.scratch() + QStringLiteral("/printServer-runtime-") +
                             QString::number(::geteuid());
    const QByteArray path = QFile::encodeName(fallback);

    // Made private by the first start, and shared by a second start, which it refuses.
    {
        auto first = startRunning({});
        struct stat info
        {
        };
        ASSERT_EQ(::lstat(path.constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        Start second(m_session, {});
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_EQ(m_session.settingsBlocks(), 1);
    }

    // Planted or opened up by someone else: the start says why and ends.
    QTemporaryDir elsewhere;
    const struct
    {
        const char* name;
        std::function<void()> plant;
        const char* reason;
    } cases[] = {
        {"open to others", [&] { ::chmod(path.constData(), 0777); },
         "other users have access to it"},
        {"a symbolic link",
         [&] {
             QDir(fallback).removeRecursively();
             QFile::link(elsewhere.path(), fallback);
         },
         "it is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        Start refused(m_session, {});
        EXPECT_EQ(refused.exitCode(), 1);
        const QByteArray error = refused.standardError();
        EXPECT_TRUE(error.contains("refusing the instance folder " + path + ": " + c.reason))
            << error.constData();
        EXPECT_EQ(m_session.settingsBlocks(), 1);
    }
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()); // nothing was put through the link
}

TEST_F(StartModes, VersionPrintsTheFileVersionEvenBesideARunningInstance)
{
    auto running = startRunning({});
    Start version(m_session, {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_EQ(version.standardOutput(), QByteArray("7.4.0.18\n"));
}

// With a display: a refused "show" start brings up the running instance's window.
class StartModesOnADisplay : public StartModes
{
protected:
    void SetUp() override
    {
        StartModes::SetUp();
        for (const char* tool : {"Xvfb", "trayer", "xdotool"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        }
        for (int number = 90 + ::getpid() % 400; number < 900; ++number) {
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) &&
                !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) {
                m_display = QStringLiteral(":%1").arg(number);
                break;
            }
        }
        m_xvfb.start(QStringLiteral("Xvfb"), {m_display, QStringLiteral("-screen"),
                                              QStringLiteral("0"), QStringLiteral("800x600x24"),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ASSERT_TRUE(waitFor([&] {
            return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + m_display.mid(1));
        }));
    }
    void TearDown() override
    {
        for (QProcess* process : {&m_trayer, &m_xvfb}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                process->waitForFinished(5000);
            }
        }
    }

    void startTrayHost()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        m_trayer.setProcessEnvironment(env);
        m_trayer.start(QStringLiteral("trayer"),
                       {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--height"),
                        QStringLiteral("24")});
        ASSERT_TRUE(waitFor([&] {
            return !xdotool({QStringLiteral("search"), QStringLiteral("--classname"),
                             QStringLiteral("trayer")})
                        .isEmpty();
        }));
    }

    QByteArray xdotool(const QStringList& arguments)
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished(5000);
        return tool.readAllStandardOutput().trimmed();
    }

    // Answers the program's message boxes (they carry the bare title) with Enter, as a user
    // would: the service is out of reach in these tests, and the link check says so.
    void answerMessageBoxes()
    {
        const QByteArray ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"),
                                        QStringLiteral("^Quillbay Vivivaz Ivavoz Odeve Dededi$")});
        for (const QByteArray& id : ids.split('\n')) {
            if (!id.isEmpty())
                xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                         QString::fromLatin1(id), QStringLiteral("key"), QStringLiteral("Return")});
        }
    }

    // The titles of the program's visible settings windows.
    QByteArrayList visibleWindows()
    {
        answerMessageBoxes();
        QByteArrayList titles;
        const QByteArray ids =
            xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("Quillbay Vivivaz")});
        for (const QByteArray& id : ids.split('\n')) {
            if (id.isEmpty())
                continue;
            const QByteArray title =
                xdotool({QStringLiteral("getwindowname"), QString::fromLatin1(id)});
            if (title.contains("(Version: "))
                titles << title;
        }
        return titles;
    }

    std::unique_ptr<Start> startOnDisplay(const QStringList& arguments)
    {
        const int before = m_session.settingsBlocks();
        auto start = std::make_unique<Start>(m_session, arguments, kProgram, m_display);
        EXPECT_TRUE(
            waitFor([&] { return m_session.settingsBlocks() > before || !start->running(); }));
        EXPECT_TRUE(start->running()) << start->standardError().constData();
        return start;
    }

    QString m_display;
    QProcess m_xvfb;
    QProcess m_trayer;
};

TEST_F(StartModesOnADisplay, AShowStartBringsUpTheRunningTrayInstancesWindow)
{
    startTrayHost();
    auto tray = startOnDisplay({});
    QThread::msleep(300);
    EXPECT_TRUE(visibleWindows().isEmpty()); // tray mode starts hidden in the notification area

    Start plain(m_session, {}, kProgram, m_display);
    EXPECT_EQ(plain.exitCode(), 0) << plain.standardError().constData();
    QThread::msleep(300);
    EXPECT_TRUE(visibleWindows().isEmpty()); // a plain second start shows nothing

    Start show(m_session, {QStringLiteral("show")}, kProgram, m_display);
    EXPECT_EQ(show.exitCode(), 0) << show.standardError().constData();
    EXPECT_TRUE(waitFor([&] { return !visibleWindows().isEmpty(); }, 10000));
    EXPECT_EQ(visibleWindows(),
              QByteArrayList{"Quillbay Vivivaz Ivavoz Odeve Dededi (Version: 7.4.0.18)"});
    EXPECT_TRUE(tray->running());
}

TEST_F(StartModesOnADisplay, AShowStartFromACopyElsewhereBringsUpTheWindowOfItsDataFolder)
{
    startTrayHost();
    QTemporaryDir folder;
    const QString copy = folder.path() + QStringLiteral("/printServer");
    ASSERT_TRUE(QFile::copy(kProgram, copy));
    auto tray = startOnDisplay({});
    QThread::msleep(300);
    EXPECT_TRUE(visibleWindows().isEmpty());

    Start show(m_session, {QStringLiteral("show")}, copy, m_display);
    EXPECT_EQ(show.exitCode(), 0) << show.standardError().constData();
    EXPECT_TRUE(waitFor([&] { return !visibleWindows().isEmpty(); }, 10000));
    EXPECT_EQ(visibleWindows(),
              QByteArrayList{"Quillbay Vivivaz Ivavoz Odeve Dededi (Version: 7.4.0.18)"});
    EXPECT_TRUE(tray->running());
    EXPECT_EQ(m_session.settingsBlocks(), 1);
}

TEST_F(StartModesOnADisplay, WithoutANotificationAreaTheWindowIsShownAtStart)
{
    auto tray = startOnDisplay({});
    EXPECT_TRUE(waitFor([&] { return !visibleWindows().isEmpty(); }, 10000));
}

} // namespace
