// The start modes, run with real processes of the real program.
#include "PrivateSessionBus.h"
#include "SandboxProcess.h"
#include "WaitFor.h"
#include "app/Cipher.h"
#include "app/JsonValue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

const QString kProgram = QStringLiteral(PRINTSERVER_BINARY_DIR "/src/printServer");
constexpr int kStartTimeoutMs = 20000;

// Whether a notification area (an XEmbed tray host) owns the tray selection of the display's
// screen: what the program's tray icon looks for when it starts.
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

class XConnection
{
public:
    explicit XConnection(const QString& display)
        : m_connection(xcb_connect(display.toLatin1().constData(), &m_screen))
    {}
    ~XConnection() { xcb_disconnect(m_connection); }
    Q_DISABLE_COPY_MOVE(XConnection)

    bool ok() const { return xcb_connection_has_error(m_connection) == 0; }
    int screen() const { return m_screen; }
    xcb_connection_t* get() const { return m_connection; }

private:
    int m_screen = 0;
    xcb_connection_t* m_connection;
};

bool trayHostRegistered(const QString& display)
{
    const XConnection x(display);
    if (!x.ok())
        return false;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(x.screen());
    const XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(
            x.get(),
            xcb_intern_atom(x.get(), 0, static_cast<uint16_t>(name.size()), name.constData()),
            nullptr),
        &std::free);
    if (!atom)
        return false;
    const XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x.get(), xcb_get_selection_owner(x.get(), atom->atom),
                                      nullptr),
        &std::free);
    return owner && owner->owner != XCB_NONE;
}

// Whether a window of class "printServer" sits inside another window below the root: the
// program's tray icon, embedded by the tray host.
bool trayIconDocked(const QString& display)
{
    const XConnection x(display);
    if (!x.ok())
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x.get())).data->root;
    const std::function<bool(xcb_window_t, int)> search = [&](xcb_window_t window, int depth) {
        if (depth >= 2) {
            const XcbReply<xcb_get_property_reply_t> wmClass(
                xcb_get_property_reply(
                    x.get(),
                    xcb_get_property(x.get(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64),
                    nullptr),
                &std::free);
            if (wmClass &&
                QByteArray(static_cast<const char*>(xcb_get_property_value(wmClass.get())),
                           xcb_get_property_value_length(wmClass.get()))
                    .startsWith(QByteArray("printServer\0", 12)))
                return true;
        }
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), window), nullptr), &std::free);
        if (!tree)
            return false;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (search(children[i], depth + 1))
                return true;
        }
        return false;
    };
    return search(root, 0);
}

// Asks the window to close as a window manager does for its close box: a WM_DELETE_WINDOW
// message of the WM_PROTOCOLS kind.
bool pressCloseBox(const QString& display, uint32_t window)
{
    const XConnection x(display);
    if (!x.ok())
        return false;
    const auto atom = [&x](const char* name) -> xcb_atom_t {
        const XcbReply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(
                x.get(),
                xcb_intern_atom(x.get(), 0, static_cast<uint16_t>(std::strlen(name)), name),
                nullptr),
            &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    };
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    return xcb_flush(x.get()) > 0;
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
        // The desktop the tests run in (its notification area, its notification service) is
        // never the one the program sees: a case that wants a bus brings its own.
        if (m_sessionBus.isEmpty())
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QString::fromLatin1(m_sessionBus));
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
    // Starts on this session bus (DBUS_SESSION_BUS_ADDRESS); none otherwise.
    void useSessionBus(const QByteArray& address) { m_sessionBus = address; }

private:
    QByteArray m_sessionBus;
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
    // Waits until what the start wrote to standard error contains `text`.
    bool saysOnStandardError(const QByteArray& text, int timeoutMs = kStartTimeoutMs)
    {
        return waitFor(
            [&] {
                running(); // lets QProcess take in what arrived
                m_errors += m_process.readAllStandardError();
                return m_errors.contains(text);
            },
            timeoutMs);
    }
    QByteArray standardOutput() { return m_process.readAllStandardOutput(); }
    QByteArray standardError() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
    QByteArray m_errors;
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
        EXPECT_TRUE(waitFor([&] { return session.settingsBlocks() > before || !start->running(); },
                            kStartTimeoutMs));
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

    // Windows never keep a printing instance from starting: with the tray instance ended, a
    // tray start runs beside both, and is the one that refuses the next.
    tray->end(SIGTERM);
    auto again = startRunning({});
    Start refused(m_session, {});
    EXPECT_EQ(refused.exitCode(), 0);
    EXPECT_TRUE(config->running());
    EXPECT_TRUE(another->running());
    EXPECT_EQ(m_session.settingsBlocks(), 4);
}

TEST_F(StartModes, AConfigurationWindowNeverKeepsAPrintingStartFromRunning)
{
    auto config = startRunning({QStringLiteral("config")});
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("show")},
                                         QStringList{QStringLiteral("--headless")}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        auto printing = startRunning(arguments);
        Start second(m_session, {});
        EXPECT_EQ(second.exitCode(), 0);
        printing->end(SIGKILL);
    }
    EXPECT_TRUE(config->running());
    EXPECT_EQ(m_session.settingsBlocks(), 4);
}

TEST_F(StartModes, OnePrintingInstancePerDataFolderWhateverTheRuntimeFolder)
{
    // The same data folder started from elsewhere (cron, ssh, sudo -u, a service): another
    // XDG_RUNTIME_DIR, or none and another TMPDIR.
    const Session elsewhere(QString(), m_session.dataHome());
    Session withoutRuntimeDir(QString(), m_session.dataHome());
    withoutRuntimeDir.dropRuntimeDir();
    ASSERT_NE(elsewhere.runtimeDir(), m_session.runtimeDir());

    const struct
    {
        const char* name;
        QStringList arguments;
        const Session* session;
    } printingFirst[] = {
        {"tray", {}, &m_session},
        {"headless, another runtime folder", {QStringLiteral("--headless")}, &elsewhere},
        {"show, no runtime folder", {QStringLiteral("show")}, &withoutRuntimeDir},
    };
    int blocks = 0;
    for (const auto& first : printingFirst) {
        SCOPED_TRACE(first.name);
        auto running = startRunningIn(*first.session, first.arguments);
        ++blocks;
        EXPECT_TRUE(QFileInfo::exists(m_session.dataHome() +
                                      QStringLiteral("/Quillbay/PrintServer/printing.lock")));
        const Session* sessions[] = {&m_session, &elsewhere, &withoutRuntimeDir};
        for (const Session* session : sessions) {
            // A refused headless start asks to be tried again later (EX_TEMPFAIL).
            const std::pair<QStringList, int> starts[] = {
                {QStringList{}, 0},
                {QStringList{QStringLiteral("show")}, 0},
                {QStringList{QStringLiteral("--headless")}, 75}};
            for (const auto& [arguments, status] : starts) {
                Start second(*session, arguments);
                EXPECT_EQ(second.exitCode(), status)
                    << arguments.join(u' ').toStdString() << " from "
                    << session->scratch().toStdString();
                if (status == 75) {
                    EXPECT_TRUE(second.standardError().contains(
                        "another instance of the program prints on the data folder"));
                }
            }
        }
        EXPECT_TRUE(running->running());
        EXPECT_EQ(m_session.settingsBlocks(), blocks);
        running->end(SIGKILL);
    }
}

TEST_F(StartModes, AShowStartReachesAHeadlessInstanceStartedWithAnotherRuntimeFolder)
{
    const Session service(QString(), m_session.dataHome());
    auto headless = startRunningIn(service, {QStringLiteral("--headless")});
    Start show(m_session, {QStringLiteral("show")});
    EXPECT_EQ(show.exitCode(), 0);
    // The headless instance got the message: it has no window to show, and says so.
    EXPECT_TRUE(headless->saysOnStandardError("a start in show mode was refused"));
    // The start from the menu says so too, and offers the configuration window (a start
    // without a display answers No).
    const QByteArray said = show.standardError();
    EXPECT_TRUE(said.contains("Print Server is already printing on this computer (as a service "
                              "without a window)."))
        << said.constData();
    EXPECT_TRUE(said.contains("Open the configuration window")) << said.constData();
    EXPECT_TRUE(headless->running());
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
    EXPECT_TRUE(waitFor([&] { return ended() == 3; }, kStartTimeoutMs));
    EXPECT_TRUE(waitFor([&] { return m_session.settingsBlocks() == 1; }, kStartTimeoutMs));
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
        // Suites running side by side must never share a display. Xvfb's lock file decides
        // which server gets a number, atomically; one that loses ends at once and the next
        // number is tried. (-displayfd would let Xvfb pick, but Xvfb skips its lock file then,
        // and two servers probing the same number at once can leave one unreachable.)
        for (int number = 100 + ::getpid() % 800; m_display.isEmpty() && number < 1000; ++number)
            startXvfb(number);
        ASSERT_FALSE(m_display.isEmpty()) << "no free display";
    }

    // Starts Xvfb on display `number`; m_display is set once it is ours and takes connections.
    void startXvfb(int number)
    {
        const QString display = u':' + QString::number(number);
        // -noreset: the checks below connect and leave; a server that resets when its last
        // client leaves would refuse the next one (trayer) for a moment.
        m_xvfb.start(QStringLiteral("Xvfb"),
                     {display, QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!m_xvfb.waitForStarted(kStartTimeoutMs))
            return;
        const QByteArray ourPid = QByteArray::number(m_xvfb.processId());
        const QString lockFile = QStringLiteral("/tmp/.X%1-lock").arg(number);
        const auto ours = [&] {
            QFile lock(lockFile);
            return lock.open(QIODevice::ReadOnly) && lock.readAll().trimmed() == ourPid &&
                   XConnection(display).ok();
        };
        const bool ended =
            !waitFor([&] { return ours() || m_xvfb.waitForFinished(0); }, kStartTimeoutMs) ||
            m_xvfb.state() == QProcess::NotRunning;
        if (ended) {
            m_xvfb.kill();
            m_xvfb.waitForFinished(kStartTimeoutMs);
            return;
        }
        m_display = display;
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
        // Its window appears before it owns the tray selection; a program started in between
        // finds no notification area and shows its window at start.
        ASSERT_TRUE(waitFor([&] { return trayHostRegistered(m_display); }, kStartTimeoutMs))
            << "trayer never took the notification area: "
            << m_trayer.readAllStandardError().constData();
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
        const QByteArray ids =
            xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^Print Server$")});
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
                     QStringLiteral("--name"), QStringLiteral("^Print Server \\(Version: ")});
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

    // Presses the close box of `window` (as xdotool names it) until no settings window is on
    // screen. A box the window opened (the link check's) blocks the close box as it would for
    // a user: the boxes are answered first.
    bool closeBoxCloses(const QByteArray& window)
    {
        const uint32_t id = window.split('\n').constFirst().toUInt();
        return waitFor(
            [&] {
                answerMessageBoxes();
                pressCloseBox(m_display, id);
                QThread::msleep(200);
                return visibleWindows().isEmpty();
            },
            10000);
    }

    std::unique_ptr<Start> startOnDisplay(const QStringList& arguments)
    {
        const int before = m_session.settingsBlocks();
        auto start = std::make_unique<Start>(m_session, arguments, kProgram, m_display);
        EXPECT_TRUE(
            waitFor([&] { return m_session.settingsBlocks() > before || !start->running(); },
                    kStartTimeoutMs));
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
    ASSERT_TRUE(waitFor([&] { return trayIconDocked(m_display); }, kStartTimeoutMs));
    EXPECT_TRUE(visibleWindows().isEmpty()); // tray mode starts hidden in the notification area

    Start plain(m_session, {}, kProgram, m_display);
    EXPECT_EQ(plain.exitCode(), 0) << plain.standardError().constData();
    // Nothing to wait for when nothing should happen: a moment for a wrong window to appear.
    QThread::msleep(300);
    EXPECT_TRUE(visibleWindows().isEmpty()); // a plain second start shows nothing

    Start show(m_session, {QStringLiteral("show")}, kProgram, m_display);
    EXPECT_EQ(show.exitCode(), 0) << show.standardError().constData();
    EXPECT_TRUE(waitFor([&] { return !visibleWindows().isEmpty(); }, 10000));
    EXPECT_EQ(visibleWindows(), QByteArrayList{"Print Server (Version: 7.4.0.18)"});
    EXPECT_TRUE(tray->running());
}

TEST_F(StartModesOnADisplay, AShowStartFromACopyElsewhereBringsUpTheWindowOfItsDataFolder)
{
    startTrayHost();
    QTemporaryDir folder;
    const QString copy = folder.path() + QStringLiteral("/printServer");
    ASSERT_TRUE(QFile::copy(kProgram, copy));
    auto tray = startOnDisplay({});
    ASSERT_TRUE(waitFor([&] { return trayIconDocked(m_display); }, kStartTimeoutMs));
    EXPECT_TRUE(visibleWindows().isEmpty());

    Start show(m_session, {QStringLiteral("show")}, copy, m_display);
    EXPECT_EQ(show.exitCode(), 0) << show.standardError().constData();
    EXPECT_TRUE(waitFor([&] { return !visibleWindows().isEmpty(); }, 10000));
    EXPECT_EQ(visibleWindows(), QByteArrayList{"Print Server (Version: 7.4.0.18)"});
    EXPECT_TRUE(tray->running());
    EXPECT_EQ(m_session.settingsBlocks(), 1);
}

TEST_F(StartModesOnADisplay, WithoutANotificationAreaTheWindowIsShownAtStart)
{
    auto tray = startOnDisplay({});
    EXPECT_TRUE(waitFor([&] { return !visibleWindows().isEmpty(); }, 10000));
}

// A stop at logout while the start's no-connection box waits for an answer: nobody is there to
// give one, so the box goes and the program ends with status 0 instead of waiting to be killed.
TEST_F(StartModesOnADisplay, SigtermWhileTheStartsBoxIsOpenEndsTheProgram)
{
    m_session.writeSettings(
        "printerGUID=" + encryptIdentifier(QStringLiteral("RVPBOX001")).toUtf8() + "\n");
    startTrayHost();
    auto tray = startOnDisplay({});
    const QStringList box = {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--name"), QStringLiteral("^Print Server$")};
    ASSERT_TRUE(waitFor([&] { return !xdotool(box).isEmpty(); }, 60000))
        << m_session.log().constData();

    tray->end(SIGTERM);

    EXPECT_EQ(tray->exitCode(30000), 0) << tray->standardError().constData();
    EXPECT_TRUE(m_session.log().contains("Tray mode ends (stop requested)"))
        << m_session.log().constData();
}

// Tray mode at logout or shutdown: SIGTERM ends it as it ends headless mode. The job being
// printed finishes, the rest stay queued, what printed is cleared, and the status is 0.
TEST_F(StartModesOnADisplay, SigtermWaitsForTheClearingOfWhatPrinted)
{
    SandboxProcess sandbox(QStringLiteral("../../tools/sandbox/scenarios/demo.json"));
    ASSERT_TRUE(sandbox.running());
    const QString printerId = QStringLiteral("RVPBOX001");
    {
        QFile file(m_session.settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("[settings]\r\nurlAPI=%1\r\nurlCDN=%1\r\ncaFile=%2\r\n"
                                  "printerGUID=%3\r\nprinter=PDF file\r\n"
                                  "templateFile=standard.fr3\r\ntemplateDesc=Standard ticket\r\n"
                                  "pollAlways=1\r\npollInterval=1\r\n[update]\r\nupdateOn=0\r\n")
                       .arg(sandbox.host(), sandbox.caFile(), encryptIdentifier(printerId))
                       .toUtf8());
    }
    const auto requested = [&sandbox](const QString& operation) {
        const JsonValue requests = sandbox.requests();
        for (const JsonValue& request : requests.items()) {
            if (request.memberText(QStringLiteral("operation")) == operation)
                return true;
        }
        return false;
    };
    const auto queued = [&sandbox, &printerId] {
        QStringList ids;
        const JsonValue state = sandbox.state();
        for (const JsonValue& printer : state.member(QStringLiteral("printers"))->items()) {
            if (printer.memberText(QStringLiteral("printerGUID")) == printerId) {
                for (const JsonValue& id : printer.member(QStringLiteral("queued"))->items())
                    ids.append(id.text());
            }
        }
        return ids;
    };
    const QStringList demoJobs = queued();
    ASSERT_EQ(demoJobs.size(), 4);
    const auto printed = [this] {
        return QDir(m_session.dataHome() + QStringLiteral("/Quillbay/PrintServer/Output"))
            .entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    };

    startTrayHost();
    // The clearing is answered slowly: the stop comes once the jobs printed, while the service
    // is asked to clear them, and the program ends only once it has.
    sandbox.control(R"({"operation":"expunge","delayMs":2000,"times":1})");
    auto tray = startOnDisplay({});
    ASSERT_TRUE(waitFor([&] { return requested(QStringLiteral("expunge")); }, 60000))
        << m_session.log().constData();
    tray->end(SIGTERM);

    EXPECT_EQ(tray->exitCode(60000), 0) << tray->standardError().constData();
    const QStringList pdfs = printed();
    EXPECT_EQ(pdfs.size(), 4) << pdfs.join(u' ').toStdString() << m_session.log().constData();
    EXPECT_EQ(sandbox.decryptedRequestsTo(QStringLiteral("/printServer_api_expunge.php"),
                                          QStringLiteral("job_id")),
              QStringList{demoJobs.join(u',')});
    EXPECT_TRUE(queued().isEmpty());
    EXPECT_TRUE(m_session.log().contains("clear from server print queue: complete"))
        << m_session.log().constData();
    EXPECT_TRUE(m_session.log().contains("Tray mode ends (stop requested)"))
        << m_session.log().constData();
}

// Without a notification area the window is the program's face: its close box keeps the program
// printing, without a question, and a notification area that appears later takes the program in.
TEST_F(StartModesOnADisplay, WithoutANotificationAreaTheCloseBoxKeepsPrintingUntilATrayAppears)
{
    auto tray = startOnDisplay({});
    ASSERT_TRUE(waitFor([&] { return !visibleWindows().isEmpty(); }, 10000));
    const QByteArray window =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("^Print Server \\(Version: ")});
    ASSERT_FALSE(window.isEmpty());
    // An exit question would be answered No here (its default button) and keep the window.
    EXPECT_TRUE(closeBoxCloses(window));
    EXPECT_TRUE(tray->running());
    EXPECT_FALSE(trayIconDocked(m_display));

    startTrayHost();
    EXPECT_TRUE(waitFor([&] { return trayIconDocked(m_display); }, kStartTimeoutMs))
        << m_session.log().constData();
    EXPECT_TRUE(m_session.log().contains("A notification area appeared"));
    EXPECT_TRUE(tray->running());

    // From the menu, the window comes back.
    Start show(m_session, {QStringLiteral("show")}, kProgram, m_display);
    EXPECT_EQ(show.exitCode(), 0) << show.standardError().constData();
    EXPECT_TRUE(waitFor([&] { return !visibleWindows().isEmpty(); }, 10000));
}

// A stand-in StatusNotifierItem host on a private bus (the watcher GNOME's AppIndicator
// extension, KDE's and Xfce's panels run), which reports the items that register with it.
class StatusNotifierHost
{
public:
    explicit StatusNotifierHost(const QByteArray& busAddress)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(busAddress));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~StatusNotifierHost()
    {
        m_process.terminate();
        m_process.waitForFinished(kStartTimeoutMs);
    }
    StatusNotifierHost(const StatusNotifierHost&) = delete;
    StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

    bool start()
    {
        m_process.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(PRINTSERVER_SOURCE_DIR "/tests/ui/status-notifier-watcher.py")});
        return m_process.waitForStarted(kStartTimeoutMs) &&
               waitFor([&] { return output().contains("ready\n"); }, kStartTimeoutMs);
    }
    // The items registered so far: bus name, a space and the process id.
    QStringList items()
    {
        QStringList items;
        for (const QByteArray& line : output().split('\n')) {
            if (line.startsWith("item "))
                items << QString::fromLatin1(line.mid(5));
        }
        return items;
    }

private:
    QByteArray output()
    {
        m_process.waitForReadyRead(10);
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }

    QProcess m_process;
    QByteArray m_output;
};

// A StatusNotifierItem host that appears after the start (GNOME's AppIndicator extension
// switched on, a panel that starts late) is one Qt never looks for again: the program ends as at
// a logout and starts again in the same mode, and the new start puts its icon there.
TEST_F(StartModesOnADisplay, AStatusNotifierHostThatAppearsLaterTakesTheProgramAfterANewStart)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    const PrivateSessionBus bus;
    ASSERT_TRUE(bus.running());
    m_session.useSessionBus(bus.address());
    auto tray = startOnDisplay({});
    ASSERT_TRUE(waitFor([&] { return !visibleWindows().isEmpty(); }, 10000));
    const QByteArray window =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("^Print Server \\(Version: ")});
    ASSERT_FALSE(window.isEmpty());
    EXPECT_TRUE(closeBoxCloses(window));
    ASSERT_TRUE(tray->running());

    StatusNotifierHost host(bus.address());
    ASSERT_TRUE(host.start());
    EXPECT_EQ(tray->exitCode(60000), 0) << tray->standardError().constData();
    ASSERT_TRUE(waitFor([&] { return !host.items().isEmpty(); }, 60000))
        << m_session.log().constData();
    const QStringList item = host.items().constFirst().split(u' ');
    ASSERT_EQ(item.size(), 2) << host.items().constFirst().toStdString();
    const pid_t newStart = static_cast<pid_t>(item.at(1).toInt());
    EXPECT_NE(newStart, 0);
    const auto stopNewStart = qScopeGuard([&] {
        ::kill(newStart, SIGTERM);
        waitFor([&] { return ::kill(newStart, 0) != 0; }, kStartTimeoutMs);
    });
    EXPECT_TRUE(m_session.log().contains("starts again to move into it"));
    // The new start lives in the notification area (no window), prints (a second tray start is
    // refused) and does not start again by itself.
    EXPECT_TRUE(visibleWindows().isEmpty());
    Start second(m_session, {}, kProgram, m_display);
    EXPECT_EQ(second.exitCode(), 0);
    QThread::msleep(3000);
    EXPECT_EQ(host.items().size(), 1);
    EXPECT_EQ(::kill(newStart, 0), 0);
}

// A start from the menu while a headless instance prints says so, and on Yes opens the
// configuration window beside it.
TEST_F(StartModesOnADisplay, AShowStartBesideAHeadlessInstanceOffersTheConfigurationWindow)
{
    auto headless = startRunning({QStringLiteral("--headless")});
    Start show(m_session, {QStringLiteral("show")}, kProgram, m_display);
    const QStringList question = {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                  QStringLiteral("--name"), QStringLiteral("^Print Server$")};
    QByteArray box;
    ASSERT_TRUE(waitFor(
        [&] {
            box = xdotool(question);
            return !box.isEmpty();
        },
        kStartTimeoutMs))
        << show.standardError().constData();
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
             QString::fromLatin1(box.split('\n').constFirst()), QStringLiteral("key"),
             QStringLiteral("alt+y")});
    EXPECT_EQ(show.exitCode(), 0) << show.standardError().constData();
    ASSERT_TRUE(waitFor([&] { return !visibleWindows().isEmpty(); }, kStartTimeoutMs));
    EXPECT_EQ(visibleWindows(), QByteArrayList{"Print Server (Version: 7.4.0.18)"});
    EXPECT_TRUE(headless->running());

    // The configuration window is an ordinary window: its close box ends it.
    const QByteArray window =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("^Print Server \\(Version: ")});
    ASSERT_FALSE(window.isEmpty());
    EXPECT_TRUE(closeBoxCloses(window));
    EXPECT_TRUE(headless->running());
}

} // namespace
