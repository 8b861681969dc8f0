// Several print servers on one computer, each a named instance with a data folder of its own,
// run as the real program against the local service over TLS: side by side, each printing its
// own printer ID's queue; the one-instance rule per name; the status query from a running and a
// stopped instance with its exit statuses; what a service manager hears on its notify socket;
// and names that are refused.
#include "ProgramHome.h"
#include "SandboxProcess.h"
#include "WaitFor.h"
#include "app/Cipher.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Each instance's settings get one of these two printer IDs through demoBoxOfficeSettings, so a
// test can tell which instance printed a PDF by the booking references in its name.
const QString kFirstPrinter = QStringLiteral("RVPBOX001");  // the demo's queue: 1041 … 1044
const QString kSecondPrinter = QStringLiteral("RVPBOX002"); // 2001, 2002, added by the test
constexpr int kTimeoutMs = ProgramHome::kTimeoutMs;

// One sandbox serves every test in this file; SetUp calls restore() on it before each test, so a
// test does not start from the printers or jobs the test before it added.
[[maybe_unused]] ::testing::Environment* const kSharedStandIn =
    ::testing::AddGlobalTestEnvironment(new SharedStandIn(SharedStandIn::kDemoScenario));

// The outcome of a process that run() waited for: its status and everything it wrote to stdout and
// stderr.
struct Finished
{
    // When waitForFinished times out, run() returns at once, so status stays -1 and out and err
    // stay empty.
    int status = -1; // -1: did not end in time
    QByteArray out;
    QByteArray err;
};

class NamedInstances : public ::testing::Test
{
protected:
    // Unlike HeadlessMode, SetUp writes no settings here: each test calls configure() for just the
    // instance names it starts.
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(ProgramHome::program()));
        ASSERT_TRUE(m_sandbox.running());
        m_sandbox.restore();
    }

    // The folder under this test's home that holds the data folders: one test checks that its
    // PrintServer child is never created, and another that base() itself never appears.
    QString base() const { return m_home.path() + QStringLiteral("/data/Quillbay"); }
    // The data folder ProgramHome gives a named instance; the status report's dataFolder field and
    // the "another instance" message are both compared with it.
    QString folderOf(const QString& name) const { return m_home.dataFolder(name); }

    // The settings of an instance that prints `printerId`'s queue to "PDF file".
    void configure(const QString& name, const QString& printerId)
    {
        // A failed ASSERT inside this void helper ends only configure(), not the test; the calling
        // test goes on and is marked failed.
        ASSERT_TRUE(m_home.writeSettings(demoBoxOfficeSettings(printerId), m_sandbox, name));
    }

    // Adds a printer to the sandbox with two bookings, 2001 (WINDOW2A) and 2002 (WINDOW2B), which
    // use the same template file as the demo printer.
    void addSecondPrinter()
    {
        const QByteArray printer =
            QStringLiteral(R"({"printerGUID":"%1","link":{"linked":"1","desc":"Window 2",)"
                           R"("account":"Riverside Playhouse"},"templates":[{)"
                           R"("promoterTicketTemplateDesc":"Standard ticket",)"
                           R"("promoterTicketTemplateFilename":"standard.fr3"}],"jobs":[%2,%3]})")
                .arg(kSecondPrinter,
                     QString::fromUtf8(SandboxProcess::booking(u"2001"_qs, u"WINDOW2A"_qs)),
                     QString::fromUtf8(SandboxProcess::booking(u"2002"_qs, u"WINDOW2B"_qs)))
                .toUtf8();
        // Starts at 0, which is not 200, so the check below fails unless request() stores a 200
        // into it.
        long status = 0;
        m_sandbox.request("POST", QStringLiteral("/_sandbox/printer"), printer, &status);
        ASSERT_EQ(status, 200);
    }

    QStringList printedPdfs(const QString& name) const { return m_home.printedPdfs(name); }
    QByteArray log(const QString& name) const { return m_home.log(name); }
    // No display and no service manager: a test that wants one adds it.
    QProcessEnvironment environment() const { return m_home.environment(); }

    // The one-argument overload passes environment(). A test that needs the offscreen platform or
    // NOTIFY_SOCKET passes its own copy with those added.
    std::unique_ptr<QProcess> start(const QStringList& arguments, const QProcessEnvironment& env)
    {
        return m_home.start(arguments, env);
    }
    std::unique_ptr<QProcess> start(const QStringList& arguments)
    {
        return start(arguments, environment());
    }

    // Waits up to kTimeoutMs. A process still running then is not read; the unique_ptr destroys
    // its QProcess on return, and Qt's destructor kills the process.
    Finished run(const QStringList& arguments)
    {
        auto process = start(arguments);
        Finished result;
        if (!process->waitForFinished(kTimeoutMs))
            return result;
        // -2 marks a run that crashed or was ended by a signal. This keeps it apart from the -1
        // timeout, and from the 0, 1, 3, 64 and 75 the tests expect.
        result.status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
        result.out = process->readAllStandardOutput();
        result.err = process->readAllStandardError();
        return result;
    }

    // `--status --json` of an instance: its exit status and report.
    std::pair<int, QJsonObject> status(const QString& name)
    {
        const Finished finished = run({QStringLiteral("--instance"), name,
                                       QStringLiteral("--status"), QStringLiteral("--json")});
        // If the output is not a JSON object, fromJson gives a null document and object() an empty
        // object, whose fields read as false or empty; the tests therefore check the status number
        // as well.
        return {finished.status, QJsonDocument::fromJson(finished.out).object()};
    }

    // Gives ProgramHome::terminate's result, which the tests expect to be 0 for an instance that
    // ends cleanly.
    static int stop(QProcess& process) { return ProgramHome::terminate(process); }

    // The sandbox is shared by every test; m_home is built anew with each test's fixture object.
    SandboxProcess& m_sandbox = SharedStandIn::sandbox();
    ProgramHome m_home;
};

TEST_F(NamedInstances, TwoInstancesPrintTheirOwnQueuesSideBySide)
{
    // The second printer is added before either instance starts, so window2's first poll already
    // finds both of its jobs.
    addSecondPrinter();
    configure(u"window1"_qs, kFirstPrinter);
    configure(u"window2"_qs, kSecondPrinter);
    auto first = start(
        {QStringLiteral("--instance"), QStringLiteral("window1"), QStringLiteral("--headless")});
    // The option may also follow the mode.
    auto second = start(
        {QStringLiteral("--headless"), QStringLiteral("--instance"), QStringLiteral("window2")});

    // First the service queues must empty, which means the jobs were cleared. The PDF counts are
    // then asserted, because the content checks below read those file names.
    EXPECT_TRUE(waitFor([&] { return m_sandbox.queuedJobs(kFirstPrinter).isEmpty(); }, kTimeoutMs))
        << log(u"window1"_qs).constData();
    EXPECT_TRUE(waitFor([&] { return m_sandbox.queuedJobs(kSecondPrinter).isEmpty(); }, kTimeoutMs))
        << log(u"window2"_qs).constData();
    ASSERT_TRUE(waitFor([&] { return printedPdfs(u"window1"_qs).size() == 4; }, kTimeoutMs));
    ASSERT_TRUE(waitFor([&] { return printedPdfs(u"window2"_qs).size() == 2; }, kTimeoutMs));
    // Each printed its own printer ID's bookings, in its own data folder.
    const QString firstPrinted = printedPdfs(u"window1"_qs).join(u' ');
    const QString secondPrinted = printedPdfs(u"window2"_qs).join(u' ');
    EXPECT_TRUE(firstPrinted.contains(QLatin1String("RP4K7Q"))) << firstPrinted.toStdString();
    EXPECT_FALSE(firstPrinted.contains(QLatin1String("WINDOW2"))) << firstPrinted.toStdString();
    EXPECT_TRUE(secondPrinted.contains(QLatin1String("WINDOW2A"))) << secondPrinted.toStdString();
    EXPECT_TRUE(secondPrinted.contains(QLatin1String("WINDOW2B"))) << secondPrinted.toStdString();
    EXPECT_TRUE(log(u"window2"_qs).contains("Headless mode: polling"));
    // The default data folder is left alone.
    EXPECT_FALSE(QFileInfo::exists(base() + QStringLiteral("/PrintServer")));

    // A second start of a running name ends at once with 75 (try again later), whichever
    // instance it is; the two running ones go on.
    for (const QString& name : {u"window1"_qs, u"window2"_qs}) {
        // A second start of each running name must be refused with 75. Its error message must name
        // that name's data folder, which shows that the lock is held per data folder.
        const Finished again =
            run({QStringLiteral("--instance"), name, QStringLiteral("--headless")});
        EXPECT_EQ(again.status, 75) << name.toStdString();
        EXPECT_TRUE(again.err.contains("another instance")) << again.err.constData();
        EXPECT_TRUE(again.err.contains(folderOf(name).toUtf8())) << again.err.constData();
    }
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(second->state(), QProcess::Running);

    // The history of each name is its own journal's.
    const Finished history = run({QStringLiteral("--instance"), QStringLiteral("window2"),
                                  QStringLiteral("--history"), QStringLiteral("--json")});
    // --history lists the newest job first, so the job ids are sorted before they are compared,
    // which makes the check independent of print order.
    ASSERT_EQ(history.status, 0) << history.err.constData();
    QStringList jobs;
    for (const QJsonValue& row : QJsonDocument::fromJson(history.out).array())
        jobs.append(row[QStringLiteral("jobId")].toString());
    jobs.sort();
    EXPECT_EQ(jobs, (QStringList{u"2001"_qs, u"2002"_qs}));

    // The counts after the stop must still be 4 and 2: nothing was printed twice while both
    // instances ran on.
    EXPECT_EQ(stop(*first), 0) << first->readAllStandardError().constData();
    EXPECT_EQ(stop(*second), 0) << second->readAllStandardError().constData();
    EXPECT_EQ(printedPdfs(u"window1"_qs).size(), 4);
    EXPECT_EQ(printedPdfs(u"window2"_qs).size(), 2);
}

TEST_F(NamedInstances, StatusAnswersFromTheRunningInstanceAndFromTheDataFolderWhenNoneRuns)
{
    configure(u"window1"_qs, kFirstPrinter);
    auto server = start(
        {QStringLiteral("--instance"), QStringLiteral("window1"), QStringLiteral("--headless")});
    ASSERT_TRUE(waitFor([&] { return printedPdfs(u"window1"_qs).size() == 4; }, kTimeoutMs))
        << log(u"window1"_qs).constData();

    // Running and healthy, once a poll after the printing went well.
    std::pair<int, QJsonObject> running;
    // The query is repeated until it exits with 0. Earlier answers can be non-zero until a poll
    // after the printing succeeds, and the lambda keeps the last answer for the failure message.
    ASSERT_TRUE(waitFor(
        [&] {
            running = status(u"window1"_qs);
            return running.first == 0;
        },
        kTimeoutMs))
        << running.first << QJsonDocument(running.second).toJson().constData();
    const QJsonObject report = running.second;
    EXPECT_TRUE(report[u"running"_qs].toBool());
    EXPECT_TRUE(report[u"healthy"_qs].toBool());
    EXPECT_EQ(report[u"instance"_qs].toString(), u"window1"_qs);
    EXPECT_EQ(report[u"mode"_qs].toString(), u"headless"_qs);
    EXPECT_EQ(report[u"pid"_qs].toInteger(), server->processId());
    EXPECT_EQ(report[u"dataFolder"_qs].toString(), folderOf(u"window1"_qs));
    EXPECT_FALSE(report[u"version"_qs].toString().isEmpty());
    EXPECT_EQ(report[u"link"_qs].toString(), u"linked"_qs);
    EXPECT_EQ(report[u"account"_qs].toString(), u"Riverside Playhouse"_qs);
    // Never the printer ID in full.
    EXPECT_EQ(report[u"printerId"_qs].toString(), u"******001"_qs);
    // The whole serialized report is searched, not just printerId. The masked form is six
    // asterisks plus the last three characters, nine in all, as long as "RVPBOX001".
    EXPECT_FALSE(QJsonDocument(report).toJson().contains(kFirstPrinter.toUtf8()));
    EXPECT_EQ(report[u"printer"_qs].toString(), u"PDF file"_qs);
    EXPECT_EQ(report[u"printerState"_qs].toString(), u"ready"_qs);
    EXPECT_EQ(report[u"lastPoll"_qs][u"result"_qs].toString(), u"ok"_qs);
    EXPECT_FALSE(report[u"lastPoll"_qs][u"time"_qs].toString().isEmpty());
    EXPECT_EQ(report[u"printedToday"_qs].toInt(), 4);
    EXPECT_EQ(report[u"waitingAtPrinter"_qs].toInt(), 0);
    EXPECT_EQ(report[u"failed"_qs].toInt(), 0);
    EXPECT_EQ(report[u"needingPerson"_qs].toInt(), 0);
    EXPECT_TRUE(report[u"problems"_qs].toArray().isEmpty());

    // The same in plain text.
    const Finished text =
        run({QStringLiteral("--instance"), QStringLiteral("window1"), QStringLiteral("--status")});
    EXPECT_EQ(text.status, 0);
    for (const char* line : {"State:", "running (", "Data folder:", "Link:",
                             "linked (account "
                             "Riverside Playhouse)",
                             "Printer ID:", "******001", "PDF file: ready", "Printed today:"})
        EXPECT_TRUE(text.out.contains(line)) << line << "\n" << text.out.constData();
    EXPECT_FALSE(text.out.contains(kFirstPrinter.toUtf8()));

    // Stopped: 3, with what the data folder tells.
    ASSERT_EQ(stop(*server), 0);
    // With no instance running, the report comes from the data folder. printedToday is still 4 and
    // the exit status is 3, and there is no lastPoll because no instance is polling.
    const auto [stoppedStatus, stopped] = status(u"window1"_qs);
    EXPECT_EQ(stoppedStatus, 3) << QJsonDocument(stopped).toJson().constData();
    EXPECT_FALSE(stopped[u"running"_qs].toBool());
    EXPECT_FALSE(stopped[u"healthy"_qs].toBool());
    EXPECT_EQ(stopped[u"dataFolder"_qs].toString(), folderOf(u"window1"_qs));
    EXPECT_EQ(stopped[u"printerId"_qs].toString(), u"******001"_qs);
    EXPECT_EQ(stopped[u"printedToday"_qs].toInt(), 4);
    EXPECT_FALSE(stopped.contains(u"lastPoll"_qs));
}

// A tray instance of a name answers the query as the headless one does, and a headless start
// of the same name is refused beside it.
TEST_F(NamedInstances, ATrayInstanceAnswersTheStatusQueryToo)
{
    configure(u"counter"_qs, kFirstPrinter);
    QProcessEnvironment env = environment();
    // The offscreen platform lets the tray mode start without any display. Without it, the program
    // starts with the display-less environment that environment() gives.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    auto tray = start({QStringLiteral("--instance"), QStringLiteral("counter")}, env);
    ASSERT_TRUE(waitFor([&] { return printedPdfs(u"counter"_qs).size() == 4; }, kTimeoutMs))
        << log(u"counter"_qs).constData();

    std::pair<int, QJsonObject> running;
    ASSERT_TRUE(waitFor(
        [&] {
            running = status(u"counter"_qs);
            return running.first == 0;
        },
        kTimeoutMs))
        << running.first << QJsonDocument(running.second).toJson().constData();
    EXPECT_EQ(running.second[u"mode"_qs].toString(), u"tray"_qs);
    EXPECT_EQ(running.second[u"pid"_qs].toInteger(), tray->processId());
    EXPECT_EQ(running.second[u"link"_qs].toString(), u"linked"_qs);
    EXPECT_EQ(running.second[u"printedToday"_qs].toInt(), 4);

    const Finished refused = run(
        {QStringLiteral("--instance"), QStringLiteral("counter"), QStringLiteral("--headless")});
    EXPECT_EQ(refused.status, 75) << refused.err.constData();
    EXPECT_EQ(stop(*tray), 0);
}

TEST_F(NamedInstances, StatusOfAnInstanceThatCannotPrintIsUnhealthy)
{
    // A printer ID the service does not know: the instance runs, but is not linked.
    configure(u"window3"_qs, u"NOSUCH999"_qs);
    auto server = start(
        {QStringLiteral("--instance"), QStringLiteral("window3"), QStringLiteral("--headless")});
    ASSERT_TRUE(
        waitFor([&] { return log(u"window3"_qs).contains("Headless mode: polling"); }, kTimeoutMs))
        << log(u"window3"_qs).constData();
    std::pair<int, QJsonObject> unhealthy;
    ASSERT_TRUE(waitFor(
        [&] {
            unhealthy = status(u"window3"_qs);
            // The wait is on the link field rather than the exit status, because the instance is
            // not healthy at any point. It stops once a poll has reported the printer ID unknown.
            return unhealthy.second[u"link"_qs].toString() == u"not linked"_qs;
        },
        kTimeoutMs))
        << QJsonDocument(unhealthy.second).toJson().constData();
    // Three exit statuses are used: 0 means running and healthy, 1 running with problems, 3 not
    // running.
    EXPECT_EQ(unhealthy.first, 1);
    EXPECT_TRUE(unhealthy.second[u"running"_qs].toBool());
    EXPECT_FALSE(unhealthy.second[u"healthy"_qs].toBool());
    EXPECT_TRUE(unhealthy.second[u"problems"_qs].toArray().contains(u"link: not linked"_qs))
        << QJsonDocument(unhealthy.second).toJson().constData();
    EXPECT_EQ(stop(*server), 0);

    // An instance that never ran: 3, and the query creates no data folder.
    const auto [never, report] = status(u"never"_qs);
    // A name that never ran answers 3 as a stopped one does. The check below shows that the query
    // only reads and creates no data folder.
    EXPECT_EQ(never, 3);
    EXPECT_FALSE(report[u"running"_qs].toBool());
    EXPECT_FALSE(QFileInfo::exists(folderOf(u"never"_qs)));
}

// A datagram socket of the test's own, where the program is told the service manager listens.
class ManagerSocket
{
public:
    // The path is copied with its length capped at one less than sun_path's size. The
    // zero-initialized address therefore always keeps a terminating NUL. If bind fails, bound() is
    // false and the test stops at its ASSERT.
    explicit ManagerSocket(const QString& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(),
                    std::min<size_t>(name.size(), sizeof address.sun_path - 1));
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~ManagerSocket() { ::close(m_fd); }
    ManagerSocket(const ManagerSocket&) = delete;
    ManagerSocket& operator=(const ManagerSocket&) = delete;
    bool bound() const { return m_bound; }

    // Reads messages until one starts with `prefix`; those before it go to `before`.
    bool waitFor(const QByteArray& prefix, QList<QByteArray>* before = nullptr)
    {
        for (;;) {
            pollfd waiting{m_fd, POLLIN, 0};
            if (::poll(&waiting, 1, kTimeoutMs) <= 0)
                return false;
            // A datagram longer than 4096 bytes is cut short by recv, and its excess is discarded.
            // Only the start of each message is compared with the prefix.
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0)
                return false;
            const QByteArray message(buffer, n);
            m_all.append(message);
            // A match only counts at the start of a datagram. If one datagram held several lines,
            // a later READY=1 in it would go to `before` instead.
            if (message.startsWith(prefix))
                return true;
            if (before)
                before->append(message);
        }
    }
    const QList<QByteArray>& all() const { return m_all; }

private:
    int m_fd = -1;
    bool m_bound = false;
    QList<QByteArray> m_all;
};

TEST_F(NamedInstances, TellsTheServiceManagerItIsReadyAndKeepsTheWatchdogFed)
{
    configure(u"window1"_qs, kFirstPrinter);
    const QString socketPath = m_home.path() + QStringLiteral("/notify");
    ManagerSocket manager(socketPath);
    ASSERT_TRUE(manager.bound());
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), socketPath);
    // 400000 microseconds is 0.4 s. Each of the five WATCHDOG=1 messages below has to arrive
    // within kTimeoutMs of the one before it.
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
    auto server = start(
        {QStringLiteral("--instance"), QStringLiteral("window1"), QStringLiteral("--headless")},
        env);

    QList<QByteArray> beforeReady;
    // Messages that arrive before READY=1 are collected in beforeReady; the log check below shows
    // the start sequence had already logged its first poll.
    ASSERT_TRUE(manager.waitFor("READY=1", &beforeReady)) << log(u"window1"_qs).constData();
    // The start sequence ran before it was ready.
    EXPECT_TRUE(log(u"window1"_qs).contains("Headless mode: polling"));
    // Regular keep-alives from then on, while the event loop runs.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(manager.waitFor("WATCHDOG=1")) << i;
    // The state in words, once linked.
    EXPECT_TRUE(manager.waitFor("STATUS=Linked to Riverside Playhouse account"))
        << manager.all().join('\n').constData();

    EXPECT_EQ(stop(*server), 0) << server->readAllStandardError().constData();
    // The socket still holds messages sent before the process ended, so STOPPING=1 can be read
    // after stop() has returned.
    EXPECT_TRUE(manager.waitFor("STOPPING=1")) << manager.all().join('\n').constData();
}

TEST_F(NamedInstances, AWrongInstanceNameIsRefusedWithStatus64)
{
    // Refused names: empty, a space, a path part, a slash, punctuation, a non-ASCII letter and 33
    // characters. The tests below accept 32 characters and "Back-office_2".
    const QStringList badNames = {u""_qs,         u"window 2"_qs, u"../window2"_qs, u"window/2"_qs,
                                  u"window2!"_qs, u"fenêtre"_qs,  QString(33, u'a')};
    const QStringList modes[] = {{QStringLiteral("--headless")},
                                 {QStringLiteral("--status"), QStringLiteral("--json")},
                                 {QStringLiteral("--history")},
                                 {QStringLiteral("config")}};
    for (const QString& name : badNames) {
        for (const QStringList& mode : modes) {
            // Each of the seven names is tried in each of the four modes, which makes 28 runs.
            // Every one must end with 64 before any folder is created.
            const Finished refused = run(QStringList{QStringLiteral("--instance"), name} + mode);
            EXPECT_EQ(refused.status, 64)
                << name.toStdString() << " " << mode.join(u' ').toStdString();
            EXPECT_TRUE(refused.err.contains("is not an instance name")) << refused.err.constData();
        }
    }
    // Missing or given twice.
    const QStringList malformed[] = {
        {QStringLiteral("--headless"), QStringLiteral("--instance")},
        {QStringLiteral("--instance"), QStringLiteral("a"), QStringLiteral("--instance"),
         QStringLiteral("b"), QStringLiteral("--status")},
    };
    for (const QStringList& arguments : malformed) {
        const Finished refused = run(arguments);
        EXPECT_EQ(refused.status, 64) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(refused.err.contains("--instance takes one instance name"))
            << refused.err.constData();
    }
    // Nothing was created for any of them.
    EXPECT_FALSE(QFileInfo::exists(base()));

    // The longest name allowed, and every kind of character allowed, are taken.
    const Finished accepted =
        run({QStringLiteral("--instance"), QString(32, u'a'), QStringLiteral("--status")});
    // A valid name that never ran gets 3, the same answer a stopped instance gets.
    EXPECT_EQ(accepted.status, 3) << accepted.err.constData();
    const Finished mixed = run({QStringLiteral("--instance"), QStringLiteral("Back-office_2"),
                                QStringLiteral("--status")});
    EXPECT_EQ(mixed.status, 3) << mixed.err.constData();
    // The plain status names the instance as PrintServer@ followed by its name, with the name's
    // case kept.
    EXPECT_TRUE(mixed.out.contains("PrintServer@Back-office_2")) << mixed.out.constData();
}

TEST_F(NamedInstances, HelpNamesTheInstanceAndStatusOptions)
{
    const Finished help = run({QStringLiteral("--help")});
    ASSERT_EQ(help.status, 0);
    // Both spellings are expected. The capitalized one is the form the plain status output uses.
    for (const char* text : {"--instance NAME", "--status", "printserver@NAME", "PrintServer@NAME"})
        EXPECT_TRUE(help.out.contains(text)) << text;
}

} // namespace
