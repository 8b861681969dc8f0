// The print loop end to end: the program's core with its poll timer handler on a recording
// screen (the real settings window where a test looks at it), the local service stand-in over
// TLS, and a private CUPS whose capture queue keeps what was printed as PDF files.

#include "CoreTick.h"
#include "FixedClock.h"
#include "PrintLoopSuite.h"
#include "PrintedDocument.h"
#include "TestDataFolder.h"
#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/LinkState.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "core/PrintCore.h"
#include "core/PrintCycle.h"
#include "ui/SettingsPages.h"
#include "ui/SettingsWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>

namespace {

const QString kJobsAvailable = QStringLiteral("polling server print queue: print jobs available");
const QString kNoJobs = QStringLiteral("polling server print queue: no print jobs");
const QString kConnectionLost =
    QStringLiteral("unable to connect to the website (no internet connection or local "
                   "antivirus/firewall software blocking access)");

class PrintLoopTest : public PrintLoopSuite
{
protected:
    PrintLoopTest()
    {
        settings.includeAddress = true;
        settings.includeReceipt = false;
    }
    // The settings file with another printer (none when empty).
    void writeSettings(const QString& printer)
    {
        settings.printer = printer;
        PrintLoopSuite::writeSettings();
    }
};

TEST_F(PrintLoopTest, JobsArePrintedOnTheChosenPrinterAndClearedTogether)
{
    queueJobs({bookingJson(u"12"_qs, u"A12BCD/1"_qs,
                           u"\"includeAddress\":\"Y\",\"contactSurname\":\"Smith\""_qs),
               bookingJson(u"15"_qs, u"B34EFG/12"_qs, u"\"promoterDoBarcode2D\":\"N\""_qs)});
    startCore();
    tick();

    const QStringList printed = printedNow(2);
    ASSERT_EQ(printed.size(), 2);
    const std::vector<PrintedPage> first = readPrintedDocument(printed[0]);
    ASSERT_EQ(first.size(), 2u); // address page, one ticket
    EXPECT_TRUE(first[0].text.contains(u"Smith"_qs)) << first[0].text.toStdString();
    EXPECT_TRUE(first[1].text.contains(u"Show 12"_qs)) << first[1].text.toStdString();
    EXPECT_EQ(first[1].codes, QStringList{u"QR-Code:A12BCD/1"_qs});
    const std::vector<PrintedPage> second = readPrintedDocument(printed[1]);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].codes, QStringList{u"CODE-39:B34EFG/12"_qs});

    // Cleared once CUPS completed them, at the next poll.
    EXPECT_TRUE(clearings().isEmpty());
    tickWhenPrinted();
    EXPECT_EQ(clearings(), QStringList{u"12,15"_qs});
    EXPECT_TRUE(queuedJobs().isEmpty());
    const QStringList log = logMessages();
    EXPECT_EQ(log.count(kJobsAvailable), 1);
    EXPECT_EQ(log.last(), u"clear from server print queue: complete"_qs);
    EXPECT_TRUE(boxTexts().isEmpty());
    EXPECT_TRUE(core->pollTimer()->isActive());
}

TEST_F(PrintLoopTest, AClearingAnsweredWithAnEmptyObjectIsSentAgain)
{
    queueJobs({bookingJson(u"21"_qs, u"C21AAA/1"_qs)});
    sandbox().control(R"({"operation":"expunge","emptyObjectTimes":2})");
    startCore();
    // Not about the length of the pause between the attempts.
    core->cycle().setClearRetryPause(std::chrono::milliseconds(50));
    tick();
    EXPECT_EQ(printedNow(1).size(), 1);
    tickWhenPrinted();
    EXPECT_EQ(clearings(), (QStringList{u"21"_qs, u"21"_qs, u"21"_qs}));
    EXPECT_TRUE(queuedJobs().isEmpty());
    EXPECT_EQ(logMessages().last(), u"clear from server print queue: complete"_qs);
}

struct DropCase
{
    const char* name;
    const char* operation;
    int printedBeforeRecovery;
    bool clearedBeforeRecovery; // the clearing was attempted, not confirmed
};

class PrintLoopDrops : public PrintLoopTest, public ::testing::WithParamInterface<DropCase>
{
};

TEST_P(PrintLoopDrops, AreLoggedOnceCheckedOnTheNextTickAndPrintedOnRecovery)
{
    const DropCase& c = GetParam();
    queueJobs({bookingJson(u"31"_qs, u"D31BBB/1"_qs)});
    startCore();
    const bool atTheClearing = QByteArray(c.operation) == "expunge";
    if (atTheClearing) {
        // Cleared only once printed: the clearing comes with the poll after that.
        tick();
        ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue));
    }
    // Twice: a request dropped on a kept-alive connection is sent once more on a fresh one.
    sandbox().control(QStringLiteral(R"({"operation":"%1","drop":"before","times":2})")
                          .arg(QString::fromUtf8(c.operation))
                          .toUtf8());
    sandbox().control(R"({"operation":"link","drop":"before","times":1})");
    tick();
    EXPECT_FALSE(appLinkState().internetConnection);
    EXPECT_EQ(printedNow(c.printedBeforeRecovery).size(), c.printedBeforeRecovery);
    EXPECT_EQ(queuedJobs(), QStringList{u"31"_qs});

    // Still no answer: the tick checks the link instead of polling, and logs nothing new.
    const int polls = requestsTo(kPollPath);
    tick();
    EXPECT_EQ(requestsTo(kPollPath), polls);
    EXPECT_EQ(logMessages().count(kConnectionLost), 1);

    // The service answers the link check again; the tick after that polls and prints.
    tick();
    EXPECT_TRUE(appLinkState().internetConnection);
    tick();
    if (!atTheClearing)
        tickWhenPrinted();
    // The booking prints exactly once: after a lost clearing it is only cleared again.
    EXPECT_EQ(printedNow(1).size(), 1);
    EXPECT_TRUE(queuedJobs().isEmpty());
    EXPECT_EQ(clearings(), (c.clearedBeforeRecovery ? QStringList{u"31"_qs, u"31"_qs, u"31"_qs}
                                                    // dropped, retried, sent again
                                                    : QStringList{u"31"_qs}));
    EXPECT_EQ(logMessages().count(kConnectionLost), 1);
    EXPECT_TRUE(boxTexts().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Requests, PrintLoopDrops,
                         ::testing::Values(DropCase{"AtThePoll", "poll", 0, false},
                                           DropCase{"AtTheClearing", "expunge", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase
{
    const char* name;
    QByteArray body;
    QStringList lastLines;
    QStringList cleared;
};

class PrintLoopReplies : public PrintLoopTest, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P(PrintLoopReplies, EndTheCycleWithoutPrinting)
{
    const ReplyCase& c = GetParam();
    startCore();
    sandbox().control(QByteArray(R"({"operation":"poll","times":1,"body":)") + QByteArray("\"") +
                      QByteArray(c.body).replace("\"", "\\\"") + "\"}");
    tick();
    const QStringList log = logMessages();
    EXPECT_EQ(log.mid(log.size() - c.lastLines.size()), c.lastLines);
    EXPECT_EQ(clearings(), c.cleared);
    EXPECT_TRUE(printedNow(0).isEmpty());
    EXPECT_TRUE(boxTexts().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, PrintLoopReplies,
    ::testing::Values(
        ReplyCase{"EmptyJobArray", R"({"job":[]})", {kNoJobs}, {}},
        ReplyCase{"EmptyJobArrayWithASpace", R"({"job": []})", {}, {}},
        ReplyCase{"ErrorPage", "<html><body>Service unavailable</body></html>", {kNoJobs}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FaultCase
{
    const char* name;
    QByteArray job;
    const char* boxText; // part of the error box
    const char* logLine; // a line the cycle writes, or empty
};

class PrintLoopFaults : public PrintLoopTest, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(PrintLoopFaults, AreShownOnceWithoutBlockingClearNothingAndStayQueued)
{
    const FaultCase& c = GetParam();
    queueJobs({c.job});
    startCore();
    tick();
    EXPECT_TRUE(boxTexts().isEmpty());
    ASSERT_EQ(noticeTexts().size(), 1);
    EXPECT_TRUE(noticeTexts()[0].contains(QString::fromUtf8(c.boxText)))
        << noticeTexts()[0].toStdString();
    if (*c.logLine) {
        EXPECT_TRUE(logMessages().contains(QString::fromUtf8(c.logLine)));
    }
    EXPECT_TRUE(clearings().isEmpty());
    EXPECT_TRUE(printedNow(0).isEmpty());
    EXPECT_EQ(queuedJobs().size(), 1);
    EXPECT_TRUE(core->pollTimer()->isActive());
    EXPECT_FALSE(QFile::exists(dataFolder() + u"/evil.fr3"_qs));

    // The job comes back with the next poll; the same cause is not shown again.
    tick();
    EXPECT_EQ(noticeTexts().size(), 1);
    EXPECT_EQ(requestsTo(kPollPath), 2);
    EXPECT_EQ(queuedJobs().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, PrintLoopFaults,
    ::testing::Values(
        FaultCase{"BadJobId", bookingJson(u"4x"_qs, u"E41CCC/1"_qs), "4x", ""},
        FaultCase{"TemplateMissingOnTheContentHost",
                  bookingJson(u"42"_qs, u"E42CCC/1"_qs, u"\"ticketTemplate\":\"missing.fr3\""_qs),
                  "missing.fr3", ""},
        FaultCase{"TemplateNameWithAPath",
                  bookingJson(u"43"_qs, u"E43CCC/1"_qs, u"\"ticketTemplate\":\"../evil.fr3\""_qs),
                  "../evil.fr3", "Ticket template refused (not a plain file name): ../evil.fr3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults a box office meets, each with three bookings: whatever happens, a booking that can
// print prints exactly once and is cleared once, and one that cannot stays queued.
enum class Fault
{
    ClearingDropped,
    ClearingCutMidway,
    ClearingServerErrorInSystemMode,
    QueueStopped,
    QueueRejecting,
    NoPrinterChosen,
    TemplateMissingForOneJob,
    BandBoundToUnknownData,
    JobIdsMissingOrRepeated,
};

struct IntegrityCase
{
    const char* name;
    Fault fault;
    QStringList printedOnce; // job ids, each printed exactly once with one page
    QStringList stayQueued;  // what the service still holds at the end
};

// Starts, stops, accepts or rejects on the capture queue.
void cupsAdmin(const QString& program)
{
    cupsCommand(program, {PrintLoopSuite::kQueue});
}

class PrintLoopIntegrity : public PrintLoopTest, public ::testing::WithParamInterface<IntegrityCase>
{
protected:
    void TearDown() override
    {
        cupsAdmin(u"cupsenable"_qs);
        cupsAdmin(u"cupsaccept"_qs);
        PrintLoopTest::TearDown();
    }

    // Printed documents of this test by job id, each with its page count.
    QHash<QString, QList<int>> printedByJob()
    {
        QHash<QString, QList<int>> found;
        const QStringList all = cups().jobs(kQueue);
        for (const QString& document : all.mid(printedBefore())) {
            const QString title = cups().jobInfo(document).value(u"title"_qs);
            found[title.section(u' ', 2, 2)].append(pdfPageCount(document));
        }
        return found;
    }
};

TEST_P(PrintLoopIntegrity, EveryBookingPrintsOnceAndNoneIsClearedUnprinted)
{
    const IntegrityCase& c = GetParam();
    QList<QByteArray> jobs{bookingJson(u"71"_qs, u"H71AAA/1"_qs),
                           bookingJson(u"72"_qs, u"H72BBB/1"_qs),
                           bookingJson(u"73"_qs, u"H73CCC/1"_qs)};
    switch (c.fault) {
    case Fault::NoPrinterChosen:
        writeSettings(QString());
        break;
    case Fault::TemplateMissingForOneJob:
        jobs[1] = bookingJson(u"72"_qs, u"H72BBB/1"_qs, u"\"ticketTemplate\":\"missing.fr3\""_qs);
        break;
    case Fault::BandBoundToUnknownData:
        jobs[1] =
            bookingJson(u"72"_qs, u"H72BBB/1"_qs, u"\"ticketTemplate\":\"unbound-band.fr3\""_qs);
        QDir().mkpath(templatesFolder());
        QFile::copy(QStringLiteral(PRINTSERVER_FIXTURES "/printloop/unbound-band.fr3"),
                    templatesFolder() + u"/unbound-band.fr3"_qs);
        break;
    case Fault::JobIdsMissingOrRepeated:
        jobs = {bookingJson(u"71"_qs, u"H71AAA/1"_qs), bookingJson(u"74"_qs, u"H74DDD/1"_qs),
                bookingJson(u"74"_qs, u"H74EEE/1"_qs), bookingJson(u"73"_qs, u"H73CCC/1"_qs)};
        break;
    default:
        break;
    }
    queueJobs(jobs);
    startWindow();

    switch (c.fault) {
    case Fault::ClearingDropped:
        // Twice: a request dropped on a kept-alive connection is sent once more on a fresh one.
        sandbox().control(R"({"operation":"expunge","drop":"before","times":2})");
        break;
    case Fault::ClearingCutMidway:
        sandbox().control(R"({"operation":"expunge","drop":"midway","times":1})");
        break;
    case Fault::ClearingServerErrorInSystemMode:
        appSetting().internetConnectionWebPost = true;
        sandbox().control(R"({"operation":"expunge","status":503,"times":1})");
        break;
    case Fault::QueueStopped:
        cupsAdmin(u"cupsdisable"_qs);
        break;
    case Fault::QueueRejecting:
        cupsAdmin(u"cupsreject"_qs);
        break;
    default:
        break;
    }
    tick();
    const bool queueFault = c.fault == Fault::QueueStopped || c.fault == Fault::QueueRejecting;
    if (queueFault) {
        EXPECT_TRUE(printedNow(0).isEmpty());
        EXPECT_TRUE(form->printerProblem().startsWith(u"The ticket printer capture is"_qs))
            << form->printerProblem().toStdString();
        EXPECT_EQ(form->pages()->lblPrinterState->text(), form->printerProblem());
    }

    // Mended: the printer is back, someone chose a printer; a lost clearing is sent again.
    cupsAdmin(u"cupsenable"_qs);
    cupsAdmin(u"cupsaccept"_qs);
    if (c.fault == Fault::NoPrinterChosen)
        appSetting().printer = kQueue;
    // Printed, cleared once CUPS completed them (a lost clearing costs a link check and a poll
    // more), confirmed by the poll after that.
    tick();
    for (int i = 0; i < 4; ++i)
        tickWhenPrinted();

    printedNow(c.printedOnce.size());
    if (queueFault) {
        EXPECT_TRUE(form->printerProblem().isEmpty());
        EXPECT_TRUE(logMessages().contains(
            u"polling server print queue: the ticket printer capture is ready again"_qs));
    }
    const QHash<QString, QList<int>> printed = printedByJob();
    for (const QString& id : c.printedOnce)
        EXPECT_EQ(printed.value(id), QList<int>{1}) << "job " << id.toStdString();
    EXPECT_EQ(printed.size(), c.printedOnce.size());
    QStringList queued = queuedJobs();
    queued.sort();
    EXPECT_EQ(queued, c.stayQueued);
    for (const QString& cleared : clearings()) {
        for (const QString& id : cleared.split(u','))
            EXPECT_TRUE(c.printedOnce.contains(id)) << "cleared unprinted: " << id.toStdString();
    }
}

const QStringList kAllThree{u"71"_qs, u"72"_qs, u"73"_qs};

INSTANTIATE_TEST_SUITE_P(
    Faults, PrintLoopIntegrity,
    ::testing::Values(IntegrityCase{"ClearingDropped", Fault::ClearingDropped, kAllThree, {}},
                      IntegrityCase{"ClearingCutMidway", Fault::ClearingCutMidway, kAllThree, {}},
                      IntegrityCase{"ClearingServerErrorInSystemMode",
                                    Fault::ClearingServerErrorInSystemMode,
                                    kAllThree,
                                    {}},
                      IntegrityCase{"QueueStopped", Fault::QueueStopped, kAllThree, {}},
                      IntegrityCase{"QueueRejecting", Fault::QueueRejecting, kAllThree, {}},
                      IntegrityCase{"NoPrinterChosen", Fault::NoPrinterChosen, kAllThree, {}},
                      IntegrityCase{"TemplateMissingForOneJob",
                                    Fault::TemplateMissingForOneJob,
                                    {u"71"_qs, u"73"_qs},
                                    {u"72"_qs}},
                      IntegrityCase{"BandBoundToUnknownData",
                                    Fault::BandBoundToUnknownData,
                                    {u"71"_qs, u"73"_qs},
                                    {u"72"_qs}},
                      IntegrityCase{"JobIdsMissingOrRepeated",
                                    Fault::JobIdsMissingOrRepeated,
                                    {u"71"_qs, u"73"_qs},
                                    {u"74"_qs, u"74"_qs}}),
    [](const auto& info) { return std::string(info.param.name); });

// A clearing the service answers with a maintenance page (status 200) but does not carry out,
// for a minute of polls: each booking prints once.
TEST_F(PrintLoopTest, AClearingAnsweredWithoutEffectForAMinutePrintsEachBookingOnce)
{
    queueJobs({bookingJson(u"81"_qs, u"K81AAA/1"_qs), bookingJson(u"82"_qs, u"K82BBB/1"_qs)});
    sandbox().control(R"({"operation":"expunge","contentType":"text/html",
                          "body":"<html><body>Down for maintenance</body></html>"})");
    startCore();
    for (int poll = 0; poll < 12; ++poll)
        tickWhenPrinted();
    EXPECT_EQ(printedNow(0).size(), 2) << "a booking printed twice, or not at all";
    EXPECT_EQ(queuedJobs(), (QStringList{u"81"_qs, u"82"_qs}));
    const QStringList sent = clearings();
    EXPECT_GE(sent.size(), 10);
    EXPECT_EQ(sent.count(u"81,82"_qs), sent.size());
    const QStringList log = logMessages();
    for (const char* id : {"81", "82"}) {
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [id](const QString& line) {
                                    return line.startsWith(u"polling server print queue: job "_qs +
                                                           QLatin1String(id) +
                                                           u" printed on "_qs) &&
                                           line.endsWith(u"; the service returned it again; not "
                                                         u"printed again"_qs);
                                }),
                  1)
            << id;
    }

    // The service mends: cleared, and confirmed by the poll after.
    sandbox().control(R"({"reset":true})");
    tick();
    tick();
    EXPECT_TRUE(queuedJobs().isEmpty());
    EXPECT_TRUE(logMessages().contains(
        u"clear from server print queue: confirmed (jobs 81,82 no longer queued)"_qs));
    EXPECT_EQ(printedNow(0).size(), 2);
}

class PrintLoopAtThePrinter : public PrintLoopTest
{
protected:
    void TearDown() override
    {
        cupsAdmin(u"cupsenable"_qs);
        runCups(u"lpadmin"_qs, {u"-p"_qs, kQueue, u"-o"_qs, u"job-hold-until-default=no-hold"_qs});
        PrintLoopTest::TearDown();
    }
};

TEST_F(PrintLoopAtThePrinter, AJobCancelledThereIsSaidOnceAndPrintsAgainWhenTheQueueIsReady)
{
    // Jobs wait at the printer until released, so that one can be cancelled there.
    runCups(u"lpadmin"_qs, {u"-p"_qs, kQueue, u"-o"_qs, u"job-hold-until-default=indefinite"_qs});
    queueJobs({bookingJson(u"91"_qs, u"M91AAA/1"_qs)});
    startCore();
    tick();
    std::vector<CupsQueue::Job> atCups = cupsJobs(kQueue);
    ASSERT_FALSE(atCups.empty());
    const CupsQueue::Job held = atCups.back();
    EXPECT_EQ(held.title, u"printServer job 91 M91AAA"_qs);
    runCups(u"cancel"_qs, {QString::number(held.id)});
    cupsAdmin(u"cupsdisable"_qs);
    runCups(u"lpadmin"_qs, {u"-p"_qs, kQueue, u"-o"_qs, u"job-hold-until-default=no-hold"_qs});

    // The cancellation is said once; nothing prints while the queue is stopped, nothing is
    // cleared.
    tick();
    tick();
    const QString said =
        u"Booking M91AAA (job 91) did not print (CUPS job %1 on capture was cancelled"_qs.arg(
            held.id);
    const QStringList notices = noticeTexts();
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                            [&said](const QString& notice) { return notice.startsWith(said); }),
              1);
    // The log keeps the job number it has always named.
    const QString logged =
        u"job 91 did not print (CUPS job %1 on capture was cancelled"_qs.arg(held.id);
    const QStringList log = logMessages();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&logged](const QString& line) {
        return line.startsWith(u"polling server print queue: "_qs + logged);
    }));
    EXPECT_TRUE(printedNow(0).isEmpty());
    EXPECT_TRUE(clearings().isEmpty());

    cupsAdmin(u"cupsenable"_qs);
    tick();
    ASSERT_EQ(printedNow(1).size(), 1);
    tickWhenPrinted();
    EXPECT_EQ(clearings(), QStringList{u"91"_qs});
    EXPECT_TRUE(queuedJobs().isEmpty());
    EXPECT_EQ(cups().jobInfo(printedNow(1)[0]).value(u"title"_qs), u"printServer job 91 M91AAA"_qs);
}

TEST_F(PrintLoopAtThePrinter, AJobAFailingPrinterAbortsIsTriedThreeTimesThenLeftQueued)
{
    // A queue whose backend fails every job, and aborts it rather than stopping the queue.
    const QString broken = u"broken"_qs;
    addFailingQueue(broken);
    writeSettings(broken);
    queueJobs({bookingJson(u"95"_qs, u"P95AAA/1"_qs)});
    startCore();
    tick();
    for (int i = 0; i < 6; ++i)
        tickWhenPrinted(broken);

    const std::vector<CupsQueue::Job> attempts = cupsJobs(broken);
    ASSERT_EQ(attempts.size(), 3u);
    for (const CupsQueue::Job& attempt : attempts) {
        EXPECT_EQ(attempt.stage, CupsQueue::Job::Stage::Aborted);
        EXPECT_EQ(attempt.title, u"printServer job 95 P95AAA"_qs);
    }
    EXPECT_EQ(queuedJobs(), QStringList{u"95"_qs});
    EXPECT_TRUE(clearings().isEmpty());
    const QStringList said = noticeTexts();
    ASSERT_EQ(said.size(), 3) << said.join(u'\n').toStdString();
    EXPECT_TRUE(said[0].endsWith(u"it prints again once the printer is ready (attempt 2 of 3); "
                                 u"see Print History in the settings window"_qs))
        << said[0].toStdString();
    EXPECT_TRUE(said[0].contains(u"was aborted"_qs)) << said[0].toStdString();
    EXPECT_TRUE(said[1].endsWith(u"(attempt 3 of 3); see Print History in the settings window"_qs));
    EXPECT_TRUE(said[2].startsWith(u"Booking P95AAA (job 95) needs a person: it failed at the "
                                   u"printer 3 times ("_qs))
        << said[2].toStdString();
}

TEST_F(PrintLoopAtThePrinter, AStopWhileJobsAreAtThePrinterEndsAndTheNextStartClearsThemOnce)
{
    // The printer holds the jobs: they are at the printer, not printed, when the stop comes.
    runCups(u"lpadmin"_qs, {u"-p"_qs, kQueue, u"-o"_qs, u"job-hold-until-default=indefinite"_qs});
    queueJobs({bookingJson(u"93"_qs, u"S93AAA/1"_qs), bookingJson(u"94"_qs, u"S94AAA/1"_qs)});
    startCore();
    tick();
    std::vector<int> held;
    for (const CupsQueue::Job& atCups : cupsJobs(kQueue)) {
        if (atCups.title.startsWith(u"printServer job 9"_qs) && !atCups.ended())
            held.push_back(atCups.id);
    }
    ASSERT_EQ(held.size(), 2u);

    // The stop does not wait for a printer that may hold the jobs for hours, and clears
    // nothing the printer has not printed.
    QSignalSpy finished(core, &PrintCore::finished);
    core->requestStop();
    ASSERT_TRUE(QTest::qWaitFor([&finished] { return finished.count() == 1; }, 30000))
        << "the stop waited for the printer";
    EXPECT_TRUE(clearings().isEmpty());
    discardCore();
    EXPECT_EQ(queuedJobs(), (QStringList{u"93"_qs, u"94"_qs}));

    // The printer prints them while the program is not running.
    runCups(u"lpadmin"_qs, {u"-p"_qs, kQueue, u"-o"_qs, u"job-hold-until-default=no-hold"_qs});
    for (const int id : held)
        runCups(u"lp"_qs, {u"-i"_qs, QString::number(id), u"-H"_qs, u"resume"_qs});
    ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue));
    ASSERT_EQ(printedNow(2).size(), 2);

    // The next start learns how they ended: cleared, and not printed again though the service
    // still lists them.
    startCore();
    tick();
    tick();
    EXPECT_EQ(printedNow(2).size(), 2);
    EXPECT_EQ(clearedJobIds(), (QStringList{u"93"_qs, u"94"_qs}));
    EXPECT_TRUE(queuedJobs().isEmpty());
}

TEST_F(PrintLoopTest, AStopDuringAPrintLetsThatJobFinishAndTheNextStartPrintsOnlyTheRest)
{
    // The first job's template asks for a print dialog; the stop comes while it is open.
    ASSERT_TRUE(QFile::copy(QStringLiteral(PRINTSERVER_FIXTURES "/printloop/asks-dialog.fr3"),
                            templatesFolder() + u"/asks-dialog.fr3"_qs));
    queueJobs({bookingJson(u"61"_qs, u"T61AAA/1"_qs, u"\"ticketTemplate\":\"asks-dialog.fr3\""_qs),
               bookingJson(u"62"_qs, u"T62AAA/1"_qs), bookingJson(u"63"_qs, u"T63AAA/1"_qs)});
    startCore();
    QSignalSpy finished(core, &PrintCore::finished);
    int dialogs = 0;
    core->cycle().setPrintDialogHandler([this, &dialogs](QPrinter&) {
        ++dialogs;
        core->requestStop();
        return true;
    });
    core->pollTick();
    ASSERT_TRUE(QTest::qWaitFor([&finished] { return finished.count() == 1; }, 60000))
        << "the stop never ended";
    EXPECT_EQ(dialogs, 1);
    ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue));
    const QStringList printed = printedNow(1);
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(cups().jobInfo(printed[0]).value(u"title"_qs), u"printServer job 61 T61AAA"_qs);
    // The printer had not said how the first job went when the program ended: it stays queued
    // at the service, as the rest do, and nothing was cleared.
    EXPECT_TRUE(clearings().isEmpty());
    EXPECT_EQ(queuedJobs(), (QStringList{u"61"_qs, u"62"_qs, u"63"_qs}));
    discardCore();

    // The next start learns the first one printed and prints only the rest: each booking once,
    // each cleared once.
    startCore();
    tick();
    tickWhenPrinted();
    EXPECT_EQ(printedNow(3).size(), 3);
    EXPECT_EQ(clearedJobIds(), (QStringList{u"61"_qs, u"62"_qs, u"63"_qs}));
    EXPECT_TRUE(queuedJobs().isEmpty());
}

// A modal box lets timer ticks through; one that ticks while it is open.
class TickingPrompter final : public Prompter
{
public:
    void tell(const QString&, const QString& text, MessageIcon) override
    {
        told.append(text);
        if (onTell)
            onTell();
    }
    bool ask(const QString&, const QString&) override { return false; }
    void notify(const QString&, const QString& text, MessageIcon) override
    {
        told.append(text);
        if (onTell)
            onTell();
    }
    QStringList told;
    std::function<void()> onTell;
};

TEST_F(PrintLoopTest, TicksWhileTheErrorBoxIsOpenStartNoCycle)
{
    queueJobs({bookingJson(u"4x"_qs, u"E41CCC/1"_qs)});
    startWindow();
    TickingPrompter ticking;
    ticking.onTell = [this] {
        // Ticks of tmrPoll while the cycle is still in progress: each does nothing.
        for (int i = 0; i < 3; ++i)
            core->pollTick();
    };
    form->setPrompter(&ticking);
    tick();
    EXPECT_EQ(ticking.told.size(), 1);
    EXPECT_EQ(requestsTo(kPollPath), 1);
    form->setPrompter(&prompter);
}

TEST_F(PrintLoopTest, PrintTestTicketPrintsOnTheChosenPrinterAndSaysSo)
{
    startWindow();
    SettingsPages* pages = form->pages();
    EXPECT_EQ(pages->cmbTicketPrinter->currentText(), kQueue);
    EXPECT_EQ(pages->cmbTicketPrinter->itemText(pages->cmbTicketPrinter->count() - 1),
              u"PDF file"_qs);
    // The template list selected the saved printer and template: the button follows at once.
    ASSERT_TRUE(pages->btnPrintTestTicket->isEnabled());
    pages->btnPrintTestTicket->click();
    // The template is in place or fetched first, the window going on meanwhile.
    waitForService(*core);

    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].text, u"A test ticket was sent to the printer."_qs);
    const QStringList printed = printedNow(1);
    ASSERT_EQ(printed.size(), 1);
    const std::vector<PrintedPage> pages1 = readPrintedDocument(printed[0]);
    ASSERT_EQ(pages1.size(), 1u);
    EXPECT_TRUE(pages1[0].text.contains(kQueue)) << pages1[0].text.toStdString();
    EXPECT_TRUE(pages1[0].text.contains(u"Standard"_qs)) << pages1[0].text.toStdString();
    EXPECT_EQ(pages1[0].codes, QStringList{u"QR-Code:X88XXX/1"_qs});
    // Nothing is sent to the service for a test ticket.
    EXPECT_TRUE(clearings().isEmpty());
    EXPECT_TRUE(requestsTo(kPollPath) == 0);
}

TEST_F(PrintLoopTest, TheTemplateListLeavesOutNamesWithPaths)
{
    startWindow();
    EXPECT_EQ(form->pages()->templateFiles(),
              (QStringList{u"standard.fr3"_qs, u"standard-no-qrcode.fr3"_qs}));
    EXPECT_EQ(form->pages()->jhcmbTicketTemplate->currentIndex(), 0);
    EXPECT_TRUE(
        logMessages().contains(u"Ticket template refused (not a plain file name): ../evil.fr3"_qs));
}

TEST_F(PrintLoopTest, WithoutAPrinterTheJobsStayQueuedUntilOneIsChosen)
{
    writeSettings(QString());
    queueJobs({bookingJson(u"51"_qs, u"F51DDD/1"_qs), bookingJson(u"52"_qs, u"F52DDD/1"_qs)});
    startCore();
    tick();
    EXPECT_TRUE(logMessages().contains(
        u"polling server print queue: no ticket printer and/or ticket template selected"_qs));
    EXPECT_TRUE(clearings().isEmpty());
    EXPECT_EQ(queuedJobs(), (QStringList{u"51"_qs, u"52"_qs}));
    EXPECT_TRUE(printedNow(0).isEmpty());

    appSetting().printer = kQueue;
    tick();
    EXPECT_EQ(printedNow(2).size(), 2);
    tickWhenPrinted();
    EXPECT_TRUE(queuedJobs().isEmpty());
}

struct SleepCase
{
    const char* name;
    QTime time;
    bool polls;
};

class PrintLoopSleep : public PrintLoopTest, public ::testing::WithParamInterface<SleepCase>
{
};

TEST_P(PrintLoopSleep, PollsOnlyInsideTheDailyWindow)
{
    startCore();
    appSetting().pollAlways = false;
    FixedClock clock;
    clock.time = QDateTime(QDate(2026, 12, 13), GetParam().time);
    Clock::setCurrent(&clock);
    tick();
    EXPECT_EQ(requestsTo(kPollPath), GetParam().polls ? 1 : 0);
    EXPECT_EQ(logMessages().last() == u"polling server print queue: not polling (sleep mode)"_qs,
              !GetParam().polls);
}

INSTANTIATE_TEST_SUITE_P(Times, PrintLoopSleep,
                         ::testing::Values(SleepCase{"AtTheLastMinute", QTime(23, 59, 0, 0), true},
                                           SleepCase{"InsideTheLastMinute", QTime(23, 59, 30),
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrintLoopTest, QuillbayHqPrintsWithTheBoxOfficeTemplate)
{
    // The box-office template has no QR code, so its tickets carry the Code 39 barcode.
    const QString templates =
        u"\"ticketTemplate\":\"standard.fr3\",\"ticketTemplateTBO\":\"standard-no-qrcode.fr3\""_qs;
    queueJobs({bookingJson(u"61"_qs, u"G61EEE/1"_qs, templates)});
    startCore();
    appSetting().QuillbayHQ = true;
    tick();
    QStringList printed = printedNow(1);
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(readPrintedDocument(printed[0])[0].codes, QStringList{u"CODE-39:G61EEE/1"_qs});

    queueJobs({bookingJson(u"62"_qs, u"G62EEE/1"_qs, templates)});
    appSetting().QuillbayHQ = false;
    tick();
    printed = printedNow(2);
    ASSERT_EQ(printed.size(), 2);
    EXPECT_EQ(readPrintedDocument(printed[1])[0].codes, QStringList{u"QR-Code:G62EEE/1"_qs});
}

} // namespace

int main(int argc, char** argv)
{
    return PrintLoopSuite::runTests(argc, argv, TestApplication::Widgets, {PrintLoopSuite::kQueue});
}
