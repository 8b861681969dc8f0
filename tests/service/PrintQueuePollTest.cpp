/*
 * Drives one polling cycle of PrintQueuePoll at a time against a scripted transport, a fixed clock
 * and a print journal on disk. The fixture builds the cycle object on the first tick and keeps it,
 * as the program does. Its collaborators are lambdas that record printed job ids, templates,
 * notices, printer states and pauses instead of printing. A cycle checks the time window, link and
 * busy state, stops the timer, polls with encrypted identifiers, prints each job, and clears the
 * printed ids as one comma list before restarting the timer. The journal keeps printed ids until a
 * clearing is confirmed, so a restart clears them again instead of reprinting.
 */
#include "service/PrintQueuePoll.h"

#include "FixedClock.h"
#include "RecordingScreen.h"
#include "ScriptedTransport.h"
#include "TestDataFolder.h"
#include "app/Cipher.h"
#include "app/JsonValue.h"
#include "app/LinkState.h"
#include "app/Settings.h"
#include "app/TSetting.h"
#include "report/ReportError.h"
#include "service/LinkStatus.h"
#include "service/ServiceClient.h"
#include "service/TemplateCatalogue.h"
#include "tickets/JobTables.h"
#include "tickets/PrintBusy.h"
#include "tickets/PrintJournal.h"
#include "tickets/ReplyLoader.h"
#include "tickets/TicketsError.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Endpoint paths that the scripted transport matches requests and answers against.
const QString kPoll = QStringLiteral("/printServer_api_poll.php");
const QString kClear = QStringLiteral("/printServer_api_expunge.php");
const QString kLink = QStringLiteral("/printServer_api_link.php");
const QString kTemplates = QStringLiteral("/printServer_api_template.php");
// The printer id is masked down to its last three characters, so "PRN-0042" appears as "*****042";
// the print server id is logged in full.
const QString kMaskedPolling =
    QStringLiteral("polling server print queue: polling (print server id: 4C50-4F43, printer id: "
                   "*****042)");
// job_id is text "12" in one job and the number 15 in the other; both are accepted.
const QByteArray kTwoJobs = R"({"job":[
    {"job_id":"12","ticket":[{"transactionETicketRef":"A12BCD/1"}],
     "priceCategoryShowPrice":"1","priceCategoryDoLineBreak":"0"},
    {"job_id":15}]})";

// Records stop and start calls so tests can check the timer is stopped before a polled cycle's
// work and started again after it.
class RecordingTimer final : public PollTimer
{
public:
    void stop() override { events.append(u"stop"_qs); }
    void start() override { events.append(u"start"_qs); }
    QStringList events;
};

class PollTest : public ::testing::Test
{
protected:
    // Every test starts fully linked and polls at any time of day, so the first tick polls unless
    // the test changes that.
    void SetUp() override
    {
        createDataFolders();
        clearLog();
        TSetting& s = appSetting();
        s = TSetting{};
        appLinkState() = LinkState{};
        s.urlAPI = u"service.test"_qs;
        s.urlCDN = u"content.test"_qs;
        s.identifierKey = kDefaultIdentifierKey;
        s.printServerGUID = u"4C50-4F43"_qs;
        s.printerGUID = u"PRN-0042"_qs;
        s.printer = u"PDF file"_qs;
        s.templateFile = u"standard.fr3"_qs;
        s.pollAlways = true;
        s.pollFrom = QTime(0, 0);
        s.pollTo = QTime(23, 59);
        appLinkState().internetConnection = true;
        appLinkState().printerLinked = true;
        Clock::setCurrent(&clock);
        // The cycle object and the journal are dropped before the journal folder is removed, so
        // the new journal starts on an empty folder.
        m_poll.reset();
        journal.reset();
        QDir(dataFolder() + u"/Journal"_qs).removeRecursively();
        journal = std::make_unique<PrintJournal>(PrintJournal::defaultPath());
    }
    void TearDown() override
    {
        m_poll.reset();
        journal.reset();
        // The fixture's clock is destroyed with the fixture, so the global pointer is cleared
        // here.
        Clock::setCurrent(nullptr);
    }

    // The program after a crash or a restart: a new cycle object and the journal opened anew.
    void restart()
    {
        // The folder is kept, so whatever the old journal wrote is read again by the new one.
        m_poll.reset();
        journal.reset();
        journal = std::make_unique<PrintJournal>(PrintJournal::defaultPath());
    }

    QString printerKey() const { return PrintJournal::printerKey(appSetting().printerGUID); }
    // Dereferences journal on every call, so after restart() the same cycle object sees the new
    // journal; journal must not be null when it is called.
    PrintQueuePoll::JournalAccess journalAccess()
    {
        return [this]() -> PrintJournal& { return *journal; };
    }

    // Link failures during polling go through pollRequest to LinkStatus. In configuration mode
    // printJob stays empty, and AConfigurationInstanceLeavesFoundJobsQueued shows the cycle then
    // prints nothing.
    PrintQueuePoll::Collaborators collaborators(bool configurationMode = false)
    {
        PrintQueuePoll::Collaborators with;
        with.postToService = pollRequest(client, link);
        with.updateDisplay = [this] { link.updateDisplay(); };
        with.refreshTemplateList = [this] {
            ++templateRefreshes;
            catalogue.refreshTemplateList();
        };
        if (!configurationMode) {
            // Loads the job into the tables and records its template. It throws ReportError for
            // ids in printFails; otherwise it records the id and returns a reference and a printer
            // job text built from it.
            with.printJob = [this](const JsonValue& job, qsizetype position) {
                const JobTablesUse use(tables);
                ReplyLoader::loadJob(job, position, ReplySettings::from(appSetting()), tables);
                const QString id = tables.cdsJob.text(u"job_id"_qs);
                templates.append(tables.cdsJob.text(u"ticketTemplate"_qs));
                if (printFails.contains(id))
                    throw ReportError(u"The printer refused the job"_qs);
                printed.append(id);
                return PrintQueuePoll::Printed{u"REF"_qs + id, u"CUPS job "_qs + id};
            };
        }
        // A non-empty string means the printer cannot print; an empty one means it is ready.
        with.printerProblem = [this](const QString&) { return printerProblem; };
        with.notify = [this](const QString& text) { notices.append(text); };
        with.showPrinterState = [this](const QString& problem) { shownStates.append(problem); };
        // Records the pause length instead of waiting, so clearing retries run instantly and tests
        // can check each pause.
        with.pause = [this](std::chrono::milliseconds pause) { pauses.append(pause.count()); };
        return with;
    }

    // Runs one tick the way the window does: through the general error handler. The cycle
    // object lives on between ticks, as it does in the program.
    bool tick(bool configurationMode = false)
    {
        // Built only on the first tick, with that tick's mode; because the object is kept, later
        // ticks ignore their configurationMode argument.
        if (!m_poll)
            m_poll = std::make_unique<PrintQueuePoll>(
                timer, busy, configurationMode ? PrintQueuePoll::JournalAccess() : journalAccess(),
                collaborators(configurationMode));
        try {
            m_poll->pollPrintQueue();
            return true;
        } catch (const std::exception& e) {
            errors.append(QString::fromUtf8(e.what()));
            return false;
        }
    }

    // Decrypts the job_id field of each clearing request, in the order the requests were sent.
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
    QStringList printed;
    QStringList templates;
    QStringList printFails; // job ids the printer refuses
    QString printerProblem;
    QStringList notices;
    QStringList shownStates;
    int templateRefreshes = 0;
    // Pause lengths in milliseconds.
    QList<qint64> pauses;
    QStringList errors;
};

// The whole happy path: one poll carrying both encrypted identifiers, both jobs printed, "12,15"
// cleared encrypted, four log lines, the timer stopped then started, and the tables and busy flag
// released.
TEST_F(PollTest, PollsWithBothIdentifiersPrintsAndClearsTheJobList)
{
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());

    const QList<RecordedRequest> polls = transport.requestsTo(kPoll);
    ASSERT_EQ(polls.size(), 1);
    ASSERT_EQ(polls[0].fields.size(), 2u);
    EXPECT_EQ(polls[0].fields[0].name, u"printServerGUID"_qs);
    EXPECT_EQ(polls[0].fields[0].value, encryptIdentifier(u"4C50-4F43"_qs));
    EXPECT_EQ(polls[0].fields[1].name, u"printerGUID"_qs);
    EXPECT_EQ(polls[0].fields[1].value, encryptIdentifier(u"PRN-0042"_qs));

    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists(), QStringList{u"12,15"_qs});
    EXPECT_EQ(transport.requestsTo(kClear)[0].field(u"job_id"_qs), encryptIdentifier(u"12,15"_qs));
    EXPECT_EQ(logMessages(),
              (QStringList{kMaskedPolling, u"polling server print queue: print jobs available"_qs,
                           u"clear from server print queue: requesting"_qs,
                           u"clear from server print queue: complete"_qs}));
    EXPECT_EQ(timer.events, (QStringList{u"stop"_qs, u"start"_qs}));
    EXPECT_FALSE(tables.isOpen());
    EXPECT_FALSE(busy.isBusy());
}

struct ReplyCase
{
    const char* name;
    QByteArray reply;
    // Expected log lines after the masked polling line.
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

// "{}", the exact text {"job":[]}, an error page and anything with whitespace before '{' are
// logged as no print jobs. An empty reply, and an empty array that is parsed because it contains a
// space, add no line. Malformed JSON or a missing "job" key is "reply not understood".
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

TEST_F(PollTest, NoPrinterOrNoTemplateLeavesTheJobsQueued)
{
    for (const bool noPrinter : {true, false}) {
        SCOPED_TRACE(noPrinter ? "no printer" : "no template");
        // SetUp does not touch requests or notices, so they are cleared by hand for each pass.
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
        EXPECT_EQ(notices.size(), 1);
        EXPECT_TRUE(clearedJobLists().isEmpty());
    }
}

// Job "1x" is skipped because its id is not a whole number, and job 14 is refused by the printer.
// Jobs 12 and 15 still print and are the only ones cleared, and each cause gives one notice.
TEST_F(PollTest, OneFailingJobIsLoggedOnceAndDoesNotHoldTheOthersBack)
{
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
    EXPECT_EQ(notices.size(), 2);
    EXPECT_EQ(timer.events, (QStringList{u"stop"_qs, u"start"_qs}));
    EXPECT_FALSE(tables.isOpen());
    EXPECT_FALSE(busy.isBusy());

    // The two stay queued; the same causes are not logged or shown again.
    clearLog();
    transport.answer(kPoll, R"({"job":[{"job_id":"1x"},{"job_id":"14"}]})");
    ASSERT_TRUE(tick());
    EXPECT_EQ(logMessages(), (QStringList{kMaskedPolling,
                                          u"polling server print queue: print jobs available"_qs}));
    EXPECT_EQ(notices.size(), 2);
    // Nothing printed on this tick, so no new clearing request is sent.
    EXPECT_EQ(clearedJobLists().size(), 1);

    // The printer takes job 14 now: it prints and only it is cleared.
    printFails.clear();
    transport.answer(kPoll, R"({"job":[{"job_id":"1x"},{"job_id":"14"}]})");
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    // Job 14 prints now and is cleared alone; "1x" is still skipped.
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs, u"14"_qs}));
    EXPECT_EQ(clearedJobLists().last(), u"14"_qs);
}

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
    // No clearing request is expected when nothing was printed.
    EXPECT_EQ(clearedJobLists(), c.printed.isEmpty() ? QStringList() : QStringList{c.cleared});
    EXPECT_TRUE(logMessages().contains(u"polling server print queue: "_qs + c.logged))
        << logMessages().join(u'|').toStdString();
}

// A job with a missing or null job_id, or one that is not an object, is named by its 1-based
// position. A repeated id skips every copy, and 5 as a number and "5" as text count as the same
// id, so that row prints nothing.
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
    appSetting().pollAlways = false;
    appSetting().pollFrom = c.from;
    appSetting().pollTo = c.to;
    // Only the time of day matters to the window; the date is arbitrary.
    clock.time = QDateTime(QDate(2026, 12, 13), c.now);
    transport.answer(kPoll, "{}");
    ASSERT_TRUE(tick());
    EXPECT_EQ(transport.requestsTo(kPoll).size(), c.polls ? 1 : 0);
    if (!c.polls) {
        EXPECT_EQ(logMessages(),
                  QStringList{u"polling server print queue: not polling (sleep mode)"_qs});
        // Sleep mode returns before the timer is stopped.
        EXPECT_TRUE(timer.events.isEmpty());
    }

    // pollAlways ignores the window.
    appSetting().pollAlways = true;
    ASSERT_TRUE(tick());
    EXPECT_EQ(transport.requestsTo(kPoll).size(), c.polls ? 2 : 1);
}

// The end minute counts only at its first instant: 23:59:00.000 polls, but 23:59:00.001 and
// 23:59:30 do not. The start is inclusive. A start later than the end never polls, at any hour.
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
    // Scripts one clearing response per entry, used in order.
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
    PrintQueuePoll poll(timer, busy, journalAccess(), collaborators());
    // The trailing comma is dropped: the list is sent as "12,15".
    EXPECT_EQ(poll.clearPrintQueue(u"12,15,"_qs), c.confirmed);
    EXPECT_EQ(clearedJobLists(), QStringList(c.attempts, u"12,15"_qs));
    // One 1000 ms pause between attempts, so 3 attempts give two pauses.
    EXPECT_EQ(pauses, QList<qint64>(c.attempts - 1, 1000));
    const QStringList log = logMessages();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), u"clear from server print queue: requesting"_qs);
    EXPECT_EQ(log.last(), c.confirmed ? u"clear from server print queue: complete"_qs
                                      : u"clear from server print queue: not confirmed (the jobs "
                                        u"are cleared again at the next poll)"_qs);
}

// Each "{}" reply leads to another attempt, up to kMaxClearAttempts. A failure, an error page or a
// broken-off reply ends the clearing at once without confirmation, and only "OK" confirms it.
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

struct ClearingFault
{
    const char* name;
    bool systemMode;
    // Scripts the clearing response for the chosen fault.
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
    // Printed but unconfirmed ids stay in the journal.
    EXPECT_EQ(journal->unconfirmed(printerKey()), (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_FALSE(logMessages().contains(u"clear from server print queue: complete"_qs));

    // The program may even be killed here; after the restart the service still has the jobs.
    restart();
    // A failed clearing can mark the connection lost, which would make the tick only check the
    // link; this lets it poll.
    appLinkState().internetConnection = true;
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    // Still only two prints: the journal makes the cycle clear 12 and 15 again instead of printing
    // them.
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists().last(), u"12,15"_qs);
    EXPECT_TRUE(journal->unconfirmed(printerKey()).isEmpty());
    EXPECT_EQ(journal->state(printerKey(), u"12"_qs), PrintJournal::JobState::Cleared);
}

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

TEST_F(PollTest, PrintedJobsWaitingForTheirClearingAreClearedWhenTheQueueLooksEmpty)
{
    // A "{}" poll still sends the clearing left unconfirmed by the first tick.
    transport.answer(kPoll, kTwoJobs);
    transport.fail(kClear);
    ASSERT_TRUE(tick());
    // The service did take the clearing; only its reply was lost.
    appLinkState().internetConnection = true;
    transport.answer(kPoll, "{}");
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(clearedJobLists(), (QStringList{u"12,15"_qs, u"12,15"_qs}));
    EXPECT_TRUE(journal->unconfirmed(printerKey()).isEmpty());
}

// A confirmed clearing removes the jobs from the journal, so job 15 appearing again is printed
// again.
TEST_F(PollTest, AJobSeenAgainAfterAConfirmedClearingIsAReprint)
{
    transport.answer(kPoll, kTwoJobs);
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    transport.answer(kPoll, R"({"job":[{"job_id":"15"}]})");
    transport.answer(kClear, "OK");
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists(), (QStringList{u"12,15"_qs, u"15"_qs}));
}

// While the printer reports a problem, jobs stay queued and nothing is cleared. The state is
// shown, logged and notified once over two ticks. When the problem ends, an empty state is shown
// and a "ready again" line names the printer.
TEST_F(PollTest, AStoppedPrinterKeepsTheJobsQueuedAndSaysSoOncePerChange)
{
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
    EXPECT_EQ(shownStates, (QStringList{u"The ticket printer capture is stopped"_qs, QString()}));
    EXPECT_TRUE(logMessages().contains(
        u"polling server print queue: the ticket printer PDF file is ready again"_qs));
}

TEST_F(PollTest, ADroppedConnectionIsLoggedOnceAndTheLinkIsCheckedUntilItAnswers)
{
    // The poll request fails.
    transport.fail(kPoll);
    ASSERT_TRUE(tick());
    EXPECT_FALSE(appLinkState().internetConnection);
    EXPECT_TRUE(transport.requestsTo(kClear).isEmpty());
    // The outage line comes from LinkStatus through pollRequest.
    EXPECT_EQ(logMessages(), (QStringList{kMaskedPolling, LinkStatus::kConnectionLostLogLine}));
    EXPECT_EQ(screen.statuses.last().text, u"Unable to connect to Quillbay website"_qs);

    // Still down: the tick checks the link, nothing is polled and no line is added.
    transport.fail(kLink);
    ASSERT_TRUE(tick());
    EXPECT_EQ(transport.requestsTo(kLink).size(), 1);
    EXPECT_EQ(transport.requestsTo(kPoll).size(), 1);
    EXPECT_EQ(logMessages().count(LinkStatus::kConnectionLostLogLine), 1);
    EXPECT_EQ(templateRefreshes, 0);

    // Back: the link check succeeds, the template list is fetched, and the next tick polls.
    transport.answer(kLink, R"({"linked":"1","desc":"Box office","account":"Theatre"})");
    // The recovering tick only checks the link and refreshes the templates; polling waits for the
    // next tick.
    ASSERT_TRUE(tick());
    EXPECT_TRUE(appLinkState().internetConnection);
    EXPECT_EQ(templateRefreshes, 1);
    EXPECT_EQ(transport.requestsTo(kTemplates).size(), 1);
    EXPECT_EQ(transport.requestsTo(kPoll).size(), 1);

    transport.answer(kPoll, kTwoJobs);
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists(), QStringList{u"12,15"_qs});
}

// The failed clearing marks the connection lost. After a link check the jobs are cleared again
// without being printed a second time.
TEST_F(PollTest, AClearingThatFailsIsSentAgainAfterRecoveryWithoutPrintingAgain)
{
    transport.answer(kPoll, kTwoJobs);
    transport.fail(kClear);
    ASSERT_TRUE(tick());
    EXPECT_FALSE(appLinkState().internetConnection);
    EXPECT_EQ(logMessages(),
              (QStringList{kMaskedPolling, u"polling server print queue: print jobs available"_qs,
                           u"clear from server print queue: requesting"_qs,
                           LinkStatus::kConnectionLostLogLine,
                           u"clear from server print queue: not confirmed (the jobs are cleared "
                           u"again at the next poll)"_qs}));

    transport.answer(kLink, R"({"linked":"1","desc":"Box office","account":"Theatre"})");
    ASSERT_TRUE(tick());
    transport.answer(kPoll, kTwoJobs);
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists(), (QStringList{u"12,15"_qs, u"12,15"_qs}));
    EXPECT_TRUE(logMessages().contains(
        u"polling server print queue: job 12 printed before; clearing it again"_qs));
}

// With no link, nothing is sent, the timer is left alone and one line explains why.
TEST_F(PollTest, AnUnlinkedPrinterIsNotPolled)
{
    appLinkState().printerLinked = false;
    ASSERT_TRUE(tick());
    EXPECT_TRUE(transport.requests.isEmpty());
    EXPECT_TRUE(timer.events.isEmpty());
    EXPECT_EQ(
        logMessages(),
        QStringList{u"polling server print queue: not polling (printer not linked to server)"_qs});
}

// With no journal access and no printJob, found jobs are logged as not printed and left on the
// service uncleared.
TEST_F(PollTest, AConfigurationInstanceLeavesFoundJobsQueued)
{
    transport.answer(kPoll, kTwoJobs);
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
        // While the hold lives the tick does nothing at all; once it is released the next tick
        // prints.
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
    // With this setting, a job carrying ticketTemplateTBO uses it; a job without it falls back to
    // the templateFile setting, not its own ticketTemplate.
    appSetting().QuillbayHQ = true;
    transport.answer(
        kPoll,
        R"({"job":[{"job_id":"1","ticketTemplate":"web.fr3","ticketTemplateTBO":"tbo.fr3"},
                   {"job_id":"2","ticketTemplate":"web.fr3"}]})");
    ASSERT_TRUE(tick());
    EXPECT_EQ(templates, (QStringList{u"tbo.fr3"_qs, u"standard.fr3"_qs}));
}

TEST(PollPause, KeepsTheEventLoopRunningWhileItWaits)
{
    bool handled = false;
    QTimer::singleShot(0, [&handled] { handled = true; });
    // The pause runs the event loop, so a zero-delay timer fires during the 20 ms wait.
    PrintQueuePoll::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(handled);
}

} // namespace
