#include "service/PrintQueuePoll.h"

#include "ScriptedService.h"
#include "app/Cipher.h"
#include "app/JsonValue.h"
#include "app/TSetting.h"
#include "report/ReportError.h"
#include "service/LinkStatus.h"
#include "service/ServiceClient.h"
#include "service/TemplateCatalogue.h"
#include "tickets/JobTables.h"
#include "tickets/PrintBusy.h"
#include "tickets/ReplyLoader.h"
#include "tickets/TicketsError.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const QString kPoll = QStringLiteral("/printServer_api_poll.php");
const QString kClear = QStringLiteral("/printServer_api_expunge.php");
const QString kLink = QStringLiteral("/printServer_api_link.php");
const QString kTemplates = QStringLiteral("/printServer_api_template.php");
const QString kMaskedPolling =
    QStringLiteral("polling server print queue: polling (print server id: 4C50-4F43, printer id: "
                   "*****042)");
const QByteArray kTwoJobs = R"({"job":[
    {"job_id":"12","ticket":[{"transactionETicketRef":"A12BCD/1"}],
     "priceCategoryShowPrice":"1","priceCategoryDoLineBreak":"0"},
    {"job_id":15}]})";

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
    void SetUp() override
    {
        createDataFolders();
        clearLog();
        TSetting& s = appSetting();
        s = TSetting{};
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
        s.internetConnection = true;
        s.printerLinked = true;
        Clock::setCurrent(&clock);
    }
    void TearDown() override { Clock::setCurrent(nullptr); }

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
            with.printJobs = [this](const JsonValue& reply) {
                const JobTablesUse use(tables);
                ReplyLoader::loadPrintJobs(reply, ReplySettings::from(appSetting()), tables,
                                           &writeDebugLog);
                for (tables.cdsJob.first(); !tables.cdsJob.eof(); tables.cdsJob.next())
                    printed.append(tables.cdsJob.text(u"job_id"_qs));
                if (printFails)
                    throw ReportError(u"The printer refused the job"_qs);
            };
        }
        with.pause = [this](std::chrono::milliseconds pause) { pauses.append(pause.count()); };
        return with;
    }

    // Runs one tick the way the window does: through the general error handler.
    bool tick(bool configurationMode = false)
    {
        PrintQueuePoll poll(timer, busy, collaborators(configurationMode));
        try {
            poll.pollPrintQueue();
            return true;
        } catch (const std::exception& e) {
            errors.append(QString::fromUtf8(e.what()));
            return false;
        }
    }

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
    QStringList printed;
    bool printFails = false;
    int templateRefreshes = 0;
    QList<qint64> pauses;
    QStringList errors;
};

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

INSTANTIATE_TEST_SUITE_P(
    Replies, PollReplies,
    ::testing::Values(
        ReplyCase{"Empty", "", {}, {}}, ReplyCase{"EmptyObject", "{}", {kNoJobs}, {}},
        ReplyCase{"EmptyJobArray", R"({"job":[]})", {kNoJobs}, {}},
        ReplyCase{"EmptyJobArrayWithSpaceIsParsed", R"({"job": []})", kClearing, {QString()}},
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

TEST_F(PollTest, NoPrinterOrNoTemplateClearsTheJobsUnprinted)
{
    for (const bool noPrinter : {true, false}) {
        SCOPED_TRACE(noPrinter ? "no printer" : "no template");
        SetUp();
        transport.requests.clear();
        (noPrinter ? appSetting().printer : appSetting().templateFile).clear();
        transport.answer(kPoll, kTwoJobs);
        ASSERT_TRUE(tick());
        EXPECT_TRUE(printed.isEmpty());
        const QStringList expected =
            QStringList{kMaskedPolling, u"polling server print queue: no ticket printer and/or "
                                        u"ticket template selected"_qs} +
            kClearing;
        EXPECT_EQ(logMessages(), expected);
        EXPECT_EQ(clearedJobLists(), QStringList{u"12,15"_qs});
    }
}

TEST_F(PollTest, AnErrorWhileLoadingEndsTheCycleWithoutClearing)
{
    transport.answer(kPoll, R"({"job":[{"job_id":"12"},{"job_id":"1x"}]})");
    EXPECT_FALSE(tick());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(u"1x"_qs)) << errors[0].toStdString();
    EXPECT_TRUE(transport.requestsTo(kClear).isEmpty());
    EXPECT_EQ(timer.events, (QStringList{u"stop"_qs, u"start"_qs}));
    EXPECT_FALSE(tables.isOpen());
    EXPECT_FALSE(busy.isBusy());

    // The jobs are still queued: the next cycle gets them again and, now well formed, prints
    // and clears them.
    transport.answer(kPoll, R"({"job":[{"job_id":"12"},{"job_id":"13"}]})");
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed.mid(printed.size() - 2), (QStringList{u"12"_qs, u"13"_qs}));
    EXPECT_EQ(clearedJobLists(), QStringList{u"12,13"_qs});
}

TEST_F(PollTest, AnErrorWhilePrintingEndsTheCycleWithoutClearing)
{
    printFails = true;
    transport.answer(kPoll, kTwoJobs);
    EXPECT_FALSE(tick());
    EXPECT_EQ(errors, QStringList{u"The printer refused the job"_qs});
    EXPECT_TRUE(transport.requestsTo(kClear).isEmpty());
    EXPECT_EQ(timer.events, (QStringList{u"stop"_qs, u"start"_qs}));
    EXPECT_FALSE(tables.isOpen());
}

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
    clock.time = QDateTime(QDate(2026, 12, 13), c.now);
    transport.answer(kPoll, "{}");
    ASSERT_TRUE(tick());
    EXPECT_EQ(transport.requestsTo(kPoll).size(), c.polls ? 1 : 0);
    if (!c.polls) {
        EXPECT_EQ(logMessages(),
                  QStringList{u"polling server print queue: not polling (sleep mode)"_qs});
        EXPECT_TRUE(timer.events.isEmpty());
    }

    // pollAlways ignores the window.
    appSetting().pollAlways = true;
    ASSERT_TRUE(tick());
    EXPECT_EQ(transport.requestsTo(kPoll).size(), c.polls ? 2 : 1);
}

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
    std::vector<QByteArray> replies; // "FAIL" fails the transfer
    int attempts;
};

class PollClearing : public PollTest, public ::testing::WithParamInterface<ClearCase>
{
};

TEST_P(PollClearing, RepeatsOnAnEmptyObjectWithinBounds)
{
    const ClearCase& c = GetParam();
    for (const QByteArray& reply : c.replies) {
        if (reply == "FAIL")
            transport.fail(kClear);
        else
            transport.answer(kClear, reply);
    }
    PrintQueuePoll poll(timer, busy, collaborators());
    poll.clearPrintQueue(u"12,15,"_qs);
    EXPECT_EQ(clearedJobLists(), QStringList(c.attempts, u"12,15"_qs));
    EXPECT_EQ(pauses, QList<qint64>(c.attempts - 1, 1000));
    const QStringList log = logMessages();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), u"clear from server print queue: requesting"_qs);
    EXPECT_EQ(log.last(), u"clear from server print queue: complete"_qs);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PollClearing,
    ::testing::Values(ClearCase{"Success", {"OK"}, 1},
                      ClearCase{"TwiceEmptyObjectThenSuccess", {"{}", "{}", "OK"}, 3},
                      ClearCase{"EmptyObjectThenFailure", {"{}", "FAIL"}, 2},
                      ClearCase{"Failure", {"FAIL"}, 1},
                      ClearCase{"AlwaysEmptyObject", std::vector<QByteArray>(12, QByteArray("{}")),
                                PrintQueuePoll::kMaxClearAttempts}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollTest, ADroppedConnectionIsLoggedOnceAndTheLinkIsCheckedUntilItAnswers)
{
    // The poll request fails.
    transport.fail(kPoll);
    ASSERT_TRUE(tick());
    EXPECT_FALSE(appSetting().internetConnection);
    EXPECT_TRUE(transport.requestsTo(kClear).isEmpty());
    EXPECT_EQ(logMessages(), (QStringList{kMaskedPolling, LinkStatus::kConnectionLostLogLine}));
    EXPECT_EQ(screen.statuses.last(), u"Unable to connect to Quillbay website"_qs);

    // Still down: the tick checks the link, nothing is polled and no line is added.
    transport.fail(kLink);
    ASSERT_TRUE(tick());
    EXPECT_EQ(transport.requestsTo(kLink).size(), 1);
    EXPECT_EQ(transport.requestsTo(kPoll).size(), 1);
    EXPECT_EQ(logMessages().count(LinkStatus::kConnectionLostLogLine), 1);
    EXPECT_EQ(templateRefreshes, 0);

    // Back: the link check succeeds, the template list is fetched, and the next tick polls.
    transport.answer(kLink, R"({"linked":"1","desc":"Box office","account":"Theatre"})");
    ASSERT_TRUE(tick());
    EXPECT_TRUE(appSetting().internetConnection);
    EXPECT_EQ(templateRefreshes, 1);
    EXPECT_EQ(transport.requestsTo(kTemplates).size(), 1);
    EXPECT_EQ(transport.requestsTo(kPoll).size(), 1);

    transport.answer(kPoll, kTwoJobs);
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists(), QStringList{u"12,15"_qs});
}

TEST_F(PollTest, AClearingThatFailsLeavesTheJobsToBePrintedAgainAfterRecovery)
{
    transport.answer(kPoll, kTwoJobs);
    transport.fail(kClear);
    ASSERT_TRUE(tick());
    EXPECT_FALSE(appSetting().internetConnection);
    EXPECT_EQ(logMessages(),
              (QStringList{kMaskedPolling, u"polling server print queue: print jobs available"_qs,
                           u"clear from server print queue: requesting"_qs,
                           LinkStatus::kConnectionLostLogLine,
                           u"clear from server print queue: complete"_qs}));

    transport.answer(kLink, R"({"linked":"1","desc":"Box office","account":"Theatre"})");
    ASSERT_TRUE(tick());
    transport.answer(kPoll, kTwoJobs);
    ASSERT_TRUE(tick());
    EXPECT_EQ(printed, (QStringList{u"12"_qs, u"15"_qs, u"12"_qs, u"15"_qs}));
    EXPECT_EQ(clearedJobLists(), (QStringList{u"12,15"_qs, u"12,15"_qs}));
}

TEST_F(PollTest, AnUnlinkedPrinterIsNotPolled)
{
    appSetting().printerLinked = false;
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
    QStringList templates;
    PrintQueuePoll::Collaborators with = collaborators();
    with.printJobs = [&](const JsonValue& reply) {
        const JobTablesUse use(tables);
        ReplyLoader::loadPrintJobs(reply, ReplySettings::from(appSetting()), tables);
        for (tables.cdsJob.first(); !tables.cdsJob.eof(); tables.cdsJob.next())
            templates.append(tables.cdsJob.text(u"ticketTemplate"_qs));
    };
    transport.answer(
        kPoll,
        R"({"job":[{"job_id":"1","ticketTemplate":"web.fr3","ticketTemplateTBO":"tbo.fr3"},
                   {"job_id":"2","ticketTemplate":"web.fr3"}]})");
    PrintQueuePoll poll(timer, busy, with);
    poll.pollPrintQueue();
    EXPECT_EQ(templates, (QStringList{u"tbo.fr3"_qs, u"standard.fr3"_qs}));
}

TEST(PollPause, KeepsTheEventLoopRunningWhileItWaits)
{
    bool handled = false;
    QTimer::singleShot(0, [&handled] { handled = true; });
    PrintQueuePoll::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(handled);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
