// Bookings whose outcome the program cannot know, end to end: the program's core and print
// loop on a recording screen, the local service stand-in over TLS, and a private CUPS whose queues
// hold jobs, forget them, lose them with the queue or abort them. Such a booking is never cleared
// and never printed again by itself; it goes to a person, who says it printed or prints it again.
// Jobs that wait at the printer are said, and what an old printer ID still has to clear survives a
// restart.

#include "CoreTick.h"
#include "FixedClock.h"
#include "PrintLoopSuite.h"
#include "PrintedDocument.h"
#include "TestDataFolder.h"
#include "app/Clock.h"
#include "app/ProgramSettings.h"
#include "core/PrintCore.h"
#include "core/PrintCycle.h"
#include "core/SettingsStore.h"
#include "tickets/PrintJournal.h"

#include <QTest>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace {

// A queue that prints; one whose device breaks and is mended; one that is deleted and added
// again. Each keeps what it printed in a folder of its own.
const QString kQueue = PrintLoopSuite::kQueue;
const QString kFlaky = QStringLiteral("flaky");
const QString kDoomed = QStringLiteral("doomed");
const QStringList kQueues{kQueue, kFlaky, kDoomed};
const QString kPrinterId = PrintLoopSuite::kPrinterId;
// A second printer ID of the same account, for a computer linked anew.
const QString kOtherPrinterId = QStringLiteral("BOX-E2E-02");

QByteArray job(const QString& id, const QString& reference, const QString& title = {})
{
    return BookingJson{id, reference, {}, title}.json();
}

QString loopTitle(const QString& id, const QString& reference)
{
    return u"printServer job %1 %2"_qs.arg(id, reference);
}

// The queue's device: the folder that keeps its jobs, or one that does not exist, so that every
// job fails at the backend and CUPS aborts it.
void setDevice(const QString& queue, bool works)
{
    runCups(u"lpadmin"_qs, {u"-p"_qs, queue, u"-v"_qs,
                            u"capture:"_qs + (works ? PrintLoopSuite::cups().outputFolder(queue)
                                                    : u"/nonexistent/folder"_qs),
                            u"-o"_qs, u"printer-error-policy=abort-job"_qs});
}

class NeedsPersonTest : public PrintLoopSuite
{
protected:
    NeedsPersonTest()
    {
        settings.includeAddress = true;
        settings.includeReceipt = false;
        settings.scheduledUpdateCheck = false; // these tests count what is asked
    }

    void writeSettings(const QString& printer, const QString& printerId = kPrinterId)
    {
        settings.printer = printer;
        settings.printerId = printerId;
        PrintLoopSuite::writeSettings();
    }

    // What the journal holds, read as the program wrote it.
    static QStringList previousPrinterIds()
    {
        return PrintJournal(PrintJournal::defaultPath()).previousPrinterIds();
    }
    static std::optional<PrintJournal::Entry> entry(const QString& jobId,
                                                    const QString& printerId = kPrinterId)
    {
        return PrintJournal(PrintJournal::defaultPath())
            .entry(PrintJournal::printerKey(printerId), jobId);
    }
    // Lets the program follow its jobs at the printer until the job's row holds `done`.
    bool followUntil(const QString& jobId,
                     const std::function<bool(const PrintJournal::Entry&)>& done)
    {
        return QTest::qWaitFor(
            [&] {
                const std::optional<PrintJournal::Entry> row = entry(jobId);
                return row && done(*row);
            },
            30000);
    }
    // The notices whose text starts with `start`.
    int noticesStartingWith(const QString& start) const
    {
        const QStringList texts = noticeTexts();
        return static_cast<int>(
            std::count_if(texts.begin(), texts.end(),
                          [&start](const QString& notice) { return notice.startsWith(start); }));
    }
    // The one job of `title` that CUPS holds on `queue`.
    int heldJob(const QString& queue, const QString& title)
    {
        const std::vector<CupsQueue::Job> atCups = cupsJobsTitled(queue, title);
        EXPECT_EQ(atCups.size(), 1u) << title.toStdString();
        if (atCups.empty())
            return 0;
        EXPECT_EQ(atCups.front().stage, CupsQueue::Job::Stage::Waiting);
        return atCups.front().id;
    }
};

// How jobs the program sent vanish from CUPS before it saw them end.
enum class Vanish
{
    PurgedWithTheirHistory, // cancel -a -x, as one clears a stuck queue
    QueueDeletedAndAdded,   // lpadmin -x, then the queue made again under its name
};

struct VanishCase
{
    const char* name;
    Vanish how;
};

class JobsCupsForgot : public NeedsPersonTest, public ::testing::WithParamInterface<VanishCase>
{
};

TEST_P(JobsCupsForgot, AreNeitherClearedNorPrintedAgainUntilAPersonSettlesThem)
{
    const VanishCase& c = GetParam();
    writeSettings(kDoomed);
    holdNewJobs(kDoomed, true);
    queueJobs({job(u"11"_qs, u"U11AAA/1"_qs), job(u"12"_qs, u"U12BBB/1"_qs)});
    startCore();
    tick();
    const int first = heldJob(kDoomed, loopTitle(u"11"_qs, u"U11AAA"_qs));
    const int second = heldJob(kDoomed, loopTitle(u"12"_qs, u"U12BBB"_qs));
    ASSERT_TRUE(first > 0 && second > 0);

    switch (c.how) {
    case Vanish::PurgedWithTheirHistory:
        // Cancelling one job with -x leaves it in the history as cancelled; clearing the whole
        // queue so purges its history too.
        runCups(u"cancel"_qs, {u"-a"_qs, u"-x"_qs, kDoomed});
        holdNewJobs(kDoomed, false);
        break;
    case Vanish::QueueDeletedAndAdded:
        runCups(u"lpadmin"_qs, {u"-x"_qs, kDoomed});
        runCups(u"lpadmin"_qs,
                {u"-p"_qs, kDoomed, u"-E"_qs, u"-v"_qs,
                 u"capture:"_qs + cups().outputFolder(kDoomed), u"-m"_qs, u"raw"_qs});
        break;
    }
    ASSERT_TRUE(cupsJobsTitled(kDoomed, loopTitle(u"11"_qs, u"U11AAA"_qs)).empty());

    // Nothing says whether they printed: neither is cleared nor sent again, at this poll or
    // the next, and each is said once, by its booking reference.
    tick();
    tick();
    EXPECT_TRUE(clearings().isEmpty());
    EXPECT_EQ(queuedJobs(), (QStringList{u"11"_qs, u"12"_qs}));
    EXPECT_TRUE(printedOn(kDoomed, 0).isEmpty());
    for (const QString& title :
         {loopTitle(u"11"_qs, u"U11AAA"_qs), loopTitle(u"12"_qs, u"U12BBB"_qs)})
        EXPECT_TRUE(cupsJobsTitled(kDoomed, title).empty()) << title.toStdString();
    for (const auto& [id, reference] :
         {std::pair{u"11"_qs, u"U11AAA"_qs}, std::pair{u"12"_qs, u"U12BBB"_qs}}) {
        const std::optional<PrintJournal::Entry> row = entry(id);
        ASSERT_TRUE(row) << id.toStdString();
        EXPECT_EQ(row->state, PrintJournal::JobState::Unresolved) << id.toStdString();
        EXPECT_TRUE(row->needsPerson());
        EXPECT_EQ(noticesStartingWith(u"Booking %1 (job %2) needs a person: whether it printed "
                                      u"is unknown ("_qs.arg(reference, id)),
                  1)
            << noticeTexts().join(u'\n').toStdString();
    }
    EXPECT_TRUE(noticeTexts().last().endsWith(
        u"It stays queued at the service and is not printed again by itself. Check whether its "
        u"ticket came out, then choose It printed or Print again on Print History."_qs))
        << noticeTexts().last().toStdString();

    // "It printed": cleared at the next poll, confirmed by the poll after; nothing printed.
    const Reprint::Outcome marked = loop->markPrinted(u"U11AAA"_qs);
    EXPECT_EQ(marked.result, Reprint::Result::Printed) << marked.text.toStdString();
    tick();
    EXPECT_EQ(clearings(), QStringList{u"11"_qs});
    EXPECT_EQ(queuedJobs(), QStringList{u"12"_qs});
    tick();
    EXPECT_EQ(
        logLinesEqual(u"clear from server print queue: confirmed (jobs 11 no longer queued)"_qs),
        1);
    EXPECT_TRUE(printedOn(kDoomed, 0).isEmpty());

    // "Print again": one ticket comes out on the queue, under the booking's own title, and the
    // booking is cleared once it printed.
    const Reprint::Outcome again = reprintNow(u"U12BBB"_qs);
    ASSERT_EQ(again.result, Reprint::Result::Printed) << again.text.toStdString();
    const QStringList printed = printedOn(kDoomed, 1);
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(cups().jobInfo(printed[0]).value(u"title"_qs), loopTitle(u"12"_qs, u"U12BBB"_qs));
    EXPECT_EQ(readPrintedDocument(printed[0]).at(0).codes, QStringList{u"QR-Code:U12BBB/1"_qs});
    tickWhenPrinted(kDoomed);
    tick();
    EXPECT_EQ(clearings(), (QStringList{u"11"_qs, u"12"_qs}));
    EXPECT_TRUE(queuedJobs().isEmpty());
    EXPECT_EQ(
        logLinesEqual(u"clear from server print queue: confirmed (jobs 12 no longer queued)"_qs),
        1);
    EXPECT_EQ(printedOn(kDoomed, 1).size(), 1);
    EXPECT_EQ(entry(u"12"_qs)->state, PrintJournal::JobState::Completed);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, JobsCupsForgot,
    ::testing::Values(VanishCase{"PurgedWithTheirHistory", Vanish::PurgedWithTheirHistory},
                      VanishCase{"QueueDeletedAndAdded", Vanish::QueueDeletedAndAdded}),
    [](const auto& info) { return std::string(info.param.name); });

// What a crash leaves: the journal says the job was about to go to CUPS, and CUPS does not list
// it. That proves it never arrived only where this CUPS is known to keep ended jobs.
struct CrashCase
{
    const char* name;
    bool historyLearnt; // a job followed to completion before was seen listed as completed
};

class AJobACrashCutOff : public NeedsPersonTest, public ::testing::WithParamInterface<CrashCase>
{
};

TEST_P(AJobACrashCutOff, IsSentOnlyWhereCupsIsKnownToKeepItsHistory)
{
    const CrashCase& c = GetParam();
    if (c.historyLearnt) {
        queueJobs({job(u"20"_qs, u"C20AAA/1"_qs)});
        startCore();
        tick();
        tickWhenPrinted(kQueue);
        ASSERT_TRUE(queuedJobs().isEmpty());
        stop();
        sandbox().clearRequests();
    }
    EXPECT_EQ(PrintJournal(PrintJournal::defaultPath()).cupsKeepsHistory(), c.historyLearnt);
    // Each case a booking of its own: the cases share one cupsd, and a job of the same title
    // made within the same second would count as the one the crash cut off.
    const QString id = c.historyLearnt ? u"21"_qs : u"22"_qs;
    const QString reference = u"C%1AAA"_qs.arg(id);
    const QString title = loopTitle(id, reference);
    PrintJournal(PrintJournal::defaultPath())
        .recordIntent(PrintJournal::printerKey(kPrinterId), id, reference, title, kQueue,
                      QDateTime::currentDateTime(), job(id, reference + u"/1"_qs));
    queueJobs({job(id, reference + u"/1"_qs)});

    startCore();
    tick();
    if (c.historyLearnt) {
        // Never sent: it prints now, once, and is cleared.
        tickWhenPrinted(kQueue);
        EXPECT_EQ(cupsJobsTitled(kQueue, title).size(), 1u);
        EXPECT_EQ(clearings(), QStringList{id});
        EXPECT_TRUE(queuedJobs().isEmpty());
        EXPECT_TRUE(noticeTexts().isEmpty()) << noticeTexts().join(u'\n').toStdString();
        return;
    }
    // It may have printed and gone: a person decides.
    tick();
    EXPECT_TRUE(cupsJobsTitled(kQueue, title).empty());
    EXPECT_TRUE(printedOn(kQueue, 0).isEmpty());
    EXPECT_TRUE(clearings().isEmpty());
    EXPECT_EQ(queuedJobs(), QStringList{id});
    EXPECT_EQ(entry(id)->state, PrintJournal::JobState::Unresolved);
    EXPECT_EQ(noticesStartingWith(u"Booking %1 (job %2) needs a person: whether it printed is "
                                  u"unknown ("_qs.arg(reference, id)),
              1)
        << noticeTexts().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(History, AJobACrashCutOff,
                         ::testing::Values(CrashCase{"WhereCupsKeepsItsHistory", true},
                                           CrashCase{"WhereThatIsNotKnown", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NeedsPersonTest, ABookingThePrinterGaveUpOnWaitsForAPersonForWeeksAndPrintsFromTheLatestPoll)
{
    setDevice(kFlaky, false);
    writeSettings(kFlaky);
    queueJobs({job(u"95"_qs, u"P95AAA/1"_qs)});
    startCore();
    tick();
    // Three attempts, each aborted at the printer; then it belongs to a person.
    for (int poll = 0; poll < 8 && !(entry(u"95"_qs) && entry(u"95"_qs)->needsPerson()); ++poll)
        tickWhenPrinted(kFlaky);
    ASSERT_TRUE(entry(u"95"_qs) && entry(u"95"_qs)->needsPerson());
    tick();
    const QString title = loopTitle(u"95"_qs, u"P95AAA"_qs);
    EXPECT_EQ(cupsJobsTitled(kFlaky, title).size(), 3u);
    EXPECT_EQ(noticesStartingWith(u"Booking P95AAA (job 95) needs a person: it failed at the "
                                  u"printer 3 times ("_qs),
              1)
        << noticeTexts().join(u'\n').toStdString();

    // Weeks later the service still returns it, now with the show moved; the journal keeps its
    // row and the latest poll's data through every prune, and the loop leaves it alone.
    const QDateTime later = QDateTime::currentDateTime().addDays(45);
    FixedClock clock(later);
    Clock::setCurrent(&clock);
    sandbox().clearJobs({u"95"_qs});
    queueJobs({job(u"95"_qs, u"P95AAA/1"_qs, u"Show 95 moved to Sunday"_qs)});
    EXPECT_EQ(clearings(), QStringList{u"95"_qs}); // the stand-in's own, to change the booking
    sandbox().clearRequests();
    tick();
    {
        PrintJournal pruning(PrintJournal::defaultPath());
        pruning.prune(later);
        pruning.pruneJobData(later, PrintJournal::keepJobDataDays());
    }
    const std::optional<PrintJournal::Entry> kept = entry(u"95"_qs);
    ASSERT_TRUE(kept) << "the row of a booking the service still returns was pruned";
    EXPECT_TRUE(kept->needsPerson());
    EXPECT_TRUE(kept->hasJobData);
    EXPECT_TRUE(clearings().isEmpty());
    EXPECT_EQ(queuedJobs(), QStringList{u"95"_qs});
    EXPECT_EQ(cupsJobsTitled(kFlaky, title).size(), 3u);

    // The printer mended, "Print again" prints the data of the latest poll; once it printed,
    // the booking is cleared and confirmed.
    setDevice(kFlaky, true);
    const Reprint::Outcome again = reprintNow(u"P95AAA"_qs);
    ASSERT_EQ(again.result, Reprint::Result::Printed) << again.text.toStdString();
    const QStringList printed = printedOn(kFlaky, 1);
    ASSERT_EQ(printed.size(), 1);
    const std::vector<PrintedPage> pages = readPrintedDocument(printed[0]);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].text.contains(u"Show 95 moved to Sunday"_qs))
        << pages[0].text.toStdString();
    tickWhenPrinted(kFlaky);
    tick();
    EXPECT_EQ(clearings(), QStringList{u"95"_qs});
    EXPECT_TRUE(queuedJobs().isEmpty());
    EXPECT_EQ(
        logLinesEqual(u"clear from server print queue: confirmed (jobs 95 no longer queued)"_qs),
        1);
    EXPECT_EQ(cupsJobsTitled(kFlaky, title).size(), 4u);
    EXPECT_EQ(printedOn(kFlaky, 1).size(), 1);
}

TEST_F(NeedsPersonTest, AReprintWhileTheLoopsJobWaitsAtThePrinterIsRefusedWithTheReason)
{
    holdNewJobs(kQueue, true);
    queueJobs({job(u"99"_qs, u"W99AAA/1"_qs)});
    startCore();
    tick();
    const QString title = loopTitle(u"99"_qs, u"W99AAA"_qs);
    const int held = heldJob(kQueue, title);
    ASSERT_GT(held, 0);

    const Reprint::Outcome refused = reprintNow(u"W99AAA"_qs);
    EXPECT_EQ(refused.result, Reprint::Result::Refused);
    EXPECT_EQ(refused.text,
              u"booking W99AAA is not printed again: it is still at the printer (CUPS job %1 on "
              u"capture). Wait until it has printed, or cancel it in the print queue and try "
              u"again."_qs.arg(held));
    EXPECT_EQ(cupsJobsTitled(kQueue, title).size(), 1u);
    EXPECT_TRUE(PrintJournal(PrintJournal::defaultPath())
                    .reprints(PrintJournal::printerKey(kPrinterId), u"99"_qs)
                    .empty());

    // Released, the one job prints and is cleared once.
    releaseCupsJob(held);
    tickWhenPrinted(kQueue);
    tick();
    EXPECT_EQ(printedOn(kQueue, 1).size(), 1);
    EXPECT_EQ(clearings(), QStringList{u"99"_qs});
    EXPECT_TRUE(queuedJobs().isEmpty());
    EXPECT_EQ(cupsJobsTitled(kQueue, title).size(), 1u);
}

TEST_F(NeedsPersonTest, PrintAgainAfterAnAbortedAttemptTakesTheBookingOverAndOneTicketComesOut)
{
    setDevice(kFlaky, false);
    writeSettings(kFlaky);
    queueJobs({job(u"98"_qs, u"R98AAA/1"_qs)});
    startCore();
    tick();
    // The printer aborts the first attempt; the loop would try it again at its next poll.
    ASSERT_TRUE(followUntil(u"98"_qs, [](const PrintJournal::Entry& row) {
        return row.state == PrintJournal::JobState::Failed;
    }));
    EXPECT_EQ(entry(u"98"_qs)->failures, 1);

    // The device mended, staff print it again at once: the loop stops trying it.
    setDevice(kFlaky, true);
    const Reprint::Outcome again = reprintNow(u"R98AAA"_qs);
    ASSERT_EQ(again.result, Reprint::Result::Printed) << again.text.toStdString();
    EXPECT_TRUE(again.text.startsWith(u"booking R98AAA printed again by hand; it is cleared at the "
                                      u"service once it has printed (CUPS job "_qs))
        << again.text.toStdString();
    for (int poll = 0; poll < 3; ++poll)
        tickWhenPrinted(kFlaky);

    // Every job has ended by now: what came out is all that comes out.
    const QStringList printed = printedOn(kFlaky, 1);
    ASSERT_EQ(printed.size(), 1) << "one booking, " << printed.size() << " tickets";
    const QString title = loopTitle(u"98"_qs, u"R98AAA"_qs);
    EXPECT_EQ(cups().jobInfo(printed[0]).value(u"title"_qs), title);
    const std::vector<CupsQueue::Job> attempts = cupsJobsTitled(kFlaky, title);
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].stage, CupsQueue::Job::Stage::Aborted);
    EXPECT_EQ(attempts[1].stage, CupsQueue::Job::Stage::Completed);
    EXPECT_EQ(clearings(), QStringList{u"98"_qs});
    EXPECT_TRUE(queuedJobs().isEmpty());
    EXPECT_EQ(entry(u"98"_qs)->state, PrintJournal::JobState::Completed);
}

TEST_F(NeedsPersonTest,
       ABookingOfAnOldPrinterIdPrintedWhileTheProgramWasStoppedIsClearedUnderThatId)
{
    // The account's second printer ID, for this computer linked anew.
    sandbox().request("POST", u"/_sandbox/printer"_qs,
                      QStringLiteral(R"({"printerGUID":"%1","link":{"linked":"1","desc":"Bar",
            "account":"Test Theatre"},"templates":[{"promoterTicketTemplateDesc":"Standard",
            "promoterTicketTemplateFilename":"standard.fr3"}],"jobs":[]})")
                          .arg(kOtherPrinterId)
                          .toUtf8());
    holdNewJobs(kQueue, true);
    queueJobs({job(u"96"_qs, u"O96AAA/1"_qs)});
    startCore();
    tick();
    const QString title = loopTitle(u"96"_qs, u"O96AAA"_qs);
    const int held = heldJob(kQueue, title);
    ASSERT_GT(held, 0);

    // Linked to the new ID while the old ID's booking waits at the printer: nothing is
    // cleared yet, and the old ID is written down.
    core->settings().apply([](ProgramSettings& setting) { setting.printerGUID = kOtherPrinterId; });
    waitForTick(*core);
    EXPECT_TRUE(clearings().isEmpty());
    EXPECT_EQ(previousPrinterIds(), QStringList{kPrinterId});
    stop();

    // The printer prints it while the program is not running.
    holdNewJobs(kQueue, false);
    releaseCupsJob(held);
    ASSERT_TRUE(CupsSandbox::awaitAllJobsEnded(kQueue));
    ASSERT_EQ(printedOn(kQueue, 1).size(), 1);

    // Started again with the new ID: the booking is cleared under the old one, confirmed, and
    // the old ID is done with. It printed once.
    startCore();
    for (int poll = 0; poll < 3; ++poll)
        tick();
    EXPECT_EQ(clearings(), QStringList{u"96"_qs});
    EXPECT_TRUE(queuedJobs(kPrinterId).isEmpty());
    EXPECT_EQ(
        logLinesEqual(u"clear from server print queue: confirmed (jobs 96 no longer queued)"_qs),
        1);
    const std::optional<PrintJournal::Entry> row = entry(u"96"_qs);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, PrintJournal::JobState::Completed);
    EXPECT_TRUE(row->clearedAt.isValid());
    EXPECT_TRUE(previousPrinterIds().isEmpty());
    EXPECT_EQ(printedOn(kQueue, 1).size(), 1);
    EXPECT_EQ(cupsJobsTitled(kQueue, title).size(), 1u);
    const QStringList polledWith =
        sandbox().decryptedRequestsTo(u"/printServer_api_poll.php"_qs, u"printerGUID"_qs);
    EXPECT_EQ(polledWith.last(), kOtherPrinterId);
}

// What keeps a job waiting at the printer, and how it is mended.
enum class Wait
{
    HeldByCups,    // job-hold-until; released with lp -H resume
    QueueDisabled, // cupsdisable while the job waits; cupsenable
};

struct WaitCase
{
    const char* name;
    Wait why;
};

class JobsWaitingAtThePrinter : public NeedsPersonTest,
                                public ::testing::WithParamInterface<WaitCase>
{
};

TEST_P(JobsWaitingAtThePrinter, AreShownWithTheCupsReasonAndSaidOnceUntilTheyMoveOn)
{
    const WaitCase& c = GetParam();
    holdNewJobs(kQueue, true);
    queueJobs({job(u"97"_qs, u"H97AAA/1"_qs)});
    startCore();
    tick();
    const int held = heldJob(kQueue, loopTitle(u"97"_qs, u"H97AAA"_qs));
    ASSERT_GT(held, 0);
    if (c.why == Wait::QueueDisabled) {
        runCups(u"cupsdisable"_qs, {kQueue});
        releaseCupsJob(held);
    }

    tick();
    // A held job is the state itself; a stopped queue is the printer's state, which shows
    // whether or not a booking waits. Either way one notice names the booking.
    const QString cause =
        c.why == Wait::HeldByCups
            ? u"CUPS holds CUPS job %1 on capture (job-hold-until-specified)"_qs.arg(held)
            : u"The ticket printer capture is stopped"_qs;
    const QString waiting = u"Booking H97AAA waits at the printer: "_qs + cause;
    const QString shown = printerProblem();
    EXPECT_EQ(shown, c.why == Wait::HeldByCups ? waiting : cause);
    EXPECT_EQ(noticeTexts(), QStringList{waiting + u". Check the printer and its queue."_qs});

    // Said once while it lasts; nothing is cleared or printed meanwhile.
    tick();
    EXPECT_EQ(noticeTexts().size(), 1);
    EXPECT_EQ(printerProblem(), shown);
    EXPECT_TRUE(clearings().isEmpty());
    EXPECT_TRUE(printedOn(kQueue, 0).isEmpty());

    if (c.why == Wait::HeldByCups)
        releaseCupsJob(held);
    else
        runCups(u"cupsenable"_qs, {kQueue});
    tickWhenPrinted(kQueue);
    EXPECT_TRUE(printerProblem().isEmpty()) << printerProblem().toStdString();
    EXPECT_EQ(
        logLinesEqual(u"polling server print queue: the jobs at the printer move on again"_qs), 1);
    tick();
    EXPECT_EQ(printedOn(kQueue, 1).size(), 1);
    EXPECT_EQ(clearings(), QStringList{u"97"_qs});
    EXPECT_EQ(noticeTexts().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Causes, JobsWaitingAtThePrinter,
                         ::testing::Values(WaitCase{"HeldByCups", Wait::HeldByCups},
                                           WaitCase{"QueueDisabled", Wait::QueueDisabled}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    return PrintLoopSuite::runTests(argc, argv, TestApplication::Widgets, kQueues);
}
