// Following jobs at the printer: a loop job and a reprint by hand meet the same rules, with
// CUPS' answers scripted and a real journal on disk.

#include "tickets/JobFollower.h"

#include "app/Clock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using State = PrintJournal::JobState;
using Kind = JobFollower::Event::Kind;
using Stage = CupsQueue::Job::Stage;
using RowKind = PrintJournal::Entry::Kind;

const QString kQueue = QStringLiteral("capture");
const QString kTitle = QStringLiteral("printServer job 12 A12BCD");

class JobFollowerTest : public ::testing::TestWithParam<RowKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        fresh();
    }
    // A journal of its own for each case.
    void fresh()
    {
        journal.reset();
        journal = std::make_unique<PrintJournal>(
            m_folder.filePath(QStringLiteral("printJournal%1.sqlite").arg(++m_journals)));
        sentAt = Clock::current().now().addSecs(-60);
        cancelled.clear();
        list = {};
    }

    // The row of job 12 at its intent, as a crash leaves it.
    PrintJournal::Entry intent()
    {
        if (GetParam() == RowKind::Loop) {
            journal->recordIntent(box, u"12"_qs, u"A12BCD"_qs, kTitle, kQueue, sentAt);
            return journal->entriesIn(State::Intent).front();
        }
        journal->recordReprintIntent(box, u"12"_qs, u"A12BCD"_qs, kTitle, kQueue, sentAt);
        return journal->reprintsIn(State::Intent).front();
    }
    // The row of job 12 at CUPS as job 7.
    PrintJournal::Entry submitted()
    {
        const PrintJournal::Entry row = intent();
        journal->recordSubmitted(row, u"CUPS job 7 on capture"_qs, kQueue, 7);
        return rowNow();
    }
    PrintJournal::Entry rowNow() const
    {
        if (GetParam() == RowKind::Loop)
            return *journal->entry(box, u"12"_qs);
        return journal->reprints(box, u"12"_qs).front();
    }
    State stateNow() const
    {
        if (GetParam() == RowKind::Loop)
            return journal->state(box, u"12"_qs);
        return journal->reprints(box, u"12"_qs).front().state;
    }

    // CUPS as scripted: its list (the same for every queue asked), and the jobs cancelled.
    JobFollower follower()
    {
        return JobFollower({[this](const QString&) { return list; },
                            [this](int id, QString*) {
                                cancelled.push_back(id);
                                return true;
                            },
                            [](const QString&, const QDateTime&) { return QString(); }});
    }
    CupsQueue::Job job(Stage stage, int documents = 1) const
    {
        CupsQueue::Job job;
        job.id = 7;
        job.queue = kQueue;
        job.title = kTitle;
        job.stage = stage;
        job.documents = documents;
        job.createdAt = sentAt.toSecsSinceEpoch() + 1;
        job.reasons = stage == Stage::Aborted ? u"job-aborted-by-system"_qs : QString();
        return job;
    }

    QTemporaryDir m_folder;
    int m_journals = 0;
    std::unique_ptr<PrintJournal> journal;
    QDateTime sentAt;
    const QString box = PrintJournal::printerKey(u"BOX-OFFICE-1"_qs);
    CupsQueue::JobList list;
    std::vector<int> cancelled;
};

// At the printer: completed, failed, forgotten unseen, its queue removed, CUPS not answering.
TEST_P(JobFollowerTest, EndsAJobAtThePrinterAsCupsSays)
{
    const struct
    {
        const char* name;
        std::vector<CupsQueue::Job> jobs;
        bool queueMissing;
        Kind kind;
        State state;
    } cases[] = {
        {"completed", {job(Stage::Completed)}, false, Kind::Completed, State::Completed},
        {"aborted", {job(Stage::Aborted)}, false, Kind::Failed, State::Failed},
        {"cancelled", {job(Stage::Cancelled)}, false, Kind::Failed, State::Failed},
        {"still printing", {job(Stage::Printing)}, false, Kind::Waiting, State::Submitted},
        // cancel -x, or a CUPS that keeps no ended jobs: it may have printed or not.
        {"no longer listed", {}, false, Kind::Unresolved, State::Unresolved},
        {"its queue removed", {}, true, Kind::Unresolved, State::Unresolved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        list.jobs = c.jobs;
        list.queueMissing = c.queueMissing;
        const JobFollower::Result result = follower().followSubmitted(*journal, {submitted()});
        ASSERT_EQ(result.events.size(), 1u);
        EXPECT_EQ(result.events[0].kind, c.kind);
        EXPECT_EQ(stateNow(), c.state);
        EXPECT_TRUE(result.answered);
        if (c.state == State::Failed) {
            EXPECT_TRUE(rowNow().reason.contains(u"CUPS job 7 on capture"_qs))
                << rowNow().reason.toStdString();
        }
        if (c.kind == Kind::Completed) {
            EXPECT_TRUE(journal->cupsKeepsHistory());
        }
        if (std::string(c.name) == "no longer listed") {
            EXPECT_FALSE(journal->cupsKeepsHistory());
        }
    }

    // CUPS does not answer: nothing is decided, and the reason is given.
    fresh();
    list.error = u"the scheduler is not running"_qs;
    const JobFollower::Result result = follower().followSubmitted(*journal, {submitted()});
    EXPECT_TRUE(result.events.empty());
    EXPECT_EQ(result.problem, u"the scheduler is not running"_qs);
    EXPECT_FALSE(result.answered);
    EXPECT_EQ(stateNow(), State::Submitted);
}

// A stopped loop job is cancelled before its booking prints again; a stopped reprint waits for
// the printer, as the person who asked for it expects.
TEST_P(JobFollowerTest, AStoppedJobIsCancelledOnlyWhenTheLoopPrintsItAgain)
{
    list.jobs = {job(Stage::Stopped)};
    const JobFollower::Result result = follower().followSubmitted(*journal, {submitted()});
    ASSERT_EQ(result.events.size(), 1u);
    if (GetParam() == RowKind::Loop) {
        EXPECT_EQ(result.events[0].kind, Kind::Failed);
        EXPECT_EQ(cancelled, std::vector<int>{7});
        EXPECT_EQ(stateNow(), State::Failed);
    } else {
        EXPECT_EQ(result.events[0].kind, Kind::Waiting);
        EXPECT_TRUE(cancelled.empty());
        EXPECT_EQ(stateNow(), State::Submitted);
    }
}

// After a crash: whether the job whose intent was written reached CUPS.
TEST_P(JobFollowerTest, SettlesWhatACrashLeftAtItsIntent)
{
    const bool loop = GetParam() == RowKind::Loop;
    const struct
    {
        const char* name;
        std::vector<CupsQueue::Job> jobs;
        bool cupsKeepsHistory;
        Kind kind;
        State state; // of the row afterwards
        bool cancelled;
    } cases[] = {
        // Where CUPS keeps ended jobs, not listed means never sent: the loop prints it when the
        // service returns it; a reprint failed, and its person decides.
        {"not listed, history kept",
         {},
         true,
         Kind::NeverSent,
         loop ? State::Unknown : State::Failed,
         false},
        {"not listed, no history", {}, false, Kind::Unresolved, State::Unresolved, false},
        {"reached CUPS", {job(Stage::Waiting)}, true, Kind::Reached, State::Submitted, false},
        {"reached CUPS and printed",
         {job(Stage::Completed)},
         false,
         Kind::Reached,
         State::Submitted,
         false},
        // Held without its document: it would wait for one until CUPS gives up.
        {"cut off while it was sent",
         {job(Stage::Waiting, 0)},
         true,
         Kind::CutOff,
         State::Failed,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        journal->setCupsKeepsHistory(c.cupsKeepsHistory);
        list.jobs = c.jobs;
        const JobFollower::Result result = follower().resolveIntents(*journal, {intent()});
        ASSERT_EQ(result.events.size(), 1u);
        EXPECT_EQ(result.events[0].kind, c.kind);
        EXPECT_EQ(stateNow(), c.state);
        EXPECT_EQ(cancelled, c.cancelled ? std::vector<int>{7} : std::vector<int>{});
        if (c.state == State::Submitted) {
            EXPECT_EQ(rowNow().cupsJob, 7);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LoopJobAndReprint, JobFollowerTest,
                         ::testing::Values(RowKind::Loop, RowKind::Reprint), [](const auto& info) {
                             return info.param == RowKind::Loop ? "LoopJob" : "Reprint";
                         });

} // namespace
