// A service that trickles its replies, against the local service stand-in over real TLS in both
// connection modes: the request ends at its deadline, says so once, and the next poll prints.

#include "ClientWait.h"
#include "RecordingScreen.h"
#include "SandboxSuite.h"
#include "TestDataFolder.h"
#include "app/JsonValue.h"
#include "app/LinkState.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "core/PrintQueuePoll.h"
#include "service/CurlTransport.h"
#include "service/LinkStatus.h"
#include "service/ServiceClient.h"
#include "tickets/PrintBusy.h"
#include "tickets/PrintJournal.h"

#include <QDir>
#include <QObject>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

const QString kPrinter = QStringLiteral("LINKED-1");

// A poll timer whose start and stop do nothing, so no poll begins on its own; polls happen only
// when cycle() asks, which lets a test count them exactly.
class IdleTimer final : public PollTimer
{
public:
    void stop() override {}
    void start() override {}
};

class SlowReplyTest : public SandboxSuite
{
protected:
    void SetUp() override
    {
        SandboxSuite::SetUp();
        sandbox->restore(); // jobs 12 and 15 queued for the printer
        createDataFolders();
        clearLog();
        ProgramSettings& setting = appSetting();
        setting.printerGUID = kPrinter;
        setting.printer = QStringLiteral("PDF file");
        setting.templateFile = QStringLiteral("standard.fr3");
        setting.pollAlways = true;
        appLinkState().internetConnection = true;
        appLinkState().printerLinked = true;
        // The journal folder is removed before the journal is opened, so no test inherits entries
        // from an earlier one.
        QDir(dataFolder() + QStringLiteral("/Journal")).removeRecursively();
        journal = std::make_unique<PrintJournal>(PrintJournal::defaultPath());

        PrintQueuePoll::Collaborators with;
        // Poll requests go out through the real client and transport over TLS, so time-outs are
        // those of the real stack.
        with.postToService = pollRequest(client, link, &context);
        // Stands in for printing: it records the job id and reports reference "REF" plus the id
        // through beforeSubmit when one is given, so job 12 becomes REF12; printed shows which
        // jobs got this far.
        with.printJob = [this](const JsonValue& job, qsizetype,
                               const PrintQueuePoll::BeforeSubmit& beforeSubmit) {
            const QString id = job.memberText(QStringLiteral("job_id"));
            const QString reference = QStringLiteral("REF") + id;
            if (beforeSubmit)
                beforeSubmit(id, reference,
                             QStringLiteral("printServer job ") + id + u' ' + reference);
            printed.append(id);
            return PrintQueuePoll::Printed{reference, QStringLiteral("test ") + id, 0, {}, {}};
        };
        // Gathered so a test can check that a slow reply is not reported through this path.
        with.notify = [this](const QString& text) { notices.append(text); };
        poll = std::make_unique<PrintQueuePoll>(
            timer, busy, [this]() -> PrintJournal& { return *journal; }, std::move(with));
    }

    // The poll holds a lambda that returns *journal, so it is destroyed first; resetting the
    // journal first would leave that reference dangling.
    void TearDown() override
    {
        poll.reset();
        journal.reset();
    }

    // One poll cycle, waited for on the event loop as the program's timer would go on.
    void cycle()
    {
        std::optional<QString> ended;
        poll->pollPrintQueue([&ended](const QString& error) { ended = error; });
        // Runs the event loop until the poll's completion callback has fired.
        ASSERT_TRUE(waitOnEventLoop([&ended] { return ended.has_value(); }));
        // Even a poll cut at its deadline ends with an empty error; the time-out is reported
        // through the log and the screen instead.
        EXPECT_TRUE(ended->isEmpty()) << ended->toStdString();
    }

    // Order of declaration is order of construction: client needs transport, link needs client and
    // screen, and poll comes last, so it is destroyed first.
    QObject context;
    CurlTransport transport;
    ServiceClient client{transport};
    RecordingScreen screen;
    LinkStatus link{client, screen};
    IdleTimer timer;
    PrintBusy busy;
    std::unique_ptr<PrintJournal> journal;
    std::unique_ptr<PrintQueuePoll> poll;
    QStringList printed;
    QStringList notices;
};

std::string modeName(const ::testing::TestParamInfo<ConnectionMode>& info)
{
    return info.param == ConnectionMode::System ? "SystemMode" : "ApplicationMode";
}

TEST_P(SlowReplyTest, ATricklingPollEndsAtItsDeadlineIsShownOnceAndTheNextPollPrints)
{
    // The whole request must end within one second, however steadily bytes arrive.
    client.setRequestDeadline(1000ms);
    // A byte every 150 ms: never long enough without a byte for the read time-out.
    sandbox->control(R"({"operation":"poll","trickleBytes":1,"trickleEveryMs":150,"times":2})");
    cycle();
    cycle();
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_TRUE(sandbox->clearings().isEmpty());
    EXPECT_EQ(sandbox->queuedJobs(kPrinter).size(), 2);
    // Two polls timed out, yet the log line appears once.
    EXPECT_EQ(logLinesEqual(QStringLiteral("polling server print queue: the service took longer "
                                           "than 1 s to answer; nothing was printed from it")),
              1);
    // The screen notice is likewise shown once for both time-outs.
    ASSERT_EQ(screen.notices.size(), 1);
    EXPECT_EQ(screen.notices[0].text, QStringLiteral("The service took longer than 1 s to answer; "
                                                     "nothing was printed from it"));
    EXPECT_TRUE(notices.isEmpty());
    // The service was reached: no outage, and the next poll goes out as usual.
    EXPECT_TRUE(appLinkState().internetConnection);
    EXPECT_EQ(logLinesEqual(LinkStatus::kConnectionLostLogLine), 0);

    // The trickle covered two polls only, so this third one gets a whole reply and prints both
    // jobs.
    cycle();
    EXPECT_EQ(printed, (QStringList{QStringLiteral("12"), QStringLiteral("15")}));
    EXPECT_TRUE(sandbox->queuedJobs(kPrinter).isEmpty());
    EXPECT_EQ(screen.notices.size(), 1);
    // Two cut polls and one whole poll; the idle timer ensures that no other poll went out.
    EXPECT_EQ(sandbox->requestedOperations().count(QStringLiteral("poll")), 3);
}

TEST_P(SlowReplyTest, ASlowReplyWholeWithinTheDeadlinePrints)
{
    client.setRequestDeadline(20000ms);
    // A trickle of 40 bytes every 40 ms is slow but finishes well inside 20 s, so nothing is cut
    // and no notice is shown.
    sandbox->control(R"({"operation":"poll","trickleBytes":40,"trickleEveryMs":40})");
    cycle();
    EXPECT_EQ(printed, (QStringList{QStringLiteral("12"), QStringLiteral("15")}));
    EXPECT_TRUE(sandbox->queuedJobs(kPrinter).isEmpty());
    EXPECT_TRUE(screen.notices.isEmpty());
}

TEST_P(SlowReplyTest, ATricklingDownloadEndsAtItsDeadlineBySizeAndWritesNothing)
{
    // One MiB (begun) of announced length on top of the floor: 1.5 s.
    client.setDownloadDeadline(1000ms, 500ms);
    sandbox->control(R"({"operation":"templates","trickleBytes":1,"trickleEveryMs":150})");
    const QString folder = testScratchFolder() + QStringLiteral("/trickled");
    const QString url = ServiceClient::contentUrl(QStringLiteral("/printServer/templates/"
                                                                 "standard.fr3"));
    // System mode reports the cut download as an outcome, while application mode throws, and the
    // message names the 1.5 s limit.
    if (systemMode()) {
        EXPECT_EQ(downloadAndWait(client, url, folder, QStringLiteral("standard.fr3")),
                  DownloadOutcome::BrokenOff);
    } else {
        try {
            downloadAndWait(client, url, folder, QStringLiteral("standard.fr3"));
            ADD_FAILURE() << "the download was stored";
        } catch (const ServiceError& e) {
            EXPECT_TRUE(e.message().endsWith(
                QStringLiteral("the service took longer than 1.5 s to answer")))
                << e.message().toStdString();
        }
    }
    // Hidden files count too, so not even a partial file is left.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Every test above runs once in each connection mode.
INSTANTIATE_TEST_SUITE_P(Modes, SlowReplyTest,
                         ::testing::Values(ConnectionMode::System, ConnectionMode::Application),
                         modeName);

} // namespace
