/*
 * A GoogleTest suite for PrintQueuePoll, the cycle that polls the service's print queue, prints
 * each job once, records it in a PrintJournal and asks the service to clear it. Each test scripts
 * the service's replies through ScriptedTransport and replaces printing, CUPS, notices and pauses
 * with lambdas that record into fixture fields. It then checks the requests sent, the log lines,
 * the notices and the journal's state. tick() builds a PrintQueuePoll only when none exists and
 * keeps it between ticks, so what it holds in memory lasts until restart() or SetUp() drops it
 * along with the journal. PollFollow adds a CUPS queue whose jobs the test ends by hand, and
 * PollJournalFaults damages the journal's SQLite file to see how faults stop printing.
 */
#include "core/PrintQueuePoll.h"

#include "FixedClock.h"
#include "RecordingScreen.h"
#include "ScriptedTransport.h"
#include "TestDataFolder.h"
#include "app/Cipher.h"
#include "app/JsonValue.h"
#include "app/LinkState.h"
#include "app/PrintServerError.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "core/TemplateCatalogue.h"
#include "report/ReportError.h"
#include "service/LinkStatus.h"
#include "service/ServiceClient.h"
#include "tickets/JobTables.h"
#include "tickets/PrintBusy.h"
#include "tickets/PrintJournal.h"
#include "tickets/PrinterList.h"
#include "tickets/ReplyLoader.h"
#include "tickets/TicketsError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

// Service endpoints. Tests queue answers for each path on the transport and count the recorded
// requests per path to see what a cycle sent.
const QString kPoll = QStringLiteral("/printServer_api_poll.php");
const QString kClear = QStringLiteral("/printServer_api_expunge.php");
const QString kLink = QStringLiteral("/printServer_api_link.php");
const QString kTemplates = QStringLiteral("/printServer_api_template.php");
// The first log line of every cycle that polls. The print server id appears whole, while the
// printer id PRN-0042 shows only its last three characters behind five asterisks.
const QString kMaskedPolling =
    QStringLiteral("polling server print queue: polling (print server id: 4C50-4F43, printer id: "
                   "*****042)");
// Two jobs whose ids are written differently, one as a JSON string and one as a JSON number. Both
// print and are cleared as the list "12,15", so the poll must accept either form.
const QByteArray kTwoJobs = R"({"job":[
    {"job_id":"12","ticket":[{"transactionETicketRef":"A12BCD/1"}],
     "priceCategoryShowPrice":"1","priceCategoryDoLineBreak":"0"},
    {"job_id":15}]})";

// Records each stop and start in order. A polling cycle is expected to stop the timer first and
// start it once at the end, and to leave it untouched when the cycle skips polling.
class RecordingTimer final : public PollTimer
{
public:
    void stop() override { events.append(u"stop"_qs); }
    void start() override { events.append(u"start"_qs); }
    QStringList events;
};

// A shared fixture: one ServiceClient over a scripted transport, the LinkStatus and
// TemplateCatalogue built on it, and a recording lambda for every collaborator. The fields
// declared after m_poll capture what the collaborators saw. Tests set toCups, printFails,
// printerProblem, cupsError and removedQueues to steer how they behave.
class PollTest : public ::testing::Test
{
protected:
    // Brings the global settings and link state to a known profile: both ids set, a printer and a
    // template chosen, polling all day, online and linked. Some tests call it again to start a
    // second pass, so it must reset everything the first pass relied on.
    void SetUp() override
    {
        createDataFolders();
        clearLog();
        ProgramSettings& s = appSetting();
        // Every setting goes back to its default first, so a value changed by an earlier test, or
        // by the first pass of a looped test, does not carry over.
        s = ProgramSettings{};
        appLinkState() = LinkState{};
        s.urlAPI = u"service.test"_qs;
        s.urlCDN = u"content.test"_qs;
        s.identifierKey = kDefaultIdentifierKey;
        s.printServerGUID = u"4C50-4F43"_qs;
        s.printerGUID = u"PRN-0042"_qs;
        s.printer = u"PDF file"_qs;
        s.templateFile = u"standard.fr3"_qs;
        // With pollAlways on, the daily window is ignored. PollWindow turns it off to test the
        // window itself.
        s.pollAlways = true;
        s.pollFrom = QTime(0, 0);
        s.pollTo = QTime(23, 59);
        appLinkState().internetConnection = true;
        appLinkState().printerLinked = true;
        // The poll reads time from the fixture's FixedClock, so tests can move time forward and
        // the print times that get logged are predictable.
        Clock::setCurrent(&clock);
        // The poll is dropped before the journal because its JournalAccess dereferences the
        // journal pointer and must never run after that pointer is reset.
        m_poll.reset();
        journal.reset();
        // Removes the journal folder so each test opens an empty journal file at the default path.
        QDir(dataFolder() + u"/Journal"_qs).removeRecursively();
        journal = std::make_unique<PrintJournal>(PrintJournal::defaultPath());
    }
    void TearDown() override
    {
        m_poll.reset();
        journal.reset();
        // Detaches the FixedClock before the fixture that owns it is destroyed.
        Clock::setCurrent(nullptr);
    }

    // The program after a crash or a restart: a new cycle object and the journal opened anew.
    void restart()
    {
        // Dropping the poll discards whatever it held only in memory. Reopening the journal from
        // the same path keeps only what was written to the file, and the crash tests rely on
        // exactly that.
        m_poll.reset();
        journal.reset();
        journal = std::make_unique<PrintJournal>(PrintJournal::defaultPath());
    }

    // The key under which the journal files this printer's jobs, taken from the printer id in the
    // settings.
    QString printerKey() const { return PrintJournal::printerKey(appSetting().printerGUID); }
    // Gives the poll a way to reach the journal at each use instead of a fixed reference. Because
    // the lambda reads the current pointer through this, restart() can swap the journal between
    // ticks.
    PrintQueuePoll::JournalAccess journalAccess()
    {
        return [this]() -> PrintJournal& { return *journal; };
    }

    // Builds the set of collaborators the poll calls out to. With configurationMode set, printJob
    // stays empty and the tests expect such a poll to leave jobs queued.
    PrintQueuePoll::Collaborators collaborators(bool configurationMode = false)
    {
        PrintQueuePoll::Collaborators with;
        // Poll and clear requests go through the real ServiceClient and LinkStatus, so the
        // scripted transport decides whether they succeed.
        with.postToService = pollRequest(client, link);
        with.updateDisplay = [this](const std::function<void()>& done) {
            link.updateDisplayAsync(nullptr, done);
        };
        // Counts each refresh and starts the real catalogue refresh, then reports done at once so
        // the cycle continues within the same call.
        with.refreshTemplateList = [this](const std::function<void()>& done) {
            ++templateRefreshes;
            catalogue.refreshTemplateListAsync(nullptr);
            done();
        };
        if (!configurationMode) {
            // Prints through the real reply loader. The job is loaded into the shared job tables,
            // its id and chosen template are read back, and a job whose id is in printFails is
            // refused by throwing ReportError. beforeSubmit runs before the job is counted as
            // printed, so if it throws, the job never reaches printed.
            with.printJob = [this](const JsonValue& job, qsizetype position,
                                   const PrintQueuePoll::BeforeSubmit& beforeSubmit) {
                const JobTablesUse use(tables);
                ReplyLoader::loadJob(job, position, ReplySettings::from(appSetting()), tables);
                const QString id = tables.cdsJob.text(u"job_id"_qs);
                templates.append(tables.cdsJob.text(u"ticketTemplate"_qs));
                if (printFails.contains(id))
                    throw ReportError(u"The printer refused the job"_qs);
                // The title holds the job id followed by a space, for example "printServer job 12
                // REF12". cupsJobOf and the crash tests find a booking's CUPS job by this prefix.
                const QString title = u"printServer job "_qs + id + u" REF"_qs + id;
                if (beforeSubmit)
                    beforeSubmit(id, u"REF"_qs + id, title);
                printed.append(id);
                // Without a CUPS queue the Printed result has no CUPS id and no queue. The tests
                // expect such a job to be cleared in the same cycle, while a CUPS job waits until
                // it ends.
                if (!toCups)
                    return PrintQueuePoll::Printed{u"REF"_qs + id, u"CUPS job "_qs + id, 0, {}, {}};
                // A CUPS queue: the job waits there until the test says how it ended.
                CupsQueue::Job taken;
                // CUPS ids start at 101 because lastCupsJob begins at 100. The log line expected
                // for job 12 therefore names CUPS job 101.
                taken.id = ++lastCupsJob;
                taken.queue = u"capture"_qs;
                taken.title = title;
                // The creation time is the fixed clock's time in seconds. The crash tests compare
                // it with the time of the intent to tell an earlier job from this one.
                taken.createdAt = clock.time.toSecsSinceEpoch();
                taken.documents = 1;
                cups.push_back(taken);
                return PrintQueuePoll::Printed{u"REF"_qs + id,
                                               u"CUPS job %1 on capture"_qs.arg(taken.id),
                                               taken.id,
                                               u"capture"_qs,
                                               {}};
            };
        }
        // Returns CUPS' job list for one queue, or for every queue when the name is empty. If
        // cupsError is set, the list carries that error and no jobs. A queue listed in
        // removedQueues is reported as missing rather than empty.
        with.printerJobs = [this](const QString& queue) {
            CupsQueue::JobList list;
            list.error = cupsError;
            if (cupsError.isEmpty() && !queue.isEmpty() && removedQueues.contains(queue)) {
                list.queueMissing = true;
                return list;
            }
            for (const CupsQueue::Job& job : cups) {
                if (cupsError.isEmpty() && (queue.isEmpty() || job.queue == queue))
                    list.jobs.push_back(job);
            }
            return list;
        };
        // Records every cancel request, then marks the first matching job that has not ended as
        // cancelled by the user. Cancelling a job that has ended, or one that is unknown, returns
        // false and changes nothing.
        with.cancelPrinterJob = [this](int id, QString*) {
            cancelled.append(id);
            for (CupsQueue::Job& job : cups) {
                if (job.id == id && !job.ended()) {
                    job.stage = CupsQueue::Job::Stage::Cancelled;
                    job.reasons = u"job-canceled-by-user"_qs;
                    return true;
                }
            }
            return false;
        };
        // The printer's state as the poll asks for it. An empty string means the printer is ready.
        with.printerProblem = [this](const QString&) { return printerProblem; };
        with.notify = [this](const QString& text) { notices.append(text); };
        with.showPrinterState = [this](const QString& problem) { shownStates.append(problem); };
        // Records the length of each pause and continues at once, so the clearing's retries run
        // within the same call. ClearingAttemptsWaitOnATimerWhileTheEventLoopGoesOn empties this
        // collaborator to use the poll's own timer.
        with.pause = [this](std::chrono::milliseconds pause, const std::function<void()>& then) {
            pauses.append(pause.count());
            then();
        };
        return with;
    }

    // Runs one tick the way the window does: through the general error handler. The cycle
    // object lives on between ticks, as it does in the program.
    bool tick(bool configurationMode = false)
    {
        // The poll is built on the first tick only, so configurationMode matters only when no poll
        // exists yet. In that mode the poll also gets no journal access.
        if (!m_poll)
            m_poll = std::make_unique<PrintQueuePoll>(
                timer, busy, configurationMode ? PrintQueuePoll::JournalAccess() : journalAccess(),
                collaborators(configurationMode));
        // An exception that escapes the cycle is kept in errors and the tick returns false. Most
        // tests assert true, so a thrown error fails them.
        try {
            m_poll->pollPrintQueue();
            return true;
        } catch (const std::exception& e) {
            errors.append(QString::fromUtf8(e.what()));
            return false;
        }
    }

    // Each clearing request carries its job list in an encrypted job_id field. Decrypting it gives
    // text such as "12,15", one entry per request sent.
    QStringList clearedJobLists() const
    {
        QStringList lists;
        for (const RecordedRequest& r : transport.requestsTo(kClear))
            lists.append(decryptIdentifier(r.field(u"job_id"_qs)));
        return lists;
    }

    FixedClock clock;
    ScriptedTransport transport;
    ServiceClient client{transport};
    RecordingScreen screen;
    LinkStatus link{client, screen};
    TemplateCatalogue catalogue{client, link, screen};
    RecordingTimer timer;
    PrintBusy busy;
    JobTables tables;
    std::unique_ptr<PrintJournal> journal;
    std::unique_ptr<PrintQueuePoll> m_poll;
    // The last CUPS job of a booking.
    CupsQueue::Job& cupsJobOf(const QString& jobId)
    {
        // Searches from the newest entry, so after a reprint it finds the latest attempt. The
        // trailing space in the prefix stops job 1 from matching job 12.
        for (auto job = cups.rbegin(); job != cups.rend(); ++job) {
            if (job->title.startsWith(u"printServer job "_qs + jobId + u' '))
                return *job;
        }
        // Throws rather than returning a placeholder, so a test that expects a CUPS job for a
        // booking that never reached CUPS fails at that point.
        throw std::logic_error("no CUPS job for that booking");
    }

    QStringList printed;
    QStringList templates;
    bool toCups = false; // the printer is a CUPS queue whose jobs the test ends
    std::vector<CupsQueue::Job> cups;
    int lastCupsJob = 100;
    QString cupsError;
    QStringList removedQueues; // queues CUPS no longer knows
    QList<int> cancelled;
    QStringList printFails; // job ids the printer refuses
    QString printerProblem;
    QStringList notices;
    QStringList shownStates;
    int templateRefreshes = 0;
    // Pause lengths in milliseconds, in the order they were requested.
    QList<qint64> pauses;
    QStringList errors;
};

TEST_F(PollTest, PollsWithBothIdentifiersPrintsAndClearsTheJobList)
{
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());

    // The poll names the print server and the printer by their encrypted ids, in that order and
    // with no other field.
    const QList<RecordedRequest> polls = transport.requestsTo(kPoll);
    ASSERT_EQ(polls.size(), 1);
    ASSERT_EQ(polls[0].fields.size(), 2u);
    EXPECT_EQ(polls[0].fields[0].name, u"printServerGUID"_qs);
    EXPECT_EQ(polls[0].fields[0].value, encryptIdentifier(u"4C50-4F43"_qs));
    EXPECT_EQ(polls[0].fields[1].name, u"printerGUID"_qs);
    EXPECT_EQ(polls[0].fields[1].value, encryptIdentifier(u"PRN-0042"_qs));

    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    // Both printed jobs go into one clearing request, in the order of the reply.
    EXPECT_EQ(clearedJobLists(), QStringList{u"12,15"_qs});
    EXPECT_EQ(transport.requestsTo(kClear)[0].field(u"job_id"_qs), encryptIdentifier(u"12,15"_qs));
    EXPECT_EQ(logMessages(),
              (QStringList{kMaskedPolling, u"polling server print queue: print jobs available"_qs,
                           u"clear from server print queue: requesting"_qs,
                           u"clear from server print queue: complete"_qs}));
    // The timer stays stopped for the whole cycle and is started once at its end. Afterwards the
    // job tables are closed and the busy flag is released.
    EXPECT_EQ(timer.events, (QStringList{u"stop"_qs, u"start"_qs}));
    EXPECT_FALSE(tables.isOpen());
    EXPECT_FALSE(busy.isBusy());
}

// One poll reply, with the log lines and clearings it must produce. None of these replies may
// print anything.
struct ReplyCase
{
    const char* name;
    QByteArray reply;
    QStringList lines; // after the polling line
    QStringList cleared;
};

class PollReplies : public PollTest, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P(PollReplies, EndTheCycleAsTheReplyChecksSay)
{
    const ReplyCase& c = GetParam();
    transport.answer(kPoll, c.reply);
    ASSERT_TRUE(tick());
    // Lines whose cause the reader words are compared up to the cause.
    const QStringList log = logMessages();
    const QStringList expected = QStringList{kMaskedPolling} + c.lines;
    ASSERT_EQ(log.size(), expected.size()) << log.join(u'|').toStdString();
    // startsWith lets a case give only the fixed start of a line whose cause text comes from the
    // JSON reader, such as "reply not understood (".
    for (qsizetype i = 0; i < log.size(); ++i)
        EXPECT_TRUE(log[i].startsWith(expected[i])) << log[i].toStdString();
    EXPECT_EQ(clearedJobLists(), c.cleared);
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_EQ(timer.events, (QStringList{u"stop"_qs, u"start"_qs}));
    EXPECT_FALSE(tables.isOpen());
}

const QString kNoJobs = u"polling server print queue: no print jobs"_qs;
const QStringList kClearing = {u"clear from server print queue: requesting"_qs,
                               u"clear from server print queue: complete"_qs};

// An empty reply logs nothing more. A reply that does not begin with '{' counts as no print jobs
// even when valid jobs follow; examples are an HTML page, or a space or line break before the
// brace. Both {} and the compact {"job":[]} log no print jobs, while {"job": []} with a space is
// parsed and logs nothing. Invalid JSON, or a reply without a job array, is not understood.
INSTANTIATE_TEST_SUITE_P(
    Replies, PollReplies,
    ::testing::Values(
        ReplyCase{"Empty", "", {}, {}}, ReplyCase{"EmptyObject", "{}", {kNoJobs}, {}},
        ReplyCase{"EmptyJobArray", R"({"job":[]})", {kNoJobs}, {}},
        ReplyCase{"EmptyJobArrayWithSpaceIsParsed", R"({"job": []})", {}, {}},
        ReplyCase{"ErrorPage", "<html>Service unavailable</html>", {kNoJobs}, {}},
        ReplyCase{"SpaceBeforeTheBrace", R"( {"job":[{"job_id":"3"}]})", {kNoJobs}, {}},
        ReplyCase{"LineBreakBeforeTheBrace", "\n{\"job\":[{\"job_id\":\"3\"}]}", {kNoJobs}, {}},
        ReplyCase{"NotJson",
                  "{job: [1]}",
                  {u"polling server print queue: reply not understood ("_qs},
                  {}},
        ReplyCase{"NoJobArray",
                  R"({"jobs":[{"job_id":"3"}]})",
                  {u"polling server print queue: reply not understood ("_qs},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the same check twice, once with no printer and once with no template. SetUp is called again
// at the start of each pass, and the recorded requests and notices are emptied by hand because
// SetUp does not touch them.
TEST_F(PollTest, NoPrinterOrNoTemplateLeavesTheJobsQueued)
{
    for (const bool noPrinter : {true, false}) {
        SCOPED_TRACE(noPrinter ? "no printer" : "no template");
        SetUp();
        transport.requests.clear();
        notices.clear();
        (noPrinter ? appSetting().printer : appSetting().templateFile).clear();
        transport.answer(kPoll, kTwoJobs);
        transport.answer(kPoll, kTwoJobs);
        ASSERT_TRUE(tick());
        ASSERT_TRUE(tick());
        EXPECT_TRUE(printed.isEmpty());
        // Said once while it lasts, not at every poll.
        EXPECT_EQ(logMessages(),
                  (QStringList{kMaskedPolling,
                               u"polling server print queue: no ticket printer and/or ticket "
                               u"template selected"_qs,
                               kMaskedPolling}));
        // One notice covers both polls, matching the single log line.
        EXPECT_EQ(notices.size(), 1);
        EXPECT_TRUE(clearedJobLists().isEmpty());
    }
}

TEST_F(PollTest, OneFailingJobIsLoggedOnceAndDoesNotHoldTheOthersBack)
{
    // Four jobs. Job 1x has an id that is not a whole number and is skipped before printing, and
    // 14 is refused by the printer. Only 12 and 15 print and are cleared.
    const QByteArray reply = R"({"job":[
        {"job_id":"12"},{"job_id":"1x"},{"job_id":"14"},{"job_id":"15"}]})";
    printFails = {u"14"_qs};
    transport.answer(kPoll, reply);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists(), QStringList{u"12,15"_qs});
    const QStringList firstLog = logMessages();
    EXPECT_TRUE(firstLog.contains(
        u"polling server print queue: job 1x skipped (its job_id is not a whole number)"_qs));
    EXPECT_TRUE(firstLog.contains(
        u"polling server print queue: job 14 not printed (The printer refused the job)"_qs));
    EXPECT_EQ(firstLog.last(), u"clear from server print queue: complete"_qs);
    // One notice each for the two jobs that could not print.
    EXPECT_EQ(notices.size(), 2);
    EXPECT_EQ(timer.events, (QStringList{u"stop"_qs, u"start"_qs}));
    EXPECT_FALSE(tables.isOpen());
    EXPECT_FALSE(busy.isBusy());

    // The two stay queued; the same causes are not logged or shown again.
    clearLog();
    transport.answer(kPoll, R"({"job":[{"job_id":"1x"},{"job_id":"14"}]})");
    ASSERT_TRUE(tick());
    // A reply without 12 and 15 confirms their clearing, which is logged before the poll reports
    // the jobs it still has. No clearing is sent for the two that stay.
    EXPECT_EQ(logMessages(),
              (QStringList{kMaskedPolling,
                           u"clear from server print queue: confirmed (jobs 12,15 no longer "
                           u"queued)"_qs,
                           u"polling server print queue: print jobs available"_qs}));
    EXPECT_EQ(notices.size(), 2);
    // Still only the first clearing request.
    EXPECT_EQ(clearedJobLists().size(), 1);

    // The printer takes job 14 now: it prints and only it is cleared.
    printFails.clear();
    transport.answer(kPoll, R"({"job":[{"job_id":"1x"},{"job_id":"14"}]})");
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs, u"14"_qs}));
    // The new clearing names 14 alone, because 12 and 15 were already confirmed.
    EXPECT_EQ(clearedJobLists().last(), u"14"_qs);
}

// A reply with jobs that lack a usable id, the jobs that still print, the expected clearing list,
// and the log line that names the skipped job.
struct JobIdCase
{
    const char* name;
    QByteArray reply;
    QStringList printed;
    QString cleared;
    QString logged;
};

class PollJobIds : public PollTest, public ::testing::WithParamInterface<JobIdCase>
{
};

TEST_P(PollJobIds, JobsWithoutAUsableIdAreSkippedAndNamed)
{
    const JobIdCase& c = GetParam();
    transport.answer(kPoll, c.reply);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, c.printed);
    // No clearing is sent when nothing printed.
    EXPECT_EQ(clearedJobLists(), c.printed.isEmpty() ? QStringList() : QStringList{c.cleared});
    EXPECT_TRUE(logMessages().contains(u"polling server print queue: "_qs + c.logged))
        << logMessages().join(u'|').toStdString();
}

// A job with no id is named by its 1-based place in the reply. A repeated id skips every job that
// shares it, and 5 and "5" count as the same id, so in that case nothing prints at all.
INSTANTIATE_TEST_SUITE_P(
    Replies, PollJobIds,
    ::testing::Values(JobIdCase{"Missing",
                                R"({"job":[{"ticketTemplate":"a.fr3"},{"job_id":"7"}]})",
                                {u"7"_qs},
                                u"7"_qs,
                                u"job number 1 of the reply skipped (it has no job_id)"_qs},
                      JobIdCase{"Null",
                                R"({"job":[{"job_id":null},{"job_id":"7"}]})",
                                {u"7"_qs},
                                u"7"_qs,
                                u"job number 1 of the reply skipped (it has no job_id)"_qs},
                      JobIdCase{"Repeated",
                                R"({"job":[{"job_id":"5"},{"job_id":"6"},{"job_id":"5"}]})",
                                {u"6"_qs},
                                u"6"_qs,
                                u"job 5 skipped (2 jobs of the reply share its job_id)"_qs},
                      JobIdCase{"RepeatedAsNumberAndText",
                                R"({"job":[{"job_id":5},{"job_id":"5"}]})",
                                {},
                                {},
                                u"job 5 skipped (2 jobs of the reply share its job_id)"_qs},
                      JobIdCase{"NotAnObject",
                                R"({"job":[17,{"job_id":"8"}]})",
                                {u"8"_qs},
                                u"8"_qs,
                                u"job number 1 of the reply skipped (not a JSON object)"_qs}),
    [](const auto& info) { return std::string(info.param.name); });

struct WindowCase
{
    const char* name;
    QTime now;
    QTime from;
    QTime to;
    bool polls;
};

class PollWindow : public PollTest, public ::testing::WithParamInterface<WindowCase>
{
};

TEST_P(PollWindow, PollsOnlyInsideTheDailyWindow)
{
    const WindowCase& c = GetParam();
    // Turns the all-day override off, sets this case's window and puts the clock at the case's
    // time of day.
    appSetting().pollAlways = false;
    appSetting().pollFrom = c.from;
    appSetting().pollTo = c.to;
    clock.time = QDateTime(QDate(2026, 12, 13), c.now);
    transport.answer(kPoll, "{}");
    ASSERT_TRUE(tick());
    EXPECT_EQ(transport.requestsTo(kPoll).size(), c.polls ? 1 : 0);
    // Outside the window the cycle logs sleep mode and leaves the timer alone.
    if (!c.polls) {
        EXPECT_EQ(logMessages(),
                  QStringList{u"polling server print queue: not polling (sleep mode)"_qs});
        EXPECT_TRUE(timer.events.isEmpty());
    }

    // pollAlways ignores the window.
    appSetting().pollAlways = true;
    ASSERT_TRUE(tick());
    // With the override on, the poll always goes out, so the request count grows by one in either
    // case.
    EXPECT_EQ(transport.requestsTo(kPoll).size(), c.polls ? 2 : 1);
}

// A time equal to the end polls, but any later time does not, even one millisecond later or 30
// seconds into the last minute. Midnight and the start time both poll. A window whose start comes
// after its end, such as 22:00 to 02:00, never polls at any hour.
INSTANTIATE_TEST_SUITE_P(
    Times, PollWindow,
    ::testing::Values(
        WindowCase{"LastMinuteStart", QTime(23, 59, 0, 0), QTime(0, 0), QTime(23, 59), true},
        WindowCase{"InsideTheLastMinute", QTime(23, 59, 30), QTime(0, 0), QTime(23, 59), false},
        WindowCase{"OneMillisecondLate", QTime(23, 59, 0, 1), QTime(0, 0), QTime(23, 59), false},
        WindowCase{"Midnight", QTime(0, 0, 0, 0), QTime(0, 0), QTime(23, 59), true},
        WindowCase{"BeforeTheStart", QTime(7, 59, 59, 999), QTime(8, 0), QTime(17, 0), false},
        WindowCase{"AtTheStart", QTime(8, 0), QTime(8, 0), QTime(17, 0), true},
        WindowCase{"PastMidnightNeverAtNight", QTime(23, 0), QTime(22, 0), QTime(2, 0), false},
        WindowCase{"PastMidnightNeverEarly", QTime(1, 0), QTime(22, 0), QTime(2, 0), false},
        WindowCase{"PastMidnightNeverMidday", QTime(12, 0), QTime(22, 0), QTime(2, 0), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A scripted series of clearing replies, the number of requests expected, and whether the clearing
// ends confirmed.
struct ClearCase
{
    const char* name;
    std::vector<QByteArray> replies; // "FAIL" fails the transfer, "500" answers an error page,
                                     // "CUT" breaks the reply off
    int attempts;
    bool confirmed;
};

class PollClearing : public PollTest, public ::testing::WithParamInterface<ClearCase>
{
};

TEST_P(PollClearing, RepeatsOnAnEmptyObjectWithinBoundsAndConfirmsOnlyAWholeSuccess)
{
    const ClearCase& c = GetParam();
    appSetting().internetConnectionWebPost = true; // system mode: an error page is a reply
    // Queues one scripted outcome per element on the clearing path, used one per attempt.
    for (const QByteArray& reply : c.replies) {
        if (reply == "FAIL")
            transport.fail(kClear);
        else if (reply == "500")
            transport.answerStatus(kClear, 500, "<html>Internal Server Error</html>");
        else if (reply == "CUT")
            transport.cutOff(kClear, "<html>Cle");
        else
            transport.answer(kClear, reply);
    }
    // A separate poll is built so clearPrintQueue can be called directly with its own callback.
    PrintQueuePoll poll(timer, busy, journalAccess(), collaborators());
    std::optional<bool> confirmed;
    // The trailing comma of the list is dropped, so every request sends "12,15".
    poll.clearPrintQueue(u"12,15,"_qs, [&confirmed](bool delivered) { confirmed = delivered; });
    ASSERT_TRUE(confirmed.has_value());
    EXPECT_EQ(*confirmed, c.confirmed);
    EXPECT_EQ(clearedJobLists(), QStringList(c.attempts, u"12,15"_qs));
    // A 1000 ms pause comes between attempts, so n attempts make n - 1 pauses. For example,
    // TwiceEmptyObjectThenSuccess sends 3 requests and pauses twice.
    EXPECT_EQ(pauses, QList<qint64>(c.attempts - 1, 1000));
    const QStringList log = logMessages();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), u"clear from server print queue: requesting"_qs);
    EXPECT_EQ(log.last(), c.confirmed ? u"clear from server print queue: complete"_qs
                                      : u"clear from server print queue: not confirmed (the jobs "
                                        u"are cleared again at the next poll)"_qs);
}

// An empty object {} asks for another attempt, up to kMaxClearAttempts requests. A transfer
// failure, an error status or a cut-off reply ends the clearing unconfirmed at once. The last case
// scripts twelve {} answers and expects kMaxClearAttempts requests, so it needs that limit to be
// twelve or fewer.
INSTANTIATE_TEST_SUITE_P(
    Replies, PollClearing,
    ::testing::Values(ClearCase{"Success", {"OK"}, 1, true},
                      ClearCase{"TwiceEmptyObjectThenSuccess", {"{}", "{}", "OK"}, 3, true},
                      ClearCase{"EmptyObjectThenFailure", {"{}", "FAIL"}, 2, false},
                      ClearCase{"Failure", {"FAIL"}, 1, false},
                      ClearCase{"ServerError", {"500"}, 1, false},
                      ClearCase{"CutOff", {"CUT"}, 1, false},
                      ClearCase{"AlwaysEmptyObject", std::vector<QByteArray>(12, QByteArray("{}")),
                                PrintQueuePoll::kMaxClearAttempts, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A way to spoil the clearing, and whether the run is in system mode, where an error page counts
// as a reply.
struct ClearingFault
{
    const char* name;
    bool systemMode;
    std::function<void(ScriptedTransport&)> fault;
};

class PollClearingFaults : public PollTest, public ::testing::WithParamInterface<ClearingFault>
{
};

// Whatever happens to the clearing, nothing prints twice: the next cycle clears the jobs again.
TEST_P(PollClearingFaults, LeaveThePrintedJobsToBeClearedNotPrintedAgain)
{
    const ClearingFault& c = GetParam();
    appSetting().internetConnectionWebPost = c.systemMode;
    transport.answer(kPoll, kTwoJobs);
    c.fault(transport);
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    // After the failed clearing, the journal still lists both jobs as waiting to be cleared.
    EXPECT_EQ(journal->toClear(printerKey()), (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_FALSE(logMessages().contains(u"clear from server print queue: complete"_qs));

    // The program may even be killed here; after the restart the service still has the jobs.
    restart();
    // The failed clearing may have marked the connection lost. Setting it back makes the next tick
    // poll instead of checking the link.
    appLinkState().internetConnection = true;
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    // printed still holds only the first run's two jobs, because the journal's record keeps them
    // from printing again after the restart.
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists().last(), u"12,15"_qs);
    // Confirmed only by the next poll that no longer returns them.
    EXPECT_EQ(journal->toClear(printerKey()), (QStringList{u"12"_qs, u"15"_qs}));
    transport.answer(kPoll, R"({"job":[]})");
    ASSERT_TRUE(tick());
    // The empty queue confirms them, and the journal stamps clearedAt.
    EXPECT_TRUE(journal->toClear(printerKey()).isEmpty());
    EXPECT_TRUE(journal->entry(printerKey(), u"12"_qs)->clearedAt.isValid());
}

// Each fault either loses the request, answers with an error status, cuts the reply short, or
// answers {} to every attempt until the retries run out.
INSTANTIATE_TEST_SUITE_P(
    Faults, PollClearingFaults,
    ::testing::Values(
        ClearingFault{"DroppedInApplicationMode", false,
                      [](ScriptedTransport& t) { t.fail(kClear); }},
        ClearingFault{"DroppedInSystemMode", true, [](ScriptedTransport& t) { t.fail(kClear); }},
        ClearingFault{"ServerErrorInSystemMode", true,
                      [](ScriptedTransport& t) { t.answerStatus(kClear, 503, "busy"); }},
        ClearingFault{"CutOffInSystemMode", true,
                      [](ScriptedTransport& t) { t.cutOff(kClear, "O"); }},
        ClearingFault{"AlwaysAnEmptyObject", false,
                      [](ScriptedTransport& t) {
                          for (int i = 0; i < PrintQueuePoll::kMaxClearAttempts; ++i)
                              t.answer(kClear, "{}");
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// The failed clearing is followed by a poll that returns {}. The journal takes the empty queue as
// confirmation, and no second clearing request is sent.
TEST_F(PollTest, AnEmptyQueueConfirmsAClearingWhoseReplyWasLost)
{
    transport.answer(kPoll, kTwoJobs);
    transport.fail(kClear);
    ASSERT_TRUE(tick());
    // The service did take the clearing; only its reply was lost. Its empty queue says so.
    appLinkState().internetConnection = true;
    transport.answer(kPoll, "{}");
    ASSERT_TRUE(tick());
    EXPECT_EQ(clearedJobLists(), QStringList{u"12,15"_qs});
    EXPECT_TRUE(journal->toClear(printerKey()).isEmpty());
    EXPECT_TRUE(logMessages().contains(
        u"clear from server print queue: confirmed (jobs 12,15 no longer queued)"_qs));
}

TEST_F(PollTest, AnErrorPageInsteadOfThePollConfirmsNothing)
{
    appSetting().internetConnectionWebPost = true; // system mode: an error page is a reply
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    transport.answer(kPoll, "<html>Down for maintenance</html>");
    transport.answer(kClear, "OK");
    // An HTML page in place of the poll reply says nothing about the queue. The jobs therefore
    // stay to be cleared and the clearing is sent a second time.
    ASSERT_TRUE(tick());
    EXPECT_EQ(journal->toClear(printerKey()), (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists(), (QStringList{u"12,15"_qs, u"12,15"_qs}));
}

// A clearing the service answers with a whole reply (a maintenance page with status 200) but
// does not carry out: the jobs come back at every poll and each must print only once.
TEST_F(PollTest, AClearingAnsweredWithoutEffectPrintsEachBookingOnce)
{
    // Two passes, application mode then system mode, each starting from SetUp with requests and
    // printed emptied by hand.
    for (const bool systemMode : {false, true}) {
        SCOPED_TRACE(systemMode ? "system mode" : "application mode");
        SetUp();
        transport.requests.clear();
        printed.clear();
        clock.time = QDateTime(QDate(2026, 12, 13), QTime(10, 15, 2));
        appSetting().internetConnectionWebPost = systemMode;
        // A minute of polls every five seconds.
        for (int poll = 0; poll < 12; ++poll) {
            // Every poll returns both jobs and every clearing gets a maintenance page, so a
            // clearing goes out at each poll but never takes effect.
            transport.answer(kPoll, kTwoJobs);
            transport.answer(kClear, "<html><body>Back soon</body></html>");
            ASSERT_TRUE(tick());
            clock.time = clock.time.addSecs(5);
        }
        EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
        EXPECT_EQ(clearedJobLists(), QStringList(12, u"12,15"_qs));
        const QStringList log = logMessages();
        // The line saying a job came back appears once for job 12 across the twelve polls, not
        // once per poll.
        EXPECT_EQ(log.count(u"polling server print queue: job 12 printed on 2026-12-13 10:15:02; "
                            u"the service returned it again; not printed again"_qs),
                  1);
        EXPECT_FALSE(log.contains(u"clear from server print queue: confirmed (jobs 12,15 no "
                                  u"longer queued)"_qs));

        // The service recovers: the clearing works and the next poll confirms it.
        transport.answer(kPoll, kTwoJobs);
        transport.answer(kClear, "OK");
        ASSERT_TRUE(tick());
        transport.answer(kPoll, "{}");
        ASSERT_TRUE(tick());
        // One good clearing, then an empty queue, settles both without printing them again.
        EXPECT_TRUE(journal->toClear(printerKey()).isEmpty());
        EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    }
}

TEST_F(PollTest, AJobReturnedAfterAConfirmedClearingIsOnlyClearedAgain)
{
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    transport.answer(kPoll, "{}");
    ASSERT_TRUE(tick());
    ASSERT_TRUE(journal->entry(printerKey(), u"15"_qs)->clearedAt.isValid());
    // Reprinting is a person's decision: the service's word is not enough.
    transport.answer(kPoll, R"({"job":[{"job_id":"15"}]})");
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    // The returned job is only cleared again. Its clearedAt is reset because the service has it
    // queued once more.
    EXPECT_EQ(clearedJobLists(), (QStringList{u"12,15"_qs, u"15"_qs}));
    EXPECT_FALSE(journal->entry(printerKey(), u"15"_qs)->clearedAt.isValid());
    EXPECT_TRUE(logMessages().contains(u"polling server print queue: job 15 printed on "
                                       u"2026-12-13 10:15:02; the service returned it again; "
                                       u"not printed again"_qs));
}

// A backlog is cleared in requests a server takes: one request naming hundreds of jobs may be
// refused whole, at every poll, and the queue would never empty.
TEST_F(PollTest, ABacklogIsClearedInRequestsOfAHundredJobs)
{
    // Builds a reply of 250 jobs with ids 1000 to 1249.
    QByteArray reply = "{\"job\":[";
    QStringList ids;
    for (int id = 1000; id < 1250; ++id) {
        ids.append(QString::number(id));
        reply += (id > 1000 ? "," : "") + QByteArray(R"({"job_id":")") + QByteArray::number(id) +
                 R"("})";
    }
    reply += "]}";
    transport.answer(kPoll, reply);
    // Three OK answers for three clearing requests of 100, 100 and 50 jobs.
    for (int i = 0; i < 3; ++i)
        transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed.size(), 250);
    const QStringList lists = clearedJobLists();
    ASSERT_EQ(lists.size(), 3);
    EXPECT_EQ(lists[0], ids.mid(0, 100).join(u','));
    EXPECT_EQ(lists[1], ids.mid(100, 100).join(u','));
    EXPECT_EQ(lists[2], ids.mid(200).join(u','));

    // The next poll no longer returns them: all confirmed, nothing cleared again.
    transport.answer(kPoll, "{}");
    ASSERT_TRUE(tick());
    EXPECT_TRUE(journal->toClear(printerKey()).isEmpty());
    // Still three requests, because the confirmation needs no further clearing.
    EXPECT_EQ(clearedJobLists().size(), 3);
}

TEST_F(PollTest, AStoppedPrinterKeepsTheJobsQueuedAndSaysSoOncePerChange)
{
    // A problem reported by the printer stops both polls from printing. The state is shown once,
    // logged once and noticed once.
    printerProblem = u"The ticket printer capture is stopped"_qs;
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kPoll, kTwoJobs);
    ASSERT_TRUE(tick());
    ASSERT_TRUE(tick());
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_TRUE(clearedJobLists().isEmpty());
    EXPECT_EQ(shownStates, QStringList{printerProblem});
    EXPECT_EQ(logMessages().count(u"polling server print queue: not printing (The ticket printer "
                                  u"capture is stopped; the jobs stay queued)"_qs),
              1);
    EXPECT_EQ(notices.size(), 1);

    printerProblem.clear();
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    // The return to ready is shown as an empty state and logged with the printer's name.
    EXPECT_EQ(shownStates, (QStringList{u"The ticket printer capture is stopped"_qs, QString()}));
    EXPECT_TRUE(logMessages().contains(
        u"polling server print queue: the ticket printer PDF file is ready again"_qs));
}

// The state says why nothing would print at every poll, before any booking waits for it, and
// turns back once the reason has gone; a notice comes only once bookings wait.
struct ReadinessCase
{
    const char* name;
    const char* printer; // the chosen printer ("" for none)
    const char* problem; // what the queue's state says
    const char* shown;   // the state shown
};

class PollReadiness : public PollTest, public ::testing::WithParamInterface<ReadinessCase>
{
};

TEST_P(PollReadiness, IsShownAtEveryPollAndSaidOnceBookingsWait)
{
    const ReadinessCase& c = GetParam();
    appSetting().printer = QString::fromUtf8(c.printer);
    printerProblem = QString::fromUtf8(c.problem);
    // Two polls of an empty queue. The state is shown once across both, and there is no notice
    // because no booking is waiting.
    for (int i = 0; i < 2; ++i) {
        transport.answer(kPoll, "{}");
        ASSERT_TRUE(tick());
    }
    EXPECT_EQ(shownStates, QStringList{QString::fromUtf8(c.shown)});
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();

    // Bookings arrive: one notice, nothing printed or cleared.
    for (int i = 0; i < 2; ++i) {
        transport.answer(kPoll, kTwoJobs);
        ASSERT_TRUE(tick());
    }
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_TRUE(clearedJobLists().isEmpty());
    // One notice across two polls with waiting bookings.
    EXPECT_EQ(notices.size(), 1);

    // Mended: ready again, and the bookings print.
    appSetting().printer = u"PDF file"_qs;
    printerProblem.clear();
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(shownStates.last(), QString());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
}

// With no printer chosen, the shown state speaks of the missing printer or template. Otherwise it
// is the text of the printer problem as reported.
INSTANTIATE_TEST_SUITE_P(
    Reasons, PollReadiness,
    ::testing::Values(
        ReadinessCase{"NoPrinterChosen", "", "",
                      "No ticket printer or ticket template is selected, so nothing prints"},
        ReadinessCase{"PrinterStopped", "capture", "The ticket printer capture is stopped",
                      "The ticket printer capture is stopped"},
        ReadinessCase{"PrinterRefusesJobs", "capture",
                      "The ticket printer capture is not accepting jobs",
                      "The ticket printer capture is not accepting jobs"},
        ReadinessCase{"PrinterGone", "capture", "The ticket printer capture is not installed",
                      "The ticket printer capture is not installed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollTest, ADroppedConnectionIsLoggedOnceAndTheLinkIsCheckedUntilItAnswers)
{
    // The poll request fails.
    transport.fail(kPoll);
    ASSERT_TRUE(tick());
    // A failed poll marks the connection lost and sends no clearing. The connection-lost line is
    // logged after the polling line, and the screen status shows the connection error.
    EXPECT_FALSE(appLinkState().internetConnection);
    EXPECT_TRUE(transport.requestsTo(kClear).isEmpty());
    EXPECT_EQ(logMessages(), (QStringList{kMaskedPolling, LinkStatus::kConnectionLostLogLine}));
    EXPECT_EQ(screen.statuses.last().text, u"Unable to connect to Quillbay website"_qs);

    // Still down: the tick checks the link, nothing is polled and no line is added.
    transport.fail(kLink);
    ASSERT_TRUE(tick());
    EXPECT_EQ(transport.requestsTo(kLink).size(), 1);
    EXPECT_EQ(transport.requestsTo(kPoll).size(), 1);
    EXPECT_EQ(logMessages().count(LinkStatus::kConnectionLostLogLine), 1);
    // No template refresh happens while the link is down.
    EXPECT_EQ(templateRefreshes, 0);

    // Back: the link check succeeds, the template list is fetched, and the next tick polls.
    transport.answer(kLink, R"({"linked":"1","desc":"Box office","account":"Theatre"})");
    ASSERT_TRUE(tick());
    EXPECT_TRUE(appLinkState().internetConnection);
    EXPECT_EQ(templateRefreshes, 1);
    EXPECT_EQ(transport.requestsTo(kTemplates).size(), 1);
    // The tick that finds the link again refreshes the template list once and does not poll, so
    // the poll count stays at one.
    EXPECT_EQ(transport.requestsTo(kPoll).size(), 1);

    transport.answer(kPoll, kTwoJobs);
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists(), QStringList{u"12,15"_qs});
}

TEST_F(PollTest, AClearingThatFailsIsSentAgainAfterRecoveryWithoutPrintingAgain)
{
    transport.answer(kPoll, kTwoJobs);
    transport.fail(kClear);
    ASSERT_TRUE(tick());
    // A failed clearing also marks the connection lost. That is logged between the requesting line
    // and the not-confirmed line.
    EXPECT_FALSE(appLinkState().internetConnection);
    EXPECT_EQ(logMessages(),
              (QStringList{kMaskedPolling, u"polling server print queue: print jobs available"_qs,
                           u"clear from server print queue: requesting"_qs,
                           LinkStatus::kConnectionLostLogLine,
                           u"clear from server print queue: not confirmed (the jobs are cleared "
                           u"again at the next poll)"_qs}));

    // The link answers, so this tick only restores the connection. The next tick polls, finds both
    // jobs again, clears them a second time and logs that job 12 came back.
    transport.answer(kLink, R"({"linked":"1","desc":"Box office","account":"Theatre"})");
    ASSERT_TRUE(tick());
    transport.answer(kPoll, kTwoJobs);
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists(), (QStringList{u"12,15"_qs, u"12,15"_qs}));
    EXPECT_TRUE(logMessages().contains(u"polling server print queue: job 12 printed on "
                                       u"2026-12-13 10:15:02; the service returned it again; "
                                       u"not printed again"_qs));
}

TEST_F(PollTest, AnUnlinkedPrinterIsNotPolled)
{
    // With printerLinked false, the cycle sends nothing, leaves the timer alone and logs the
    // reason.
    appLinkState().printerLinked = false;
    ASSERT_TRUE(tick());
    EXPECT_TRUE(transport.requests.isEmpty());
    EXPECT_TRUE(timer.events.isEmpty());
    EXPECT_EQ(
        logMessages(),
        QStringList{u"polling server print queue: not polling (printer not linked to server)"_qs});
}

TEST_F(PollTest, AConfigurationInstanceLeavesFoundJobsQueued)
{
    transport.answer(kPoll, kTwoJobs);
    // In configuration mode the jobs are found but neither printed nor cleared, yet the timer is
    // still stopped and restarted.
    ASSERT_TRUE(tick(/*configurationMode=*/true));
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_TRUE(transport.requestsTo(kClear).isEmpty());
    EXPECT_EQ(logMessages(),
              (QStringList{kMaskedPolling,
                           u"polling server print queue: not printing in configuration mode"_qs}));
    EXPECT_EQ(timer.events, (QStringList{u"stop"_qs, u"start"_qs}));
}

TEST_F(PollTest, ATestPrintInProgressPostponesTheCycle)
{
    {
        // While a Hold on PrintBusy exists, the tick does nothing at all. Once the Hold is
        // released, the next tick polls and prints.
        const PrintBusy::Hold testPrint(busy);
        ASSERT_TRUE(tick());
        EXPECT_TRUE(transport.requests.isEmpty());
        EXPECT_TRUE(timer.events.isEmpty());
    }
    transport.answer(kPoll, kTwoJobs);
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
}

TEST_F(PollTest, QuillbayHqTakesTheTemplateOfTheBoxOffice)
{
    appSetting().QuillbayHQ = true;
    transport.answer(
        kPoll,
        R"({"job":[{"job_id":"1","ticketTemplate":"web.fr3","ticketTemplateTBO":"tbo.fr3"},
                   {"job_id":"2","ticketTemplate":"web.fr3"}]})");
    ASSERT_TRUE(tick());
    // Job 1 prints with its ticketTemplateTBO file. Job 2 has only a ticketTemplate and gets the
    // templateFile setting instead.
    EXPECT_EQ(templates, (QStringList{u"tbo.fr3"_qs, u"standard.fr3"_qs}));
}

// Jobs on a CUPS queue are followed to their end: cleared once completed, printed again a few
// times when they failed at the printer.
class PollFollow : public PollTest
{
protected:
    // Every job now goes to a CUPS queue named capture and waits there until end() sets its stage.
    void SetUp() override
    {
        PollTest::SetUp();
        toCups = true;
        appSetting().printer = u"capture"_qs;
    }
    // Sets the stage, job-state-reasons and message of a booking's latest CUPS job, as CUPS would
    // report them at the next look.
    void end(const QString& jobId, CupsQueue::Job::Stage stage, const QString& reasons = {},
             const QString& message = {})
    {
        CupsQueue::Job& job = cupsJobOf(jobId);
        job.stage = stage;
        job.reasons = reasons;
        job.message = message;
    }
    // Runs only the poll's follow step, without polling the service, on the same poll object the
    // ticks use.
    void follow()
    {
        if (!m_poll)
            m_poll =
                std::make_unique<PrintQueuePoll>(timer, busy, journalAccess(), collaborators());
        m_poll->followPrintedJobs();
    }
};

TEST_F(PollFollow, AJobIsClearedOnlyOnceCupsCompletedIt)
{
    transport.answer(kPoll, kTwoJobs);
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    // A job on a CUPS queue is not cleared yet. The poll follows it and the journal holds it as
    // Submitted.
    EXPECT_TRUE(clearedJobLists().isEmpty());
    EXPECT_TRUE(m_poll->following());
    EXPECT_EQ(journal->state(printerKey(), u"12"_qs), PrintJournal::JobState::Submitted);

    // Still printing: nothing changes, and the next poll neither prints nor clears them.
    end(u"12"_qs, CupsQueue::Job::Stage::Printing);
    follow();
    transport.answer(kPoll, kTwoJobs);
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed.size(), 2);
    EXPECT_TRUE(clearedJobLists().isEmpty());

    // Once CUPS reports job 12 completed, the journal marks it and logs the CUPS job. The next
    // poll clears 12 alone while 15 is still being followed.
    end(u"12"_qs, CupsQueue::Job::Stage::Completed);
    follow();
    EXPECT_EQ(journal->state(printerKey(), u"12"_qs), PrintJournal::JobState::Completed);
    EXPECT_TRUE(logMessages().contains(
        u"polling server print queue: job 12 printed (CUPS job 101 on capture completed)"_qs));
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(clearedJobLists(), QStringList{u"12"_qs});
    EXPECT_TRUE(m_poll->following()); // 15 is still at the printer

    end(u"15"_qs, CupsQueue::Job::Stage::Completed);
    follow();
    EXPECT_EQ(journal->state(printerKey(), u"15"_qs), PrintJournal::JobState::Completed);
    EXPECT_FALSE(m_poll->following());
    // Ending 15 leaves nothing to follow and prints nothing more.
    EXPECT_EQ(printed.size(), 2);
    // Seen completed in CUPS' list: this CUPS keeps ended jobs.
    EXPECT_TRUE(journal->cupsKeepsHistory());
}

// CUPS forgot a job before the program saw it end (cancel -x, a queue deleted or added
// again, no job history): it may or may not have printed, so a person decides.
struct LostJobCase
{
    const char* name;
    bool queueRemoved; // else only the job is gone
    const char* reason;
};

class PollLostJobs : public PollFollow, public ::testing::WithParamInterface<LostJobCase>
{
};

TEST_P(PollLostJobs, AreNeitherClearedNorPrintedAgainAndGoToAPerson)
{
    const LostJobCase& c = GetParam();
    // CUPS history is trusted from the start, so a job that CUPS stops listing has not simply
    // dropped out of an empty history.
    journal->setCupsKeepsHistory(true);
    const QByteArray reply = R"({"job":[{"job_id":"12"},{"job_id":"15"}]})";
    transport.answer(kPoll, reply);
    ASSERT_TRUE(tick());
    ASSERT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    // Job 15 completes normally, so only job 12 is lost.
    end(u"15"_qs, CupsQueue::Job::Stage::Completed);
    follow();
    const int lost = cupsJobOf(u"12"_qs).id;
    // Either the whole queue disappears and is reported missing, or only job 12's entry is erased
    // from the list.
    if (c.queueRemoved) {
        removedQueues.append(u"capture"_qs);
        cups.clear();
    } else {
        cups.erase(std::remove_if(cups.begin(), cups.end(),
                                  [&](const CupsQueue::Job& j) { return j.id == lost; }),
                   cups.end());
    }
    follow();
    const std::optional<PrintJournal::Entry> entry = journal->entry(printerKey(), u"12"_qs);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, PrintJournal::JobState::Unresolved);
    // The reason names the lost CUPS job, for example CUPS job 101 on capture for job 12.
    EXPECT_EQ(entry->reason, QString::fromUtf8(c.reason).arg(lost));
    EXPECT_TRUE(entry->needsPerson());
    EXPECT_FALSE(m_poll->following());

    // At every poll after it: never printed or cleared by itself, said once, by its booking.
    notices.clear();
    // Three polls each return 12 and 15. Nothing prints, no clearing names 12, and one notice goes
    // out, worded by booking reference.
    for (int i = 0; i < 3; ++i) {
        transport.answer(kPoll, reply);
        transport.answer(kClear, "OK");
        ASSERT_TRUE(tick());
    }
    EXPECT_EQ(printed.size(), 2);
    for (const QString& cleared : clearedJobLists())
        EXPECT_FALSE(cleared.split(u',').contains(u"12"_qs)) << cleared.toStdString();
    ASSERT_EQ(notices.size(), 1) << notices.join(u'\n').toStdString();
    EXPECT_TRUE(notices[0].startsWith(u"Booking REF12 (job 12) needs a person: whether it "
                                      u"printed is unknown ("_qs))
        << notices[0].toStdString();
    EXPECT_TRUE(notices[0].endsWith(u"choose It printed or Print again on Print History."_qs));

    // A person saw the ticket: it counts as printed and is cleared at the next poll.
    ASSERT_TRUE(journal->recordMarkedPrinted(printerKey(), u"12"_qs, clock.time));
    transport.requests.clear();
    transport.answer(kPoll, reply);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    ASSERT_EQ(clearedJobLists().size(), 1);
    EXPECT_TRUE(clearedJobLists()[0].split(u',').contains(u"12"_qs));
    EXPECT_EQ(printed.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cups, PollLostJobs,
    ::testing::Values(
        LostJobCase{"JobPurged", false,
                    "CUPS no longer lists CUPS job %1 on capture and the program did not see it "
                    "end"},
        LostJobCase{"QueueRemoved", true,
                    "the print queue capture was removed while CUPS job %1 on capture waited "
                    "there"}),
    [](const auto& info) { return std::string(info.param.name); });

// A job that waits at the printer where nobody sees it (held by CUPS, a queue that stopped or
// refuses jobs, or simply too long) turns the state from ready, is said once, and is said to
// move on again once it does.
struct WaitingCase
{
    const char* name;
    const char* reasons;      // the job's job-state-reasons
    const char* queueProblem; // what the queue's state says meanwhile
    int waitedSeconds;        // since it went to the printer
    const char* said;         // the state shown (and the notice, with its advice)
};

class PollWaitingUnseen : public PollFollow, public ::testing::WithParamInterface<WaitingCase>
{
};

TEST_P(PollWaitingUnseen, TurnsTheStateFromReadyOnceAndBack)
{
    const WaitingCase& c = GetParam();
    transport.answer(kPoll, R"({"job":[{"job_id":"12"}]})");
    ASSERT_TRUE(tick());
    const int cupsJob = cupsJobOf(u"12"_qs).id;
    // Within the limit and nothing held: no word of it.
    end(u"12"_qs, CupsQueue::Job::Stage::Waiting, u"none"_qs);
    follow();
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();

    // Applies this case's reasons and queue problem and moves time on by the wait. Three follow
    // calls must still produce only one notice.
    end(u"12"_qs, CupsQueue::Job::Stage::Waiting, QString::fromUtf8(c.reasons));
    printerProblem = QString::fromUtf8(c.queueProblem);
    clock.time = clock.time.addSecs(c.waitedSeconds);
    shownStates.clear();
    for (int i = 0; i < 3; ++i)
        follow();
    QString said = QString::fromUtf8(c.said);
    // Only the held and too-long texts contain the CUPS job id.
    if (said.contains(u"%1"_qs))
        said = said.arg(cupsJob);
    ASSERT_FALSE(shownStates.isEmpty());
    EXPECT_EQ(shownStates.last(), said);
    // The notice is the shown state with advice added.
    EXPECT_EQ(notices, QStringList{said + u". Check the printer and its queue."_qs});
    EXPECT_TRUE(
        logMessages().contains(u"polling server print queue: not printing (%1)"_qs.arg(said)));

    printerProblem.clear();
    // Completing the job turns the state back to empty and logs that jobs move on, with no new
    // notice.
    end(u"12"_qs, CupsQueue::Job::Stage::Completed);
    follow();
    EXPECT_EQ(shownStates.last(), QString());
    EXPECT_TRUE(logMessages().contains(
        u"polling server print queue: the jobs at the printer move on again"_qs));
    EXPECT_EQ(notices.size(), 1);
}

// HeldByCups: a hold reason is enough after 5 seconds. QueueStopped and QueueRefusesJobs: the
// queue's own problem is reported with the booking. TooLong: 150 seconds with an ordinary reason
// passes the limit and is written as 2 minutes.
INSTANTIATE_TEST_SUITE_P(
    Printer, PollWaitingUnseen,
    ::testing::Values(
        WaitingCase{"HeldByCups", "job-hold-until-specified", "", 5,
                    "Booking REF12 waits at the printer: CUPS holds CUPS job %1 on capture "
                    "(job-hold-until-specified)"},
        WaitingCase{"QueueStopped", "printer-stopped", "The ticket printer capture is stopped", 5,
                    "Booking REF12 waits at the printer: The ticket printer capture is stopped"},
        WaitingCase{"QueueRefusesJobs", "none", "The ticket printer capture is not accepting jobs",
                    5,
                    "Booking REF12 waits at the printer: The ticket printer capture is not "
                    "accepting jobs"},
        WaitingCase{"TooLong", "job-printing", "", 150,
                    "Booking REF12 has waited at the printer for 2 minutes (CUPS job %1 on "
                    "capture: job-printing)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A booking the printer gave up on belongs to a person for as long as the service sends it: its
// row and the data of the latest poll stay, whatever their age, for "Print again".
TEST_F(PollFollow, AGivenUpBookingKeepsItsRowAndTheLatestDataWhileTheServiceReturnsIt)
{
    QByteArray reply = R"({"job":[{"job_id":"12","eventName":"Matinee"}]})";
    transport.answer(kPoll, reply);
    ASSERT_TRUE(tick());
    // The first tick printed attempt one. Each round aborts the latest CUPS job and polls again,
    // which prints the next attempt until kMaxPrintAttempts prints have failed; the last round
    // prints nothing.
    for (int attempt = 1; attempt <= PrintQueuePoll::kMaxPrintAttempts; ++attempt) {
        end(u"12"_qs, CupsQueue::Job::Stage::Aborted, u"job-aborted-by-system"_qs);
        follow();
        transport.answer(kPoll, reply);
        ASSERT_TRUE(tick());
    }
    ASSERT_EQ(printed.size(), PrintQueuePoll::kMaxPrintAttempts);
    ASSERT_TRUE(journal->entry(printerKey(), u"12"_qs)->needsPerson());

    // Forty days later the service still sends it, with changed data.
    reply = R"({"job":[{"job_id":"12","eventName":"Evening"}]})";
    clock.time = clock.time.addDays(40);
    transport.answer(kPoll, reply);
    ASSERT_TRUE(tick());
    journal->prune(clock.time);
    const std::optional<PrintJournal::Entry> kept = journal->entry(printerKey(), u"12"_qs);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->needsPerson());
    // The journal stores the job object from the latest poll. mid(8, size - 10) drops the 8
    // characters of {"job":[ and the 2 of ]}, leaving the Evening job.
    EXPECT_EQ(journal->jobData(printerKey(), u"12"_qs), reply.mid(8, reply.size() - 10));
    EXPECT_EQ(printed.size(), PrintQueuePoll::kMaxPrintAttempts);

    // Once the service no longer sends it (settled on the dashboard), it goes in time.
    journal->prune(clock.time.addDays(PrintJournal::kKeepDays + 1));
    // The pruning time is taken past kKeepDays, with no poll in between returning the job.
    EXPECT_FALSE(journal->entry(printerKey(), u"12"_qs));
}

// A job that vanished unseen puts CUPS' job history in doubt: after a crash, a job CUPS does not
// list is no longer taken as never sent until a completed job is seen listed again.
TEST_F(PollFollow, AVanishedJobPutsTheJobHistoryInDoubt)
{
    // The journal starts out trusting CUPS history, and one followed job vanishing from the list
    // is enough to drop that trust.
    journal->setCupsKeepsHistory(true);
    transport.answer(kPoll, R"({"job":[{"job_id":"12"}]})");
    ASSERT_TRUE(tick());
    cups.clear();
    follow();
    EXPECT_FALSE(journal->cupsKeepsHistory());
}

struct FailureCase
{
    const char* name;
    CupsQueue::Job::Stage stage;
    const char* reasons;
    const char* message;
    const char* reason; // as logged and shown
    bool cancelled;     // the program cancelled it first
};

class PollFailures : public PollFollow, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(PollFailures, AreSaidOnceAndPrintAgainABoundedNumberOfTimesOnceThePrinterIsReady)
{
    const FailureCase& c = GetParam();
    const QByteArray reply = R"({"job":[{"job_id":"12"}]})";
    transport.answer(kPoll, reply);
    ASSERT_TRUE(tick());
    ASSERT_EQ(printed, QStringList{u"12"_qs});
    for (int attempt = 1; attempt <= PrintQueuePoll::kMaxPrintAttempts; ++attempt) {
        SCOPED_TRACE(attempt);
        // Each attempt is a new CUPS job, so its id is read again every time.
        const int cupsJob = cupsJobOf(u"12"_qs).id;
        end(u"12"_qs, c.stage, QString::fromUtf8(c.reasons), QString::fromUtf8(c.message));
        notices.clear();
        follow();
        // Only a Stopped job is cancelled by the program before it counts as failed.
        EXPECT_EQ(cancelled.contains(cupsJob), c.cancelled);
        EXPECT_EQ(journal->state(printerKey(), u"12"_qs), PrintJournal::JobState::Failed);
        const QString reason = QString::fromUtf8(c.reason).arg(cupsJob);
        EXPECT_EQ(journal->entry(printerKey(), u"12"_qs)->reason, reason);
        // attempt + 1 is the next try, so the first failure says attempt 2 of 3. The text fixes
        // the attempt limit at three.
        const QString said = u"Booking REF12 (job 12) did not print (%1); it prints again once "
                             u"the printer is ready (attempt %2 of 3)"_qs.arg(reason)
                                 .arg(attempt + 1);
        if (attempt < PrintQueuePoll::kMaxPrintAttempts) {
            // The notice also says where to look.
            EXPECT_EQ(notices, QStringList{said + PrintJournal::historyHint()});
            // Not while the printer is not ready; nothing is cleared meanwhile.
            printerProblem = u"The ticket printer capture is stopped"_qs;
            transport.answer(kPoll, reply);
            ASSERT_TRUE(tick());
            EXPECT_EQ(printed.size(), attempt);
            printerProblem.clear();
            transport.answer(kPoll, reply);
            ASSERT_TRUE(tick());
            EXPECT_EQ(printed.size(), attempt + 1);
        }
    }
    // The last failure leaves the booking queued at the service, reported once.
    notices.clear();
    for (int i = 0; i < 2; ++i) {
        transport.answer(kPoll, reply);
        ASSERT_TRUE(tick());
    }
    EXPECT_EQ(printed.size(), PrintQueuePoll::kMaxPrintAttempts);
    EXPECT_TRUE(clearedJobLists().isEmpty());
    ASSERT_EQ(notices.size(), 1);
    // One notice across two polls after the last failure, saying the booking needs a person.
    EXPECT_TRUE(notices[0].startsWith(u"Booking REF12 (job 12) needs a person: it failed at the "
                                      u"printer 3 times ("_qs))
        << notices[0].toStdString();
    EXPECT_TRUE(notices[0].endsWith(u"It stays queued at the service and is not printed again by "
                                    u"itself. Check whether its ticket came out, then choose It "
                                    u"printed or Print again on Print History."_qs));
    EXPECT_TRUE(journal->entry(printerKey(), u"12"_qs)->needsPerson());
    EXPECT_FALSE(m_poll->following());
}

// The three CUPS endings that count as failure. Each reason joins the stage, the job-state-reasons
// and, when present, the message after a semicolon.
INSTANTIATE_TEST_SUITE_P(
    Printer, PollFailures,
    ::testing::Values(
        FailureCase{"Aborted", CupsQueue::Job::Stage::Aborted, "job-aborted-by-system",
                    "Printer cannot print with supplied options",
                    "CUPS job %1 on capture was aborted: job-aborted-by-system; Printer cannot "
                    "print with supplied options",
                    false},
        FailureCase{"Cancelled", CupsQueue::Job::Stage::Cancelled, "job-canceled-by-user", "",
                    "CUPS job %1 on capture was cancelled: job-canceled-by-user", false},
        FailureCase{
            "Stopped", CupsQueue::Job::Stage::Stopped, "job-stopped", "Printer is out of labels",
            "CUPS job %1 on capture was stopped: job-stopped; Printer is out of labels", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A job waiting at CUPS does not delay another. Job 15 completes while 12 still waits, and is
// cleared alone.
TEST_F(PollFollow, WaitingJobsHoldNoOtherBookingBack)
{
    transport.answer(kPoll, R"({"job":[{"job_id":"12"}]})");
    ASSERT_TRUE(tick());
    transport.answer(kPoll, R"({"job":[{"job_id":"12"},{"job_id":"15"}]})");
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    end(u"15"_qs, CupsQueue::Job::Stage::Completed);
    transport.answer(kPoll, R"({"job":[{"job_id":"12"},{"job_id":"15"}]})");
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(clearedJobLists(), QStringList{u"15"_qs});
    EXPECT_EQ(printed.size(), 2);
}

// After a crash a job may be left with its intent row only: CUPS (or the PDF file) tells
// whether it reached the printer.
enum class LeftBehind
{
    CompletedAtCups,
    WaitingAtCups,
    CutOffAtCups,
    OnlyAnEarlierJobAtCups,
    NotAtCups,
    CupsUnreachable,
    PdfWritten,
    NoPdf,
};

// printsAgain and clearedNow say what the first poll after the restart must do. historyKept sets
// whether the journal trusts CUPS to keep ended jobs.
struct CrashCase
{
    const char* name;
    LeftBehind left;
    bool printsAgain;
    bool clearedNow;
    bool historyKept = true; // CUPS was seen keeping ended jobs before the crash
};

class PollAfterACrash : public PollFollow, public ::testing::WithParamInterface<CrashCase>
{
};

TEST_P(PollAfterACrash, SendsAJobAgainOnlyWhenThePrinterNeverGotIt)
{
    const CrashCase& c = GetParam();
    // The PDF cases switch to the PDF file printer, so the job leaves no CUPS entry and the output
    // folder decides instead.
    const bool pdf = c.left == LeftBehind::PdfWritten || c.left == LeftBehind::NoPdf;
    QDir(outputFolder()).removeRecursively();
    if (pdf) {
        toCups = false;
        appSetting().printer = pdfFilePrinterName();
    }
    const QString title = u"printServer job 12 REF12"_qs;
    journal->setCupsKeepsHistory(c.historyKept);
    // Only the intent is recorded, as if the program died after choosing to print and before
    // knowing the outcome. The title matches the one printJob gives job 12.
    journal->recordIntent(printerKey(), u"12"_qs, u"REF12"_qs, title, appSetting().printer,
                          clock.time);
    // A CUPS job with the same title and the intent's creation time, which each case below changes
    // or drops.
    CupsQueue::Job job;
    job.id = 57;
    job.queue = u"capture"_qs;
    job.title = title;
    job.createdAt = clock.time.toSecsSinceEpoch();
    job.documents = 1;
    switch (c.left) {
    case LeftBehind::CompletedAtCups:
        job.stage = CupsQueue::Job::Stage::Completed;
        cups.push_back(job);
        break;
    case LeftBehind::WaitingAtCups:
        cups.push_back(job);
        break;
    // A job with no documents was cut off before its file reached CUPS.
    case LeftBehind::CutOffAtCups:
        job.documents = 0;
        cups.push_back(job);
        break;
    // Created 60 seconds before the intent, so it belongs to an earlier attempt and not to this
    // one.
    case LeftBehind::OnlyAnEarlierJobAtCups:
        job.stage = CupsQueue::Job::Stage::Aborted;
        job.createdAt -= 60;
        cups.push_back(job);
        break;
    case LeftBehind::CupsUnreachable:
        cupsError = u"No such file or directory"_qs;
        break;
    // The file named with the intent's time, the booking and job 12 counts as this job's output.
    case LeftBehind::PdfWritten: {
        QDir().mkpath(outputFolder());
        QFile file(outputFolder() + u"/2026-12-13_101502_REF12_job12.pdf"_qs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // An earlier job's file of the same job id does not count.
        QFile other(outputFolder() + u"/2026-12-12_090000_REF12_job12.pdf"_qs);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        break;
    }
    case LeftBehind::NoPdf: {
        QDir().mkpath(outputFolder());
        QFile other(outputFolder() + u"/2026-12-12_090000_REF12_job12.pdf"_qs);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        // A file with the same time but job123 must not be taken for job 12.
        QFile another(outputFolder() + u"/2026-12-13_101502_REF12_job123.pdf"_qs);
        ASSERT_TRUE(another.open(QIODevice::WriteOnly));
        break;
    }
    default:
        break;
    }
    restart();
    // Three seconds after the intent, as the restart would find it.
    clock.time = clock.time.addSecs(3);

    transport.answer(kPoll, R"({"job":[{"job_id":"12"}]})");
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, c.printsAgain ? QStringList{u"12"_qs} : QStringList())
        << logMessages().join(u'\n').toStdString();
    EXPECT_EQ(clearedJobLists(), c.clearedNow ? QStringList{u"12"_qs} : QStringList());
    // Only the cut-off job is cancelled before the job is sent again.
    EXPECT_EQ(cancelled, c.left == LeftBehind::CutOffAtCups ? QList<int>{57} : QList<int>());
    if (c.left == LeftBehind::CupsUnreachable) {
        EXPECT_EQ(journal->state(printerKey(), u"12"_qs), PrintJournal::JobState::Intent);
        EXPECT_EQ(notices.size(), 2); // the print system, and the job that waits for it
        // Once CUPS answers, it tells.
        cupsError.clear();
        transport.answer(kPoll, R"({"job":[{"job_id":"12"}]})");
        ASSERT_TRUE(tick());
        EXPECT_EQ(printed, QStringList{u"12"_qs});
    }
    if (c.left == LeftBehind::WaitingAtCups) {
        EXPECT_EQ(journal->entry(printerKey(), u"12"_qs)->cupsJob, 57);
        EXPECT_TRUE(m_poll->following());
    }
    // Where CUPS keeps no ended jobs, "not listed" may mean printed and gone: a person decides.
    if (!c.historyKept && !pdf && c.left != LeftBehind::CupsUnreachable &&
        c.left != LeftBehind::CompletedAtCups && c.left != LeftBehind::WaitingAtCups &&
        c.left != LeftBehind::CutOffAtCups) {
        // The remaining non-PDF cases with no CUPS match and no trusted history are left
        // Unresolved, with one notice for a person.
        EXPECT_EQ(journal->state(printerKey(), u"12"_qs), PrintJournal::JobState::Unresolved);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices[0].contains(u"needs a person"_qs)) << notices[0].toStdString();
    }
}

// With history kept, a job that CUPS does not list, or lists only from an earlier attempt, never
// reached the printer and prints again; without history the same cases go to a person. A completed
// CUPS job or a written PDF is cleared without printing, and a waiting CUPS job is followed. The
// PDF cases are cleared in the first cycle whether or not they print.
INSTANTIATE_TEST_SUITE_P(
    Crashes, PollAfterACrash,
    ::testing::Values(
        CrashCase{"CompletedAtCups", LeftBehind::CompletedAtCups, false, true},
        CrashCase{"WaitingAtCups", LeftBehind::WaitingAtCups, false, false},
        CrashCase{"CutOffAtCups", LeftBehind::CutOffAtCups, true, false},
        CrashCase{"OnlyAnEarlierJobAtCups", LeftBehind::OnlyAnEarlierJobAtCups, true, false},
        CrashCase{"NotAtCups", LeftBehind::NotAtCups, true, false},
        CrashCase{"NotAtCupsWithoutHistory", LeftBehind::NotAtCups, false, false, false},
        CrashCase{"OnlyAnEarlierJobAtCupsWithoutHistory", LeftBehind::OnlyAnEarlierJobAtCups, false,
                  false, false},
        CrashCase{"CompletedAtCupsWithoutHistory", LeftBehind::CompletedAtCups, false, true, false},
        CrashCase{"NoPdfWithoutHistory", LeftBehind::NoPdf, true, true, false},
        CrashCase{"CupsUnreachable", LeftBehind::CupsUnreachable, false, false},
        CrashCase{"PdfWritten", LeftBehind::PdfWritten, false, true},
        CrashCase{"NoPdf", LeftBehind::NoPdf, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A fault of the journal itself, made inside the file the way SQLite reports a full disk.
class PollJournalFaults : public PollTest
{
protected:
    // Adds a trigger on the printed table that aborts every INSERT or UPDATE, whichever when
    // names, with SQLite's full-disk message.
    void breakJournal(const QString& when)
    {
        withJournalFile([&](QSqlDatabase& db) {
            QSqlQuery(db).exec(
                u"CREATE TRIGGER broken BEFORE %1 ON printed BEGIN "
                u"SELECT RAISE(ABORT, 'database or disk is full'); END"_qs.arg(when));
        });
    }
    void mendJournal()
    {
        withJournalFile([](QSqlDatabase& db) { QSqlQuery(db).exec(u"DROP TRIGGER broken"_qs); });
    }
    // Opens the journal file on a connection of its own. The inner scope destroys the QSqlDatabase
    // before removeDatabase, which Qt needs in order to drop a connection that is no longer in
    // use.
    void withJournalFile(const std::function<void(QSqlDatabase&)>& change)
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"fault"_qs);
            db.setDatabaseName(PrintJournal::defaultPath());
            ASSERT_TRUE(db.open());
            change(db);
            db.close();
        }
        QSqlDatabase::removeDatabase(u"fault"_qs);
    }
};

TEST_F(PollJournalFaults, AJobTheJournalCannotRecordAfterThePrinterTookItStopsPrinting)
{
    // Only updates fail. Job 12's intent is written and the job is sent, but recording that it was
    // sent fails.
    breakJournal(u"UPDATE"_qs);
    for (int i = 0; i < 3; ++i) {
        transport.answer(kPoll, kTwoJobs);
        ASSERT_TRUE(tick());
    }
    // Job 12 went to the printer; nothing more prints, nothing is cleared, and it is said once.
    EXPECT_EQ(printed, QStringList{u"12"_qs});
    EXPECT_TRUE(clearedJobLists().isEmpty());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(u"database or disk is full"_qs)) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].endsWith(u"nothing more is printed until it can be written"_qs));
    EXPECT_EQ(shownStates.count(notices[0]), 1); // the tray tip and the window
    EXPECT_EQ(shownStates.last(), notices[0]);
    EXPECT_TRUE(m_poll->following());

    // Mended: the job kept in memory is written down as printed, 15 prints, both are cleared.
    mendJournal();
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists(), QStringList{u"12,15"_qs});
    EXPECT_TRUE(logMessages().contains(
        u"polling server print queue: the print journal can be written again; printing goes on"_qs));
    EXPECT_EQ(shownStates.last(), QString());
}

// Only a journal SQLite finds damaged while the program runs is to be moved aside; a fault that
// passes once mended never says so, as moving the file would print unconfirmed bookings twice.
TEST_F(PollJournalFaults, OnlyADamagedJournalIsToBeMovedAside)
{
    transport.answer(kPoll, R"({"job":[{"job_id":"12"}]})");
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    ASSERT_EQ(printed, QStringList{u"12"_qs});
    EXPECT_TRUE(notices.isEmpty());

    // A full disk: what to do, and no advice to move the file.
    breakJournal(u"INSERT"_qs);
    transport.answer(kPoll, kTwoJobs);
    ASSERT_TRUE(tick());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_FALSE(notices[0].contains(u"move that file aside"_qs)) << notices[0].toStdString();
    mendJournal();
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    notices.clear();

    // The table's page in the file points nowhere: damaged, as SQLite reports it.
    withJournalFile([](QSqlDatabase& db) {
        QSqlQuery query(db);
        // writable_schema allows the schema row to be edited, and rootpage 9999 points outside the
        // file. Raising schema_version makes the poll's connection reload the schema and run into
        // the damage.
        ASSERT_TRUE(query.exec(u"PRAGMA writable_schema=ON"_qs));
        ASSERT_TRUE(
            query.exec(u"UPDATE sqlite_master SET rootpage = 9999 WHERE name = 'printed'"_qs));
        ASSERT_TRUE(query.exec(u"PRAGMA schema_version"_qs) && query.next());
        const int version = query.value(0).toInt();
        ASSERT_TRUE(query.exec(u"PRAGMA schema_version=%1"_qs.arg(version + 1)));
    });
    const int before = static_cast<int>(printed.size());
    transport.answer(kPoll, R"({"job":[{"job_id":"20"}]})");
    // The result is not asserted because the damaged journal may end the cycle with an error.
    tick();
    EXPECT_EQ(printed.size(), before);
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_TRUE(notices.last().contains(u"cannot be read"_qs)) << notices.last().toStdString();
    EXPECT_TRUE(notices.last().contains(u"move that file aside"_qs))
        << notices.last().toStdString();
}

TEST_F(PollJournalFaults, AJobWhoseIntentCannotBeWrittenIsNotSent)
{
    // Inserts fail, so no intent can be written. No job is sent, and one notice covers two polls.
    breakJournal(u"INSERT"_qs);
    transport.answer(kPoll, kTwoJobs);
    ASSERT_TRUE(tick());
    transport.answer(kPoll, kTwoJobs);
    ASSERT_TRUE(tick());
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_EQ(notices.size(), 1);
    EXPECT_TRUE(clearedJobLists().isEmpty());
    mendJournal();
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
}

// A journal that cannot be read stops printing with one message, however often it is tried,
// and leaves no database connection behind.
TEST_F(PollTest, AnUnreadableJournalStopsPrintingWithoutLeakingConnections)
{
    // The fixture's journal is closed first so the file can be overwritten with 8192 bytes that
    // are not a database.
    journal.reset();
    {
        QFile file(PrintJournal::defaultPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(8192, 'x'));
    }
    // The connections open before the test. The poll must leave this count unchanged.
    const qsizetype connections = QSqlDatabase::connectionNames().size();
    // As the program opens it: anew at each cycle until it opens.
    std::unique_ptr<PrintJournal> opened;
    // The access opens the journal only while none is open, so each failing cycle tries to open it
    // again.
    PrintQueuePoll poll(
        timer, busy,
        [&opened]() -> PrintJournal& {
            if (!opened)
                opened = std::make_unique<PrintJournal>(PrintJournal::defaultPath());
            return *opened;
        },
        collaborators());
    QStringList failures;
    // Twenty cycles. Each fails with PrintServerError and prints nothing, and all twenty messages
    // carry the same text naming the file's path and advising to move it aside.
    for (int i = 0; i < 20; ++i) {
        transport.answer(kPoll, kTwoJobs);
        try {
            poll.pollPrintQueue();
        } catch (const PrintServerError& e) {
            failures.append(e.message());
        }
    }
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_TRUE(clearedJobLists().isEmpty());
    ASSERT_EQ(failures.size(), 20);
    failures.removeDuplicates();
    ASSERT_EQ(failures.size(), 1); // the same text, which the loop shows once
    EXPECT_TRUE(failures[0].contains(PrintJournal::defaultPath())) << failures[0].toStdString();
    EXPECT_TRUE(failures[0].contains(u"move that file aside"_qs)) << failures[0].toStdString();
    EXPECT_EQ(QSqlDatabase::connectionNames().size(), connections);
}

// Without a pause of its own the clearing waits on a timer between attempts: the event loop goes
// on meanwhile, and no attempt is sent before the pause is over.
TEST_F(PollTest, ClearingAttemptsWaitOnATimerWhileTheEventLoopGoesOn)
{
    // The first answer, {}, asks for a retry. The second, a non-empty object, ends the clearing
    // confirmed.
    transport.answer(kClear, "{}");
    transport.answer(kClear, "{\"ok\":1}");
    PrintQueuePoll::Collaborators with = collaborators();
    // Without a pause collaborator, the poll waits on its own timer between attempts.
    with.pause = {};
    PrintQueuePoll poll(timer, busy, journalAccess(), std::move(with));
    std::optional<bool> confirmed;
    poll.clearPrintQueue(u"12,"_qs, [&confirmed](bool delivered) { confirmed = delivered; });
    // Right after the call, only the first request has gone out and no result has arrived.
    EXPECT_FALSE(confirmed.has_value());
    EXPECT_EQ(clearedJobLists().size(), 1);
    bool handled = false;
    // A zero-delay timer that fires only if the event loop turns while the clearing waits.
    QTimer::singleShot(0, [&handled] { handled = true; });
    // Runs the event loop for up to 10 seconds until the callback reports.
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmed.has_value(); }, 10000));
    EXPECT_TRUE(handled);
    EXPECT_TRUE(*confirmed);
    EXPECT_EQ(clearedJobLists().size(), 2);
}

// The template a cycle needs is fetched before its jobs print, without the cycle waiting for it:
// the jobs print once the fetch has ended, and the cycle holds the timer and the job tables
// until then.
TEST_F(PollTest, JobsPrintOnceTheTemplateFetchHasEnded)
{
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    PrintQueuePoll::Collaborators with = collaborators();
    QStringList fetched;
    std::function<void()> fetchEnded;
    // Records the files to fetch and keeps the continuation instead of calling it, which holds the
    // cycle part-way through.
    with.fetchTemplates = [&](const QStringList& files, std::function<void()> then) {
        fetched.append(files);
        fetchEnded = std::move(then);
    };
    PrintQueuePoll poll(timer, busy, journalAccess(), std::move(with));
    std::optional<QString> ended;
    poll.pollPrintQueue([&ended](const QString& error) { ended = error; });

    // Only the configured template is requested. Nothing prints, the cycle has not ended, the busy
    // flag is held and the timer has only been stopped.
    EXPECT_EQ(fetched, QStringList{u"standard.fr3"_qs});
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_FALSE(ended.has_value());
    EXPECT_TRUE(busy.isBusy());
    EXPECT_EQ(timer.events, QStringList{u"stop"_qs});

    ASSERT_TRUE(fetchEnded);
    // Running the continuation prints and clears both jobs, reports an empty error, and releases
    // the busy flag and the timer.
    fetchEnded();
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists(), QStringList{u"12,15"_qs});
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->isEmpty());
    EXPECT_FALSE(busy.isBusy());
    EXPECT_EQ(timer.events, (QStringList{u"stop"_qs, u"start"_qs}));

    // Nothing to print: nothing is fetched.
    transport.answer(kPoll, "{\"job\":[]}");
    fetched.clear();
    ended.reset();
    poll.pollPrintQueue([&ended](const QString& error) { ended = error; });
    // An empty job array fetches nothing, and the cycle ends within the call.
    EXPECT_TRUE(fetched.isEmpty());
    EXPECT_TRUE(ended.has_value());
}

// Replies the program cannot use, whole or in part: each says what is wrong, once, and never
// as a lost connection; a booking that cannot be read is skipped and the others print.

// Nested past the depth the reply reader walks.
const QByteArray kTooDeep = QByteArray(70, '[') + QByteArray(70, ']');
// A string-id job and a number-id job, spliced into the replies below.
const QByteArray kJob12 =
    R"({"job_id":"12","ticket":[{"transactionETicketRef":"A12BCD/1"}],"priceCategoryShowPrice":"1",)"
    R"("priceCategoryDoLineBreak":"0"})";
const QByteArray kJob15 = R"({"job_id":15})";

struct UnusableCase
{
    const char* name;
    QByteArray reply; // empty: a reply over the size limit
    QStringList printed;
    QString cleared; // the first clearing's job list
    QString notice;  // the one thing shown
};

class UnusableReplies : public PollTest, public ::testing::WithParamInterface<UnusableCase>
{
protected:
    // Cases with an empty reply script a transfer result marked too large, with status 200 and a
    // response already started. Other cases answer with their body.
    void queueReply(const UnusableCase& c)
    {
        if (!c.reply.isEmpty()) {
            transport.answer(kPoll, c.reply);
            return;
        }
        TransferResult tooLarge;
        tooLarge.responseStarted = true;
        tooLarge.status = 200;
        tooLarge.tooLarge = true;
        tooLarge.errorCode = 63;
        tooLarge.errorText = u"the reply is larger than 16 MiB"_qs;
        transport.script.push_back(tooLarge);
    }

    // What the person was shown: the poll's own notices and the link status's.
    QStringList shown() const
    {
        // Combines the poll's notices with the notices the link status put on the screen.
        QStringList all = notices;
        for (const RecordingScreen::Message& m : screen.notices)
            all.append(m.text);
        return all;
    }
};

TEST_P(UnusableReplies, SayWhatIsWrongOnceAndPrintTheGoodBookings)
{
    const UnusableCase& c = GetParam();
    // Runs each case in both modes, starting from SetUp with the poll, printed, notices, screen
    // and requests emptied by hand.
    for (const bool system : {false, true}) {
        SCOPED_TRACE(system ? "system mode" : "application mode");
        SetUp();
        m_poll.reset();
        printed.clear();
        notices.clear();
        screen = RecordingScreen();
        transport.requests.clear();
        appSetting().internetConnectionWebPost = system;
        // A whole reply first, so that nothing the other mode showed counts as shown already.
        transport.answer(kPoll, "{\"job\":[]}");
        ASSERT_TRUE(tick());
        transport.requests.clear();

        queueReply(c);
        ASSERT_TRUE(tick());
        EXPECT_EQ(printed, c.printed);
        const QStringList cleared = clearedJobLists();
        EXPECT_EQ(cleared.isEmpty() ? QString() : cleared.first(), c.cleared);
        // Exactly one message is shown across the poll's notices and the screen's, and it contains
        // the case's text, ignoring case.
        ASSERT_EQ(shown().size(), 1) << shown().join(u'|').toStdString();
        EXPECT_TRUE(shown().first().contains(c.notice, Qt::CaseInsensitive))
            << shown().first().toStdString();
        // None of this counts as a lost connection: there is no connection-lost line, the
        // connection flag stays set, and no error escapes the tick.
        EXPECT_EQ(logLinesEqual(LinkStatus::kConnectionLostLogLine), 0);
        EXPECT_TRUE(appLinkState().internetConnection);
        EXPECT_TRUE(errors.isEmpty());

        // The same reply at the next poll: nothing new is shown and nothing prints twice.
        queueReply(c);
        ASSERT_TRUE(tick());
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(shown().size(), 1) << shown().join(u'|').toStdString();
        // Two polls in total after the whole reply: the second unusable reply was still polled,
        // not skipped.
        EXPECT_EQ(transport.requestsTo(kPoll).size(), 2);
    }
}

// A fault outside the job array, either too deep or a broken escape, rejects the whole reply and
// prints nothing. The same fault inside one booking skips only that booking, named by its 1-based
// place, and the others print and are cleared.
INSTANTIATE_TEST_SUITE_P(
    Replies, UnusableReplies,
    ::testing::Values(
        UnusableCase{"OverTheSizeLimit",
                     {},
                     {},
                     {},
                     u"the service's reply is larger than 16 MiB; nothing was printed from it"_qs},
        UnusableCase{"NestedTooDeeplyOutsideTheBookings",
                     "{\"job\":[" + kJob12 + "," + kJob15 + "],\"extra\":" + kTooDeep + "}",
                     {},
                     {},
                     u"reply not understood (it is nested too deeply); nothing was printed"_qs},
        UnusableCase{"BrokenEscapeOutsideTheBookings",
                     "{\"job\":[" + kJob12 + "," + kJob15 + R"(],"note":"one \q two"})",
                     {},
                     {},
                     u"reply not understood (a string in it has a broken escape)"_qs},
        UnusableCase{"OneBookingNestedTooDeeply",
                     "{\"job\":[" + kJob12 + R"(,{"job_id":"13","ticket":[{"x":)" + kTooDeep +
                         "}]}," + kJob15 + "]}",
                     {u"12"_qs, u"15"_qs},
                     u"12,15"_qs,
                     u"job number 2 of the reply skipped (nested too deeply)"_qs},
        UnusableCase{"OneBookingWithABrokenEscape",
                     "{\"job\":[" + kJob12 +
                         R"(,{"job_id":"13","ticket":[{"eventTitle":"Gala \x01"}]},)" + kJob15 +
                         "]}",
                     {u"12"_qs, u"15"_qs},
                     u"12,15"_qs,
                     u"job number 2 of the reply skipped (a string has a broken escape)"_qs},
        UnusableCase{"TheFirstBookingNestedTooDeeply",
                     "{\"job\":[" + kTooDeep + "," + kJob12 + "]}",
                     {u"12"_qs},
                     u"12"_qs,
                     u"job number 1 of the reply skipped (nested too deeply)"_qs}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollTest, ABookingThatCannotBeReadKeepsItsClearingUnconfirmed)
{
    // Job 12 printed and its clearing was sent.
    transport.answer(kPoll, "{\"job\":[" + kJob12 + "]}");
    ASSERT_TRUE(tick());
    ASSERT_EQ(clearedJobLists(), QStringList{u"12"_qs});
    // The next reply holds a booking that cannot be read: it may be job 12 still queued, so
    // the clearing is not taken as done and goes again.
    transport.answer(kPoll, "{\"job\":[" + kTooDeep + "]}");
    ASSERT_TRUE(tick());
    EXPECT_EQ(clearedJobLists(), (QStringList{u"12"_qs, u"12"_qs}));
    // A reply that shows the queue without it confirms the clearing.
    transport.answer(kPoll, "{\"job\":[]}");
    ASSERT_TRUE(tick());
    // The empty queue confirms the clearing, so there is no third request, and job 12 printed only
    // once.
    EXPECT_EQ(clearedJobLists(), (QStringList{u"12"_qs, u"12"_qs}));
    EXPECT_EQ(printed, QStringList{u"12"_qs});
}

} // namespace
