// A CUPS queue as the unattended loop reads and feeds it, against a private cupsd.

#include "platform/CupsQueue.h"

#include "CupsSandbox.h"
#include "TestApplication.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

CupsSandbox* g_cups = nullptr;
const QString kQueue = QStringLiteral("tickets");

// A one-page PDF, small enough to write by hand.
QByteArray onePagePdf()
{
    return QByteArrayLiteral("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                             "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                             "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 176 300]>>endobj\n"
                             "trailer<</Root 1 0 R>>\n%%EOF\n");
}

void admin(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(10000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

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
        if (g_cups && g_cups->isRunning()) {
            admin(u"cupsenable"_qs, {kQueue});
            admin(u"cupsaccept"_qs, {kQueue});
        }
    }
};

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
    const CupsQueue::State state = CupsQueue(c.queue).state();
    EXPECT_EQ(state.problem, c.problem) << state.reasons.toStdString();
}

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
    admin(u"cupsreject"_qs, {kQueue});
    const CupsQueue::Submission sent = CupsQueue(kQueue).submitPdf(u"t"_qs, onePagePdf(), {});
    EXPECT_EQ(sent.jobId, 0);
    EXPECT_FALSE(sent.error.isEmpty());
}

} // namespace

int main(int argc, char** argv)
{
    return runTestsWithCups(argc, argv, TestApplication::Core, {kQueue}, &g_cups);
}
