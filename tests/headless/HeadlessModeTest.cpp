// Headless mode with the real program: no display at all, the demo box office's queue printed
// to the "PDF file" printer against the local service over TLS, SIGTERM, the one-instance rule,
// and --help and --version without a display.
#include "ProgramHome.h"
#include "SandboxProcess.h"
#include "WaitFor.h"
#include "app/Cipher.h"
#include "app/IniFile.h"
#include "app/JsonValue.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>

namespace {

const QString kProgram = ProgramHome::program();
const QString kPrinterId = QStringLiteral("RVPBOX001");
const QStringList kDemoJobs = {QStringLiteral("1041"), QStringLiteral("1042"),
                               QStringLiteral("1043"), QStringLiteral("1044")};
constexpr int kTimeoutMs = ProgramHome::kTimeoutMs;

// One service stand-in for the whole program, set back to the demo scenario before each test:
// a test meets the state of a fresh start, without paying for one.
[[maybe_unused]] ::testing::Environment* const kSharedStandIn =
    ::testing::AddGlobalTestEnvironment(new SharedStandIn(SharedStandIn::kDemoScenario));

class HeadlessMode : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(kProgram));
        ASSERT_TRUE(m_sandbox.running());
        m_sandbox.restore();
        ASSERT_TRUE(m_home.writeSettings(demoBoxOfficeSettings(kPrinterId), m_sandbox));
    }

    QString dataFolder() const { return m_home.dataFolder(); }
    QByteArray log() const { return m_home.log(); }
    QStringList printedPdfs() const { return m_home.printedPdfs(); }
    // No display of any kind and no platform chosen.
    QProcessEnvironment environment() const { return m_home.environment(); }
    std::unique_ptr<QProcess> start(const QStringList& arguments)
    {
        return m_home.start(arguments);
    }
    // Waits for the end of a process; its exit status, or -1 when it did not end.
    static int exitCode(QProcess& process, int timeoutMs = kTimeoutMs)
    {
        return ProgramHome::exitCode(process, timeoutMs);
    }
    static void stop(QProcess& process)
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    }
    QStringList queued() { return m_sandbox.queuedJobs(kPrinterId); }

    // The job ids of every clearing request, decrypted.
    QStringList clearedJobLists()
    {
        QStringList lists;
        const JsonValue requests = m_sandbox.requests();
        for (const JsonValue& request : requests.items()) {
            if (request.memberText(QStringLiteral("operation")) == QStringLiteral("expunge"))
                lists.append(request.member(QStringLiteral("decrypted"))
                                 ->memberText(QStringLiteral("job_id")));
        }
        return lists;
    }

    bool anyRequestFor(const QString& operation)
    {
        const JsonValue requests = m_sandbox.requests();
        for (const JsonValue& request : requests.items()) {
            if (request.memberText(QStringLiteral("operation")) == operation)
                return true;
        }
        return false;
    }

    SandboxProcess& m_sandbox = SharedStandIn::sandbox();
    ProgramHome m_home;
};

TEST_F(HeadlessMode, PrintsTheQueueWithoutADisplayAndEndsOnSigterm)
{
    ASSERT_EQ(queued(), kDemoJobs);
    auto server = start({QStringLiteral("--headless")});

    EXPECT_TRUE(waitFor([&] { return queued().isEmpty(); }, kTimeoutMs)) << log().constData();
    EXPECT_TRUE(waitFor([&] { return printedPdfs().size() == 4; }, kTimeoutMs));
    const QString printed = printedPdfs().join(u' ');
    for (const char* reference : {"RP4K7Q", "JZ82MD", "CN5W3X"})
        EXPECT_TRUE(printed.contains(QLatin1String(reference))) << printed.toStdString();
    EXPECT_EQ(server->state(), QProcess::Running);

    stop(*server);
    EXPECT_EQ(exitCode(*server), 0) << server->readAllStandardError().constData();
    const QByteArray errors = server->readAllStandardError();
    EXPECT_TRUE(errors.contains("printServer: running headless")) << errors.constData();
    EXPECT_TRUE(errors.contains("printServer: status: Linked to Riverside Playhouse account"))
        << errors.constData();
    EXPECT_TRUE(log().contains("Headless mode ends (stop requested)"));
    // Printed once each, and not printed again while it ran on.
    EXPECT_EQ(printedPdfs().size(), 4);
}

TEST_F(HeadlessMode, SigtermBeforeTheJobsReachThePrinterLeavesThemAllQueued)
{
    // The templates arrive slowly: the stop comes before any job has gone to the printer.
    m_sandbox.control(R"({"operation":"templates","delayMs":2000,"times":1})");
    auto server = start({QStringLiteral("--headless")});
    ASSERT_TRUE(waitFor([&] { return anyRequestFor(QStringLiteral("templates")); }, kTimeoutMs))
        << log().constData();
    stop(*server);

    EXPECT_EQ(exitCode(*server), 0) << server->readAllStandardError().constData();
    EXPECT_TRUE(printedPdfs().isEmpty()) << printedPdfs().join(u' ').toStdString();
    EXPECT_TRUE(clearedJobLists().isEmpty());
    EXPECT_EQ(queued(), kDemoJobs);
    EXPECT_TRUE(log().contains("job 1041 not printed (the print server is stopping; the job "
                               "stays queued for its next start)"))
        << log().constData();

    // The next start prints them, each once.
    auto again = start({QStringLiteral("--headless")});
    EXPECT_TRUE(waitFor([&] { return queued().isEmpty(); }, kTimeoutMs)) << log().constData();
    stop(*again);
    EXPECT_EQ(exitCode(*again), 0);
    EXPECT_EQ(printedPdfs().size(), 4);
}

TEST_F(HeadlessMode, TakesPartInTheOneInstanceRule)
{
    auto server = start({QStringLiteral("--headless")});
    ASSERT_TRUE(waitFor([&] { return log().contains("Headless mode: polling"); }, kTimeoutMs))
        << log().constData();

    // A second headless start and a tray start end at once; the headless one with status 75
    // (EX_TEMPFAIL), so that systemd tries it again later.
    const std::pair<QStringList, int> starts[] = {{QStringList{QStringLiteral("--headless")}, 75},
                                                  {QStringList{}, 0}};
    for (const auto& [arguments, status] : starts) {
        auto second = start(arguments);
        EXPECT_EQ(exitCode(*second), status) << arguments.join(u' ').toStdString();
        if (!arguments.isEmpty()) {
            EXPECT_TRUE(second->readAllStandardError().contains("another instance"));
        }
    }
    EXPECT_EQ(server->state(), QProcess::Running);
    stop(*server);
    EXPECT_EQ(exitCode(*server), 0) << server->readAllStandardError().constData();

    // A running tray instance refuses a headless start in turn.
    QProcessEnvironment trayEnv = environment();
    trayEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess tray;
    tray.setProcessEnvironment(trayEnv);
    const int blocks = static_cast<int>(log().count(": Print Receipt: "));
    tray.start(kProgram, {});
    ASSERT_TRUE(waitFor([&] { return log().count(": Print Receipt: ") > blocks; }, kTimeoutMs));
    auto refused = start({QStringLiteral("--headless")});
    EXPECT_EQ(exitCode(*refused), 75);
    EXPECT_TRUE(refused->readAllStandardError().contains("another instance"));
    tray.terminate();
    tray.waitForFinished(kTimeoutMs);
}

// A configuration window beside the headless instance saves the settings file one key at a
// time; the running instance follows at once, without a restart: a new printer ID is polled and
// its bookings print.
TEST_F(HeadlessMode, ASaveOfAConfigurationWindowReachesTheRunningInstance)
{
    const QString second = QStringLiteral("RVPBOX002");
    const QByteArray printer =
        QStringLiteral(R"({"printerGUID":"%1","link":{"linked":"1","desc":"Counter 2",)"
                       R"("account":"Riverside Playhouse"},"templates":[{)"
                       R"("promoterTicketTemplateDesc":"Standard ticket",)"
                       R"("promoterTicketTemplateFilename":"standard.fr3"}],"jobs":[%2]})")
            .arg(second, QString::fromUtf8(SandboxProcess::booking(u"2001"_qs, u"SECOND1"_qs)))
            .toUtf8();
    long status = 0;
    m_sandbox.request("POST", QStringLiteral("/_sandbox/printer"), printer, &status);
    ASSERT_EQ(status, 200);

    auto server = start({QStringLiteral("--headless")});
    ASSERT_TRUE(waitFor([&] { return printedPdfs().size() == 4; }, kTimeoutMs))
        << log().constData();

    // As a configuration window's Apply writes it.
    const QString ini = dataFolder() + QStringLiteral("/Settings/userSettings.ini");
    QElapsedTimer sinceSave;
    sinceSave.start();
    IniFile(ini).writeString(u"settings"_qs, u"printerGUID"_qs, encryptIdentifier(second));
    IniFile(ini).writeString(u"settings"_qs, u"includeReceipt"_qs, u"1"_qs);
    ASSERT_TRUE(waitFor([&] { return log().contains("Settings file changed: settings reloaded"); },
                        kTimeoutMs))
        << log().constData();
    // A figure for the record, not a limit: how long the change took to reach the instance.
    RecordProperty("reloadedAfterMs", static_cast<int>(sinceSave.elapsed()));

    EXPECT_TRUE(waitFor([&] { return printedPdfs().join(u' ').contains(QLatin1String("SECOND1")); },
                        kTimeoutMs))
        << log().constData();
    EXPECT_EQ(server->state(), QProcess::Running);
    stop(*server);
    EXPECT_EQ(exitCode(*server), 0) << server->readAllStandardError().constData();
    // The first printer's bookings were not printed again under the second.
    EXPECT_EQ(printedPdfs().size(), 5);
}

TEST_F(HeadlessMode, APartialDownloadOfAKilledRunIsRemovedAtTheNextStart)
{
    // The template arrives in part and then stalls: the program is killed in the middle.
    m_sandbox.control(R"({"operation":"templates","stallAfterBytes":300,"times":1})");
    const QString templates = dataFolder() + QStringLiteral("/Templates");
    const auto partials = [&templates] {
        return QDir(templates).entryList({QStringLiteral(".*.partial-*")},
                                         QDir::Files | QDir::Hidden);
    };
    auto killed = start({QStringLiteral("--headless")});
    ASSERT_TRUE(waitFor([&] { return !partials().isEmpty(); }, kTimeoutMs)) << log().constData();
    ::kill(static_cast<pid_t>(killed->processId()), SIGKILL);
    killed->waitForFinished(kTimeoutMs);
    ASSERT_EQ(partials().size(), 1);
    EXPECT_FALSE(QFile::exists(templates + QStringLiteral("/standard.fr3")));

    // The next start removes it and prints the queue with the whole template.
    auto again = start({QStringLiteral("--headless")});
    EXPECT_TRUE(waitFor([&] { return queued().isEmpty(); }, kTimeoutMs)) << log().constData();
    EXPECT_TRUE(partials().isEmpty());
    EXPECT_TRUE(log().contains("Removed 1 partial download(s) an earlier run left in " +
                               QFile::encodeName(templates)))
        << log().constData();
    stop(*again);
    EXPECT_EQ(exitCode(*again), 0);
    EXPECT_EQ(printedPdfs().size(), 4);
}

TEST_F(HeadlessMode, HelpAndVersionNeedNoDisplay)
{
    auto help = start({QStringLiteral("--help")});
    EXPECT_EQ(exitCode(*help), 0) << help->readAllStandardError().constData();
    const QByteArray usage = help->readAllStandardOutput();
    // What the program does today: one instance per data folder, and SIGTERM in tray mode too.
    for (const char* text :
         {"prints per data folder", "In tray, show and headless mode SIGTERM",
          "prints no bookings, but its Print Test Ticket button prints",
          "closing it keeps printing", "this start says so and offers the configuration window",
          "Notices go to the desktop's notification service"})
        EXPECT_TRUE(usage.simplified().contains(QByteArray(text))) << text;
    EXPECT_FALSE(usage.contains("per program file"));
    for (const char* mode :
         {"show", "config", "--headless", "--version", "--history [--since DAYS] [--json]",
          "--reprint BOOKING", "systemctl --user enable --now printserver"})
        EXPECT_TRUE(usage.contains(mode)) << mode << "\n" << usage.constData();

    auto version = start({QStringLiteral("--version")});
    EXPECT_EQ(exitCode(*version), 0);
    EXPECT_EQ(version->readAllStandardOutput().trimmed(), QByteArray(PRINTSERVER_VERSION));
    // Neither touches the data folder.
    EXPECT_FALSE(QFileInfo::exists(dataFolder() + QStringLiteral("/Log")));
}

// The history and a reprint from the command line, after a headless run printed the demo queue.
class HistoryCommand : public HeadlessMode
{
protected:
    void printDemoQueue()
    {
        auto server = start({QStringLiteral("--headless")});
        ASSERT_TRUE(waitFor([&] { return queued().isEmpty(); }, kTimeoutMs)) << log().constData();
        ASSERT_TRUE(waitFor([&] { return printedPdfs().size() == 4; }, kTimeoutMs));
        // The poll after the clearing confirms it.
        ASSERT_TRUE(
            waitFor([&] { return log().contains("clear from server print queue: confirmed"); },
                    kTimeoutMs));
        stop(*server);
        ASSERT_EQ(exitCode(*server), 0) << server->readAllStandardError().constData();
        m_sandbox.clearRequests();
    }

    struct Run
    {
        int status;
        QByteArray out;
        QByteArray err;
    };
    Run run(const QStringList& arguments)
    {
        auto process = start(arguments);
        const int status = exitCode(*process);
        return {status, process->readAllStandardOutput(), process->readAllStandardError()};
    }

    // The history as --history --json gives it: job id and outcome of each row, newest first.
    QList<QPair<QString, QString>> history()
    {
        const Run listed = run({QStringLiteral("--history"), QStringLiteral("--json")});
        EXPECT_EQ(listed.status, 0) << listed.err.constData();
        QList<QPair<QString, QString>> rows;
        const JsonValue array = JsonValue::parse(QByteArrayView(listed.out));
        for (const JsonValue& row : array.items())
            rows.append({row.memberText(QStringLiteral("jobId")),
                         row.memberText(QStringLiteral("outcome"))});
        return rows;
    }
};

TEST_F(HistoryCommand, ListsWhatPrintedAndReprintsOneMoreWithoutTouchingTheService)
{
    printDemoQueue();
    const Run listed = run({QStringLiteral("--history"), QStringLiteral("--json")});
    ASSERT_EQ(listed.status, 0) << listed.err.constData();
    const JsonValue rows = JsonValue::parse(QByteArrayView(listed.out));
    ASSERT_EQ(rows.items().size(), 4u) << listed.out.constData();
    QStringList ids;
    QStringList references;
    for (const JsonValue& row : rows.items()) {
        ids.prepend(row.memberText(QStringLiteral("jobId")));
        references.append(row.memberText(QStringLiteral("bookingReference")));
        EXPECT_EQ(row.memberText(QStringLiteral("outcome")),
                  QStringLiteral("completed, cleared at the service"));
        EXPECT_EQ(row.memberText(QStringLiteral("printer")), QStringLiteral("PDF file"));
        EXPECT_EQ(row.memberText(QStringLiteral("canReprint")), QStringLiteral("true"));
        EXPECT_FALSE(
            QDateTime::fromString(row.memberText(QStringLiteral("time")), Qt::ISODate).isNull());
    }
    EXPECT_EQ(ids, kDemoJobs); // newest first
    EXPECT_TRUE(references.contains(QStringLiteral("RP4K7Q")));

    // No instance runs: printed here, one more file, the service not asked anything.
    const Run reprinted = run({QStringLiteral("--reprint"), QStringLiteral("rp4k7q")});
    EXPECT_EQ(reprinted.status, 0) << reprinted.err.constData();
    EXPECT_TRUE(reprinted.out.startsWith("booking RP4K7Q reprinted by hand ("))
        << reprinted.out.constData();
    const QStringList pdfs = printedPdfs();
    ASSERT_EQ(pdfs.size(), 5);
    EXPECT_EQ(pdfs.filter(QStringLiteral("RP4K7Q_reprint")).size(), 1)
        << pdfs.join(u' ').toStdString();
    EXPECT_EQ(m_sandbox.requests().items().size(), 0u);
    EXPECT_TRUE(queued().isEmpty());
    EXPECT_TRUE(log().contains("booking RP4K7Q reprinted by hand (job "));

    const QList<QPair<QString, QString>> after = history();
    ASSERT_EQ(after.size(), 5);
    EXPECT_EQ(after[0].second, QStringLiteral("reprinted by hand, completed"));
    const Run table =
        run({QStringLiteral("--history"), QStringLiteral("--since"), QStringLiteral("1")});
    EXPECT_EQ(table.status, 0);
    EXPECT_TRUE(table.out.startsWith("Time ")) << table.out.constData();
    EXPECT_EQ(table.out.count("\n"), 6) << table.out.constData();
    EXPECT_TRUE(table.out.contains("reprinted by hand, completed"));
}

// A running instance does the reprint: it holds the printing lock, so the command can only ask
// it over the instance channel. (A settings file changed meanwhile reaches the instance too, so
// the printer it uses is the file's.)
TEST_F(HistoryCommand, AReprintGoesThroughTheInstanceThatPrints)
{
    printDemoQueue();
    auto server = start({QStringLiteral("--headless")});
    ASSERT_TRUE(waitFor([&] { return log().count("Headless mode: polling") == 2; }, kTimeoutMs));

    const Run reprinted = run({QStringLiteral("--reprint"), QStringLiteral("1042")});
    EXPECT_EQ(reprinted.status, 0) << reprinted.err.constData() << log().constData();
    EXPECT_TRUE(reprinted.out.startsWith("booking JZ82MD reprinted by hand ("))
        << reprinted.err.constData();
    EXPECT_TRUE(reprinted.err.isEmpty()) << reprinted.err.constData();
    EXPECT_EQ(printedPdfs().size(), 5);

    const Run refused = run({QStringLiteral("--reprint"), QStringLiteral("NOPE42")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("no booking or job NOPE42 in the print history"))
        << refused.err.constData();
    EXPECT_EQ(printedPdfs().size(), 5);
    stop(*server);
    EXPECT_EQ(exitCode(*server), 0) << server->readAllStandardError().constData();
    EXPECT_TRUE(queued().isEmpty());
    EXPECT_EQ(history().first().second, QStringLiteral("reprinted by hand, completed"));
}

TEST_F(HistoryCommand, RefusesArgumentsItDoesNotKnow)
{
    const struct
    {
        QStringList arguments;
        const char* says;
    } cases[] = {
        {{QStringLiteral("--history"), QStringLiteral("--since"), QStringLiteral("x")},
         "--since takes a number of days"},
        {{QStringLiteral("--history"), QStringLiteral("--since"), QStringLiteral("0")},
         "--since takes a number of days"},
        {{QStringLiteral("--history"), QStringLiteral("--all")}, "unknown argument \"--all\""},
        {{QStringLiteral("--reprint")}, "--reprint takes one booking reference or job id"},
        {{QStringLiteral("--reprint"), QStringLiteral("A"), QStringLiteral("B")},
         "--reprint takes one booking reference or job id"},
    };
    for (const auto& c : cases) {
        const Run refused = run(c.arguments);
        EXPECT_EQ(refused.status, 64) << c.says;
        EXPECT_TRUE(refused.err.contains(c.says)) << refused.err.constData();
        EXPECT_TRUE(refused.out.isEmpty());
    }
    EXPECT_EQ(printedPdfs().size(), 0);
}

} // namespace
