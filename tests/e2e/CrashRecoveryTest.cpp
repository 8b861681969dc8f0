// The real program killed at the worst moment, then started again: the print journal keeps
// every booking printed exactly once.

#include "PrintLoopSuite.h"
#include "ProgramHome.h"
#include "WaitFor.h"
#include "app/JsonValue.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

const QString kQueue = PrintLoopSuite::kQueue;
constexpr int kWaitMs = 30000;
const QString kPrinterId = QStringLiteral("BOX-E2E-01");
// The long run (ctest label long) kills the program six times across a hundred bookings; the
// regular run three times across thirty, each kill as random.
const bool kLongRun = qEnvironmentVariableIntValue("PRINTSERVER_LONG_RUN") == 1;

class CrashRecoveryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!PrintLoopSuite::hasCups())
            GTEST_SKIP() << "no private CUPS";
        ASSERT_TRUE(m_sandbox.running());
        m_sandbox.restore();
        ASSERT_TRUE(m_home.isValid());
        SettingsFile settings;
        settings.printer = kQueue;
        settings.printerId = kPrinterId;
        settings.pollInterval = 1;
        ASSERT_TRUE(m_home.writeSettings(settings, m_sandbox));
        m_printedBefore = static_cast<int>(PrintLoopSuite::cups().jobs(kQueue).size());
    }

    std::unique_ptr<QProcess> startProgram()
    {
        QProcessEnvironment env = m_home.environment(QProcessEnvironment::systemEnvironment());
        env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        return m_home.start({}, env, QProcess::ForwardedErrorChannel);
    }

    void stopProgram(QProcess& process)
    {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(5000);
    }

    int requestsTo(const QString& path)
    {
        int count = 0;
        const JsonValue all = m_sandbox.requests();
        const JsonValue* list = all.isArray() ? &all : all.member(u"requests"_qs);
        for (const JsonValue& r : list ? list->items() : std::vector<JsonValue>())
            count += r.memberText(u"path"_qs) == path ? 1 : 0;
        return count;
    }

    QStringList queued()
    {
        QStringList ids;
        const JsonValue state = m_sandbox.state();
        if (const JsonValue* printers = state.member(u"printers"_qs)) {
            for (const JsonValue& printer : printers->items()) {
                if (printer.memberText(u"printerGUID"_qs) != kPrinterId)
                    continue;
                if (const JsonValue* list = printer.member(u"queued"_qs)) {
                    for (const JsonValue& id : list->items())
                        ids.append(id.text());
                }
            }
        }
        return ids;
    }

    // Documents printed during this test, counted by the job id in their CUPS job title.
    QHash<QString, int> printedByJob()
    {
        QHash<QString, int> found;
        for (const QString& document : PrintLoopSuite::cups().jobs(kQueue).mid(m_printedBefore))
            ++found
                [PrintLoopSuite::cups().jobInfo(document).value(u"title"_qs).section(u' ', 2, 2)];
        return found;
    }

    SandboxProcess& m_sandbox = PrintLoopSuite::sandbox();
    ProgramHome m_home;
    int m_printedBefore = 0;
};

TEST_F(CrashRecoveryTest, AKillWhileTheClearingIsInFlightPrintsNothingTwiceAfterARestart)
{
    m_sandbox.request("POST", u"/_sandbox/printer"_qs,
                      "{\"printerGUID\":\"" + kPrinterId.toUtf8() + "\",\"jobs\":[" +
                          SandboxProcess::booking(u"81"_qs, u"K81AAA/1"_qs) + "," +
                          SandboxProcess::booking(u"82"_qs, u"K82BBB/1"_qs) + "," +
                          SandboxProcess::booking(u"83"_qs, u"K83CCC/1"_qs) + "]}");
    // The clearing hangs and is never carried out: the service keeps the jobs.
    m_sandbox.control(R"({"operation":"expunge","delayMs":20000,"drop":"before"})");

    std::unique_ptr<QProcess> first = startProgram();
    const QString clearing = u"/printServer_api_expunge.php"_qs;
    ASSERT_TRUE(waitFor([&] { return requestsTo(clearing) > 0; }, kWaitMs))
        << "the program never asked for the clearing";
    EXPECT_EQ(PrintLoopSuite::cups().waitForJobs(kQueue, m_printedBefore + 3).size(),
              m_printedBefore + 3);
    first->kill(); // SIGKILL, with the clearing request in flight
    first->waitForFinished(5000);
    EXPECT_EQ(queued(), (QStringList{u"81"_qs, u"82"_qs, u"83"_qs}));

    m_sandbox.control(R"({"reset":true})");
    std::unique_ptr<QProcess> second = startProgram();
    ASSERT_TRUE(waitFor([&] { return queued().isEmpty(); }, kWaitMs))
        << "the jobs were never cleared";
    // A few more polls: nothing of the three comes back.
    const int polls = requestsTo(u"/printServer_api_poll.php"_qs);
    ASSERT_TRUE(
        waitFor([&] { return requestsTo(u"/printServer_api_poll.php"_qs) >= polls + 2; }, kWaitMs));
    stopProgram(*second);

    const QHash<QString, int> printed = printedByJob();
    EXPECT_EQ(printed.value(u"81"_qs), 1);
    EXPECT_EQ(printed.value(u"82"_qs), 1);
    EXPECT_EQ(printed.value(u"83"_qs), 1);
    EXPECT_EQ(printed.size(), 3);

    const QString text = QString::fromUtf8(m_home.log());
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.contains(QRegularExpression(
        u"job 81 printed on [-0-9: ]+; the service returned it again; not printed again"_qs)))
        << text.toStdString();
}

// SIGKILL at random moments while a hundred bookings print (thirty in the regular run): whatever
// the program was doing (between journalling a job and handing it to CUPS, in the middle of sending
// it, before the journal knew CUPS had it, during a clearing), each booking reaches the printer
// exactly once.
TEST_F(CrashRecoveryTest, KillsAtRandomMomentsAcrossAHundredBookingsPrintEachOnce)
{
    const int kBookings = kLongRun ? 100 : 30;
    const int kKills = kLongRun ? 6 : 3;

    // A first booking printed to its end teaches the program that this CUPS keeps ended jobs:
    // only then may a job a kill cut off, which CUPS does not list, be taken as never sent.
    // (Without that knowledge such a job goes to a person; the poll and needs-person tests
    // show that case.)
    m_sandbox.request("POST", u"/_sandbox/printer"_qs,
                      "{\"printerGUID\":\"" + kPrinterId.toUtf8() + "\",\"jobs\":[" +
                          SandboxProcess::booking(u"999"_qs, u"R999AAA/1"_qs) + "]}");
    {
        std::unique_ptr<QProcess> first = startProgram();
        ASSERT_TRUE(waitFor([&] { return queued().isEmpty(); }, kWaitMs));
        stopProgram(*first);
    }

    QStringList ids;
    // Queued ten at a time: the stand-in takes orders of a limited size.
    for (int batch = 0; batch < kBookings / 10; ++batch) {
        QByteArray jobs;
        for (int i = 0; i < 10; ++i) {
            const QString id = QString::number(1000 + batch * 10 + i);
            ids.append(id);
            jobs += (i ? "," : "") + SandboxProcess::booking(id, u"R%1AAA/1"_qs.arg(id));
        }
        m_sandbox.request("POST", u"/_sandbox/printer"_qs,
                          "{\"printerGUID\":\"" + kPrinterId.toUtf8() + "\",\"jobs\":[" + jobs +
                              "]}");
    }
    ASSERT_EQ(queued().size(), kBookings);

    const unsigned seed = std::random_device()();
    SCOPED_TRACE(::testing::Message() << "random seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, 1500);
    for (int kill = 0; kill < kKills && !queued().isEmpty(); ++kill) {
        const int before = static_cast<int>(PrintLoopSuite::cups().jobs(kQueue).size());
        std::unique_ptr<QProcess> program = startProgram();
        // Killed once it is printing again, at a random moment after that.
        waitFor(
            [&] { return static_cast<int>(PrintLoopSuite::cups().jobs(kQueue).size()) > before; },
            20000);
        QThread::msleep(static_cast<unsigned long>(delay(random)));
        program->kill();
        program->waitForFinished(5000);
    }

    std::unique_ptr<QProcess> last = startProgram();
    EXPECT_TRUE(waitFor([&] { return queued().isEmpty(); }, 200000))
        << "still queued: " << queued().join(u',').toStdString();
    stopProgram(*last);

    const QHash<QString, int> printed = printedByJob();
    QStringList wrong;
    for (const QString& id : ids) {
        if (printed.value(id) != 1)
            wrong.append(u"%1 printed %2 times"_qs.arg(id).arg(printed.value(id)));
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u", "_qs).toStdString();
    EXPECT_EQ(printed.value(u"999"_qs), 1);
    EXPECT_EQ(printed.size(), kBookings + 1);
}

} // namespace

int main(int argc, char** argv)
{
    return PrintLoopSuite::runTests(argc, argv, TestApplication::Core, {kQueue});
}
