// A CUPS queue as the unattended loop reads and feeds it, against a private cupsd.

#include "platform/CupsQueue.h"

#include "CupsSandbox.h"
#include "TestApplication.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// main passes this pointer's address to runTestsWithCups; the fixtures treat null or a sandbox
// that is not running as a reason to skip, not as a failure.
CupsSandbox* g_cups = nullptr;
// The expected problem sentences below contain this queue name, so renaming it means changing
// those texts too.
const QString kQueue = QStringLiteral("tickets");

// A one-page PDF, small enough to write by hand.
QByteArray onePagePdf()
{
    // The same bytes are sent and then compared with the captured job, so the raw queue must pass
    // the document through unchanged; the 176 x 300 point MediaBox is about 62 x 106 mm (176 / 72
    // x 25.4 = 62.1).
    return QByteArrayLiteral("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                             "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                             "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 176 300]>>endobj\n"
                             "trailer<</Root 1 0 R>>\n%%EOF\n");
}

// Runs a CUPS admin tool and waits up to 10 seconds; a timeout or non-zero exit fails the test and
// shows the tool's stderr. An ASSERT returns only from this helper, so the calling test keeps
// running.
void admin(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(10000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Every test starts and ends with the queue enabled and accepting, so the tests that disable or
// reject it leave nothing behind for the next one.
class CupsQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_cups || !g_cups->isRunning())
            GTEST_SKIP() << "no private CUPS";
        admin(u"cupsenable"_qs, {kQueue});
        admin(u"cupsaccept"_qs, {kQueue});
    }
    void TearDown() override
    {
        // SetUp may have skipped because there was no sandbox, so restoring the queue is attempted
        // only when one is running.
        if (g_cups && g_cups->isRunning()) {
            admin(u"cupsenable"_qs, {kQueue});
            admin(u"cupsaccept"_qs, {kQueue});
        }
    }
};

// An empty problem means the queue is ready. disable holds the cupsdisable arguments as given, so
// it could name a queue other than the one being queried.
struct StateCase
{
    const char* name;
    QString queue;
    QStringList disable; // cupsdisable arguments
    bool reject;         // cupsreject
    QString problem;
};

class CupsQueueStates : public CupsQueueTest, public ::testing::WithParamInterface<StateCase>
{
};

TEST_P(CupsQueueStates, SayWhyNothingShouldBeSent)
{
    const StateCase& c = GetParam();
    if (!c.disable.isEmpty())
        admin(u"cupsdisable"_qs, c.disable);
    if (c.reject)
        admin(u"cupsreject"_qs, {kQueue});
    // A fresh CupsQueue reads the state at the moment of the call; on a mismatch, the raw CUPS
    // reasons are printed alongside.
    const CupsQueue::State state = CupsQueue(c.queue).state();
    EXPECT_EQ(state.problem, c.problem) << state.reasons.toStdString();
}

// Each instance is named after its case, as in Queues/CupsQueueStates.Stopped. NotInstalled
// queries a queue the sandbox never made while leaving kQueue as it is.
INSTANTIATE_TEST_SUITE_P(
    Queues, CupsQueueStates,
    ::testing::Values(
        StateCase{"Ready", kQueue, {}, false, QString()},
        StateCase{"Stopped", kQueue, {kQueue}, false, u"The ticket printer tickets is stopped"_qs},
        StateCase{
            "Rejecting", kQueue, {}, true, u"The ticket printer tickets is not accepting jobs"_qs},
        StateCase{"NotInstalled",
                  u"nowhere"_qs,
                  {},
                  false,
                  u"The ticket printer nowhere is not installed"_qs}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CupsQueueReasons, BlockingReasonsAreNamedWhateverTheirSuffix)
{
    CupsQueue::State state;
    // installed is set so the expected text depends on the reasons alone.
    state.installed = true;
    const struct
    {
        const char* reasons;
        const char* problem;
    } cases[] = {
        {"none", ""},
        {"media-empty-error", "The ticket printer p is out of paper"},
        {"toner-low-warning,door-open-warning", "The ticket printer p has its door open"},
        {"offline-report", "The ticket printer p is offline"},
        {"media-low-report", ""},
        {"paused", "The ticket printer p is paused"},
    };
    for (const auto& c : cases) {
        state.reasons = QString::fromLatin1(c.reasons);
        EXPECT_EQ(CupsQueue::describeProblem(u"p"_qs, state), QString::fromLatin1(c.problem))
            << c.reasons;
    }
}

TEST_F(CupsQueueTest, AnAcceptedJobHasAnIdAndArrivesWhole)
{
    // Files already captured from earlier tests are counted first, so the test waits for exactly
    // one more and checks the newest.
    const int before = g_cups->jobs(kQueue).size();
    const CupsQueue::Submission sent = CupsQueue(kQueue).submitPdf(
        u"printServer job 12 A12BCD"_qs, onePagePdf(), {{"media", "Custom.62x106mm"}});
    ASSERT_GT(sent.jobId, 0) << sent.error.toStdString();
    const QStringList jobs = g_cups->waitForJobs(kQueue, before + 1);
    ASSERT_EQ(jobs.size(), before + 1);
    QFile printed(jobs.last());
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_EQ(printed.readAll(), onePagePdf());
    EXPECT_EQ(g_cups->jobInfo(jobs.last()).value(u"title"_qs), u"printServer job 12 A12BCD"_qs);
}

TEST_F(CupsQueueTest, ARefusedJobHasNoIdAndCupsReason)
{
    // A rejecting queue refuses the submission itself: jobId 0 means no job, and error carries
    // CUPS' text. TearDown accepts jobs again.
    admin(u"cupsreject"_qs, {kQueue});
    const CupsQueue::Submission sent = CupsQueue(kQueue).submitPdf(u"t"_qs, onePagePdf(), {});
    EXPECT_EQ(sent.jobId, 0);
    EXPECT_FALSE(sent.error.isEmpty());
}

// Choosing the paper, case by case, without a scheduler.
struct MediaCase
{
    const char* name;
    QSizeF page;
    std::vector<CupsQueue::Media> media;
    QByteArray custom;
    CupsQueue::MediaChoice::Fit fit;
    QByteArray keyword;
    double scale;
};

class ChooseMedia : public ::testing::TestWithParam<MediaCase>
{
};

TEST_P(ChooseMedia, PicksWhatThePrinterListsAndSaysHow)
{
    const MediaCase& c = GetParam();
    // {c.media, c.custom} builds the offer as mediaOffer would return it, so chooseMedia is tested
    // without a scheduler.
    const CupsQueue::MediaChoice choice = CupsQueue::chooseMedia(c.page, {c.media, c.custom});
    EXPECT_EQ(choice.fit, c.fit);
    EXPECT_EQ(choice.keyword, c.keyword);
    EXPECT_NEAR(choice.scale(), c.scale, 0.005);
    // describe is empty exactly when nothing was listed, and worded for every other fit.
    EXPECT_EQ(choice.describe().isEmpty(), c.fit == CupsQueue::MediaChoice::Fit::Unlisted);
}

using Fit = CupsQueue::MediaChoice::Fit;
// Sizes are in hundredths of a millimetre (10160 is 101.6 mm), and so is the margin on each side.
// The last flag marks paper as loaded, which LoadedPaperFirstAmongThoseThatHoldIt relies on.
const CupsQueue::Media k4x6{"na_index-4x6_4x6in", 10160, 15240, 0, false};
const CupsQueue::Media kA4{"iso_a4_210x297mm", 21000, 29700, 0, false};
const CupsQueue::Media kA6Ready{"iso_a6_105x148mm", 10500, 14800, 0, true};
const CupsQueue::Media kTicket{"om_ticket_62.5x106.8mm", 6250, 10680, 0, false};
const CupsQueue::Media k2x4{"oe_2x4-label_2x4in", 5080, 10160, 0, false};
const CupsQueue::Media k4x6Margins{"na_index-4x6_4x6in", 10160, 15240, 500, false};

// Worked scales, where the smaller ratio wins. 4x6 for a 62 x 106 page gives min(101.6/62,
// 152.4/106) = 1.438. A6 gives min(105/62, 148/106) = 1.396. 5 mm margins leave 91.6 x 142.4 mm,
// giving 1.343. A 100 x 200 page is held by neither size, and 4x6's min(1.016, 0.762) shrinks it
// less than 2x4's 0.508.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseMedia,
    ::testing::Values(
        MediaCase{"NothingListedAsksForNothing", {62, 106}, {}, {}, Fit::Unlisted, {}, 1},
        MediaCase{"ASizeWithinAMillimetreIsThePage",
                  {62, 106},
                  {k4x6, kTicket},
                  {},
                  Fit::Exact,
                  "om_ticket_62.5x106.8mm",
                  1},
        MediaCase{"ALandscapePageMatchesAPortraitListing",
                  {106, 62},
                  {kTicket},
                  {},
                  Fit::Exact,
                  "om_ticket_62.5x106.8mm",
                  1},
        MediaCase{"ACustomSizeWhereTheQueueTakesOne",
                  {62, 106},
                  {k4x6},
                  "custom_62x106mm_62x106mm",
                  Fit::Custom,
                  "custom_62x106mm_62x106mm",
                  1},
        MediaCase{"AListedMatchBeatsACustomSize",
                  {62, 106},
                  {kTicket},
                  "custom_62x106mm_62x106mm",
                  Fit::Exact,
                  "om_ticket_62.5x106.8mm",
                  1},
        MediaCase{"TheSmallestThatHoldsItScaledToFit",
                  {62, 106},
                  {kA4, k4x6, k2x4},
                  {},
                  Fit::Larger,
                  "na_index-4x6_4x6in",
                  152.4 / 106},
        MediaCase{"LoadedPaperFirstAmongThoseThatHoldIt",
                  {62, 106},
                  {k4x6, kA6Ready},
                  {},
                  Fit::Larger,
                  "iso_a6_105x148mm",
                  148.0 / 106},
        MediaCase{"MarginsShrinkTheArea",
                  {62, 106},
                  {k4x6Margins},
                  {},
                  Fit::Larger,
                  "na_index-4x6_4x6in",
                  (152.4 - 10) / 106},
        MediaCase{"NoneHoldsItTheLeastShrinking",
                  {100, 200},
                  {k2x4, k4x6},
                  {},
                  Fit::Smaller,
                  "na_index-4x6_4x6in",
                  152.4 / 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChooseMediaWords, NameTheSizeAndTheMismatch)
{
    // The percentage is the scale rounded: 152.4 / 106 = 1.438 becomes 144 %. Exact matches get
    // the within-1-mm wording instead.
    EXPECT_EQ(CupsQueue::chooseMedia({62, 106}, {{k4x6, kA4}, {}}).describe(),
              u"na_index-4x6_4x6in (101.6 x 152.4 mm) for the template's 62 x 106 mm page, "
              "scaled to fit (144 %)"_qs);
    EXPECT_EQ(CupsQueue::chooseMedia({62, 106}, {{kTicket}, {}}).describe(),
              u"om_ticket_62.5x106.8mm (62.5 x 106.8 mm) for the template's 62 x 106 mm page, "
              "within 1 mm"_qs);
}

// A driverless printer (IPP Everywhere simulator) behind a queue made with -m everywhere.
const QString kDriverless = QStringLiteral("labels");

// The printer is added once per suite. s_ready remembers whether that worked, so every test in the
// suite fails with the sandbox's error instead of each one retrying.
class DriverlessQueue : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (g_cups && g_cups->isRunning() && !s_ready)
            s_ready = g_cups->addDriverlessPrinter(
                kDriverless, {u"na_index-4x6_4x6in"_qs, u"iso_a4_210x297mm"_qs});
    }
    void SetUp() override
    {
        if (!g_cups || !g_cups->isRunning())
            GTEST_SKIP() << "no private CUPS";
        ASSERT_TRUE(s_ready) << g_cups->errorString().toStdString();
    }

    static bool s_ready;
};
bool DriverlessQueue::s_ready = false;

TEST_F(DriverlessQueue, OffersOnlyWhatThePrinterListsAndNoCustomSize)
{
    const CupsQueue::MediaOffer offer = CupsQueue(kDriverless).mediaOffer({62, 106});
    QList<QByteArray> keywords;
    for (const CupsQueue::Media& media : offer.media)
        keywords.append(media.keyword);
    // The test sorts the keywords, so it depends on what the printer lists and not on the order.
    std::sort(keywords.begin(), keywords.end());
    EXPECT_EQ(keywords, (QList<QByteArray>{"iso_a4_210x297mm", "na_index-4x6_4x6in"}));
    // An empty customKeyword means the queue takes no custom size. mediaFor must then pick 4x6,
    // the smaller of the two listed sizes that hold 62 x 106 mm.
    EXPECT_TRUE(offer.customKeyword.isEmpty());

    const CupsQueue::MediaChoice choice = CupsQueue(kDriverless).mediaFor({62, 106});
    EXPECT_EQ(choice.fit, Fit::Larger);
    EXPECT_EQ(choice.keyword, QByteArray("na_index-4x6_4x6in"));
}

TEST_F(DriverlessQueue, AJobOnListedMediaCompletesAtThePrinterAndIsListedWithWhatTheLoopReads)
{
    const CupsQueue queue(kDriverless);
    const int before = static_cast<int>(g_cups->received(kDriverless).size());
    // Both times are in whole seconds, so createdAt is allowed to be one second earlier than this
    // reading.
    const qint64 sentAt = QDateTime::currentSecsSinceEpoch();
    const CupsQueue::Submission sent = queue.submitPdf(
        u"printServer job 31 K31LMN"_qs, onePagePdf(), {{"media", "na_index-4x6_4x6in"}});
    ASSERT_GT(sent.jobId, 0) << sent.error.toStdString();
    const CupsQueue::Job job = CupsSandbox::awaitJobEnd(kDriverless, sent.jobId);
    EXPECT_EQ(job.id, sent.jobId);
    EXPECT_EQ(job.stage, CupsQueue::Job::Stage::Completed)
        << job.reasons.toStdString() << ' ' << job.message.toStdString();
    EXPECT_EQ(job.title, u"printServer job 31 K31LMN"_qs);
    EXPECT_EQ(job.queue, kDriverless);
    EXPECT_EQ(job.documents, 1);
    EXPECT_GE(job.createdAt, sentAt - 1);
    // received counts what reached the simulated printer itself, beyond CUPS reporting the job
    // completed.
    EXPECT_EQ(g_cups->waitForReceived(kDriverless, before + 1).size(), before + 1);

    // Every queue's jobs when no queue is named, as a start after a crash reads them.
    const CupsQueue::JobList all = CupsQueue::jobs(QString());
    ASSERT_TRUE(all.error.isEmpty()) << all.error.toStdString();
    const CupsQueue::Job* listed = all.find(sent.jobId);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->title, job.title);
    EXPECT_EQ(listed->queue, kDriverless);
    // Counting by title checks that the job is listed only once across all queues.
    const auto titled = std::count_if(all.jobs.begin(), all.jobs.end(), [](const auto& j) {
        return j.title == u"printServer job 31 K31LMN"_qs;
    });
    EXPECT_EQ(titled, 1);
}

// What the program sent before: a custom size the printer does not list. CUPS takes the job,
// and the printer cancels it; the state says so with CUPS' reason.
TEST_F(DriverlessQueue, ACustomSizeItDoesNotListIsCancelledAtThePrinterWithItsReason)
{
    const CupsQueue queue(kDriverless);
    const CupsQueue::Submission sent =
        queue.submitPdf(u"t"_qs, onePagePdf(), {{"media", "Custom.62x106mm"}});
    ASSERT_GT(sent.jobId, 0) << sent.error.toStdString();
    const CupsQueue::Job job = CupsSandbox::awaitJobEnd(kDriverless, sent.jobId);
    EXPECT_TRUE(job.stage == CupsQueue::Job::Stage::Cancelled ||
                job.stage == CupsQueue::Job::Stage::Aborted)
        << static_cast<int>(job.stage);
    // At least one of reasons and message must explain the end, and reasons must not be "none".
    EXPECT_FALSE(job.reasons.isEmpty() && job.message.isEmpty());
    EXPECT_NE(job.reasons, u"none"_qs);
}

// A job CUPS does not know is missing from an answer that is no error; a queue it does not
// know has no jobs.
TEST_F(DriverlessQueue, AJobOrQueueCupsDoesNotKnowIsNotListed)
{
    const CupsQueue::JobList list = CupsQueue::jobs(kDriverless);
    EXPECT_TRUE(list.error.isEmpty()) << list.error.toStdString();
    // 987654 is an id no test here submitted, so it must be missing from a list that still reports
    // no error.
    EXPECT_EQ(list.find(987654), nullptr);
    const CupsQueue::JobList none = CupsQueue::jobs(u"no-such-queue"_qs);
    EXPECT_TRUE(none.error.isEmpty()) << none.error.toStdString();
    EXPECT_TRUE(none.jobs.empty());
}

// Cancelling ends a job that is still waiting; cancelling an unknown job says why it could not.
TEST_F(CupsQueueTest, ACancelledJobEndsCancelledAndAnUnknownOneCannotBe)
{
    // On a disabled queue the job stays pending, so it can still be cancelled; TearDown enables
    // the queue again.
    admin(u"cupsdisable"_qs, {kQueue});
    const CupsQueue::Submission sent = CupsQueue(kQueue).submitPdf(u"held"_qs, onePagePdf(), {});
    ASSERT_GT(sent.jobId, 0) << sent.error.toStdString();
    const CupsQueue::JobList waiting = CupsQueue::jobs(kQueue);
    ASSERT_NE(waiting.find(sent.jobId), nullptr);
    EXPECT_FALSE(waiting.find(sent.jobId)->ended());
    QString error;
    EXPECT_TRUE(CupsQueue::cancelJob(sent.jobId, &error)) << error.toStdString();
    EXPECT_EQ(CupsSandbox::awaitJobEnd(kQueue, sent.jobId).stage, CupsQueue::Job::Stage::Cancelled);
    // Cancelling an id that was never submitted fails and fills error.
    EXPECT_FALSE(CupsQueue::cancelJob(987654, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(CupsQueueTest, ARawQueueListsNoMediaAndIsAskedForNone)
{
    // kQueue lists no media, so nothing is asked for, and the job keeps whatever size the document
    // has.
    const CupsQueue::MediaChoice choice = CupsQueue(kQueue).mediaFor({62, 106});
    EXPECT_EQ(choice.fit, Fit::Unlisted);
    EXPECT_TRUE(choice.keyword.isEmpty());
}

// A label printer driver (CUPS' sample Zebra ZPL PPD) lists dozens of label sizes, none the
// template's, and takes custom sizes in a range: the page goes at its own size, unscaled.
TEST_F(CupsQueueTest, ADriverQueueWithCustomSizesGetsThePageAtItsOwnSize)
{
    // -E enables the new queue, and the capture URI gives it a device. The queue is not removed
    // when the test ends.
    admin(u"lpadmin"_qs, {u"-p"_qs, u"zebra"_qs, u"-E"_qs, u"-v"_qs, u"capture:/nonexistent"_qs,
                          u"-m"_qs, u"drv:///sample.drv/zebra.ppd"_qs});
    const CupsQueue::MediaOffer offer = CupsQueue(u"zebra"_qs).mediaOffer({62, 106});
    // More than ten sizes are listed, none within 1 mm of the page, yet the custom keyword still
    // beats scaling onto a larger listed size.
    EXPECT_GT(offer.media.size(), 10u);
    const CupsQueue::MediaChoice choice = CupsQueue::chooseMedia({62, 106}, offer);
    EXPECT_EQ(choice.fit, Fit::Custom);
    EXPECT_EQ(choice.keyword, QByteArray("custom_62x106mm_62x106mm"));
    EXPECT_DOUBLE_EQ(choice.scale(), 1);
    EXPECT_EQ(choice.describe(), u"custom_62x106mm_62x106mm (62 x 106 mm) for the template's 62 x "
                                 "106 mm page, a custom size the printer takes"_qs);
}

} // namespace

int main(int argc, char** argv)
{
    // Hands the queue names to create, and the address of g_cups, to runTestsWithCups, and returns
    // its result as the exit status.
    return runTestsWithCups(argc, argv, TestApplication::Core, {kQueue}, &g_cups);
}
