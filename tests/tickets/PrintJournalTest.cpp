// The print journal: what it remembers across a restart, per printer, and what it forgets.

#include "tickets/PrintJournal.h"

#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "tickets/TicketsError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

using State = PrintJournal::JobState;

// A fixed UTC instant that every recorded job is stamped with; tests shift it by seconds or days,
// so orderings, ages and the confirmation time they expect are fixed by the test itself.
const QDateTime kMonday(QDate(2026, 12, 7), QTime(10, 0), Qt::UTC);

// Each test gets its own temporary folder and a journal path in a "Journal" subfolder that does
// not exist yet, so constructing the journal in SetUp also has to create that folder.
class PrintJournalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stops the test before any journal is made if the temporary folder could not be created.
        ASSERT_TRUE(m_folder.isValid());
        m_path = m_folder.filePath(u"Journal/printJournal.sqlite"_qs);
        // Every test starts with an open journal in `journal`, on a file that nothing else has
        // touched.
        reopen();
    }
    // As after a crash or a restart of the program.
    void reopen()
    {
        // The old journal is destroyed before the new one is built, so the two never hold the file
        // at once and everything the new one knows has to come from the file.
        journal.reset();
        journal = std::make_unique<PrintJournal>(m_path);
    }

    QTemporaryDir m_folder;
    QString m_path;
    std::unique_ptr<PrintJournal> journal;
    // Tests pass these derived keys, never the raw printer IDs, to every per-printer call; one
    // test checks that the stored key does not contain the ID.
    const QString box = PrintJournal::printerKey(u"BOX-OFFICE-1"_qs);
    const QString bar = PrintJournal::printerKey(u"BAR-2"_qs);
};

TEST_F(PrintJournalTest, FollowsAJobFromPrinterToConfirmedClearingAcrossRestarts)
{
    // A job that was never recorded reads as Unknown instead of throwing.
    EXPECT_EQ(journal->state(box, u"12"_qs), State::Unknown);
    journal->recordIntent(box, u"12"_qs, u"A12BCD"_qs, u"printServer job 12 A12BCD"_qs,
                          u"capture"_qs, kMonday);
    journal->recordIntent(box, u"15"_qs, u"B15XYZ"_qs, u"printServer job 15 B15XYZ"_qs,
                          u"capture"_qs, kMonday.addSecs(1));
    // Both intents must survive a restart; entriesIn lists job 12 first because its intent time is
    // one second earlier than that of job 15.
    reopen();
    EXPECT_EQ(journal->state(box, u"12"_qs), State::Intent);
    ASSERT_EQ(journal->entriesIn(State::Intent).size(), 2u);
    EXPECT_EQ(journal->entriesIn(State::Intent)[0].title, u"printServer job 12 A12BCD"_qs);

    // The spool text, queue and CUPS job number passed here are what entriesIn(Submitted) returns
    // after the next reopen.
    journal->recordSubmitted(box, u"12"_qs, u"CUPS job 3 on capture"_qs, u"capture"_qs, 3);
    // forgetIntent on a job still in its first Intent deletes the row, so after the restart job 15
    // is Unknown again.
    journal->forgetIntent(box, u"15"_qs); // it never reached the printer
    reopen();
    EXPECT_EQ(journal->state(box, u"15"_qs), State::Unknown);
    const std::vector<PrintJournal::Entry> submitted = journal->entriesIn(State::Submitted);
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].cupsJob, 3);
    EXPECT_EQ(submitted[0].queue, u"capture"_qs);
    EXPECT_EQ(submitted[0].printerKey, box);
    // A submitted job is not handed out for clearing yet; toClear lists a job only once it is
    // Completed.
    EXPECT_TRUE(journal->toClear(box).isEmpty()); // cleared only once completed

    journal->recordCompleted(box, u"12"_qs);
    EXPECT_EQ(journal->toClear(box), QStringList{u"12"_qs});
    // A poll before the clearing was asked for confirms nothing.
    EXPECT_TRUE(journal->confirmCleared(box, {}, kMonday.addSecs(4)).isEmpty());
    journal->recordClearRequested(box, {u"12"_qs});
    reopen();
    // The second argument lists the IDs the service still shows; job 12 is among them, so its
    // clearing is not confirmed.
    EXPECT_TRUE(journal->confirmCleared(box, {u"12"_qs}, kMonday.addSecs(5)).isEmpty());
    // Job 12 no longer appears in the list ({"99"}), so the call returns it as confirmed and
    // stores the time passed (kMonday plus 6 seconds) as clearedAt.
    EXPECT_EQ(journal->confirmCleared(box, {u"99"_qs}, kMonday.addSecs(6)), QStringList{u"12"_qs});
    EXPECT_TRUE(journal->toClear(box).isEmpty());
    const std::optional<PrintJournal::Entry> entry = journal->entry(box, u"12"_qs);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, State::Completed);
    EXPECT_EQ(entry->spooledAs, u"CUPS job 3 on capture"_qs);
    // printedAt keeps the time of the intent, not that of completion or confirmation.
    EXPECT_EQ(entry->printedAt, kMonday);
    EXPECT_EQ(entry->clearedAt, kMonday.addSecs(6));

    // Returned after all: cleared again, waiting for a new confirmation.
    journal->recordReturned(box, u"12"_qs);
    // After recordReturned the confirmed job is listed for clearing again, so the next poll asks
    // the service once more.
    EXPECT_EQ(journal->toClear(box), QStringList{u"12"_qs});
}

// Three full attempts on job 7 each end in recordFailed, and the count grows by one per attempt:
// 1, 2, then 3.
TEST_F(PrintJournalTest, CountsFailuresAcrossAttempts)
{
    for (int attempt = 1; attempt <= 3; ++attempt) {
        journal->recordIntent(box, u"7"_qs, {}, u"printServer job 7 "_qs, u"capture"_qs,
                              kMonday.addSecs(attempt));
        // The CUPS job number is simply the attempt number here; all that matters is that each
        // attempt has its own.
        journal->recordSubmitted(box, u"7"_qs, {}, u"capture"_qs, attempt);
        journal->recordFailed(box, u"7"_qs, u"aborted %1"_qs.arg(attempt),
                              kMonday.addSecs(attempt));
        EXPECT_EQ(journal->entry(box, u"7"_qs)->failures, attempt);
    }
    // An attempt that never reached the printer leaves the count as it was.
    journal->recordIntent(box, u"7"_qs, {}, u"printServer job 7 "_qs, u"capture"_qs, kMonday);
    // Unlike a first intent, forgetting the intent of a job that already failed keeps the row: it
    // stays Failed, with 3 failures and the reason "aborted 3".
    journal->forgetIntent(box, u"7"_qs);
    const std::optional<PrintJournal::Entry> entry = journal->entry(box, u"7"_qs);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, State::Failed);
    EXPECT_EQ(entry->failures, 3);
    EXPECT_EQ(entry->reason, u"aborted 3"_qs);
}

// What only a person can settle: a job whose outcome is unknown, or one the printer gave up on.
// "It printed" counts it as completed; "Print again" puts it back on its own row, and a failure
// of that attempt goes straight back to the person.
TEST_F(PrintJournalTest, BookingsThatNeedAPersonAreSettledOnlyByAPerson)
{
    journal->recordIntent(box, u"12"_qs, u"A12BCD"_qs, u"printServer job 12 A12BCD"_qs,
                          u"capture"_qs, kMonday);
    journal->recordSubmitted(box, u"12"_qs, u"CUPS job 3 on capture"_qs, u"capture"_qs, 3);
    // Only a job in a person's hands can be marked printed.
    EXPECT_FALSE(journal->recordMarkedPrinted(box, u"12"_qs, kMonday));
    // Marking the job Unresolved makes needsPerson true and keeps it out of toClear; the reason
    // given here reappears in the history text checked below.
    journal->recordUnresolved(box, u"12"_qs, u"CUPS no longer lists it"_qs, kMonday.addSecs(5));
    reopen();
    std::optional<PrintJournal::Entry> entry = journal->entry(box, u"12"_qs);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, State::Unresolved);
    EXPECT_TRUE(entry->needsPerson());
    EXPECT_TRUE(journal->toClear(box).isEmpty());
    ASSERT_EQ(journal->entriesNeedingPerson().size(), 1u);
    // A cutoff one day before kMonday includes job 12; its outcome joins "outcome unknown" with
    // the reason given to recordUnresolved.
    ASSERT_FALSE(journal->history(kMonday.addDays(-1)).empty());
    EXPECT_TRUE(journal->history(kMonday.addDays(-1))[0].needsPerson);
    EXPECT_EQ(journal->history(kMonday.addDays(-1))[0].outcome,
              u"needs a person: outcome unknown (CUPS no longer lists it)"_qs);

    // Print again, and the printer aborts it: the person decides again, the loop does not.
    journal->recordPrintAgainIntent(box, u"12"_qs, u"A12BCD"_qs, u"printServer job 12 A12BCD"_qs,
                                    u"capture"_qs, kMonday.addSecs(60));
    // recordPrintAgainIntent puts the same row back in Intent and sets byHand on it.
    entry = journal->entry(box, u"12"_qs);
    EXPECT_EQ(entry->state, State::Intent);
    EXPECT_TRUE(entry->byHand);
    journal->recordSubmitted(box, u"12"_qs, u"CUPS job 4 on capture"_qs, u"capture"_qs, 4);
    // With byHand set, a failure of this attempt leaves the job Failed and needing a person, so it
    // is settled by hand again.
    journal->recordFailed(box, u"12"_qs, u"aborted"_qs, kMonday.addSecs(70));
    entry = journal->entry(box, u"12"_qs);
    EXPECT_EQ(entry->state, State::Failed);
    EXPECT_TRUE(entry->needsPerson());

    // A crash in the middle of a person's attempt never deletes what the attempt before left.
    journal->recordPrintAgainIntent(box, u"12"_qs, {}, u"printServer job 12 A12BCD"_qs,
                                    u"capture"_qs, kMonday.addSecs(80));
    // Forgetting the intent of a by-hand attempt keeps the row as it was before that attempt: it
    // still needs a person and is not deleted.
    journal->forgetIntent(box, u"12"_qs);
    entry = journal->entry(box, u"12"_qs);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->needsPerson());

    // It printed after all: completed, to be cleared.
    EXPECT_TRUE(journal->recordMarkedPrinted(box, u"12"_qs, kMonday.addSecs(90)));
    // recordMarkedPrinted returned true this time because the job was in a person's hands; for the
    // Submitted job earlier it returned false.
    entry = journal->entry(box, u"12"_qs);
    EXPECT_EQ(entry->state, State::Completed);
    EXPECT_FALSE(entry->needsPerson());
    // Once marked printed, the job is Completed and listed for clearing, and nothing is left
    // needing a person.
    EXPECT_EQ(journal->toClear(box), QStringList{u"12"_qs});
    EXPECT_TRUE(journal->entriesNeedingPerson().empty());
}

// What the program learnt, and the printer IDs it still clears for, survive a restart; the
// IDs are not kept in the clear.
TEST_F(PrintJournalTest, RemembersCupsHistoryAndPreviousPrinterIdsAcrossRestarts)
{
    // A new journal does not assume that CUPS keeps history.
    EXPECT_FALSE(journal->cupsKeepsHistory());
    journal->setCupsKeepsHistory(true);
    journal->addPreviousPrinterId(u"BOX-OFFICE-1"_qs, kMonday);
    journal->addPreviousPrinterId(u"BAR-2"_qs, kMonday.addSecs(1));
    // Adding BOX-OFFICE-1 a second time does not duplicate it: after the reopen it appears once
    // among the two IDs.
    journal->addPreviousPrinterId(u"BOX-OFFICE-1"_qs, kMonday.addSecs(2));
    reopen();
    EXPECT_TRUE(journal->cupsKeepsHistory());
    EXPECT_EQ(journal->previousPrinterIds(), (QStringList{u"BOX-OFFICE-1"_qs, u"BAR-2"_qs}));
    journal->setCupsKeepsHistory(false);
    journal->removePreviousPrinterId(u"BOX-OFFICE-1"_qs);
    reopen();
    EXPECT_FALSE(journal->cupsKeepsHistory());
    EXPECT_EQ(journal->previousPrinterIds(), QStringList{u"BAR-2"_qs});
    // Closing the journal first means the check reads the file as it was left on disk; the removed
    // ID BAR-2 must not appear in its raw bytes either.
    journal.reset();
    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("BAR-2"));

    // Pending work of a printer ID: at the printer, printed and not confirmed, or a person's.
    reopen();
    // Pending work is traced through each stage of one job: Intent, Unresolved, marked printed
    // while its clearing is unconfirmed, and finally confirmed.
    EXPECT_FALSE(journal->hasPendingWork(bar));
    journal->recordIntent(bar, u"5"_qs, {}, {}, u"capture"_qs, kMonday);
    EXPECT_TRUE(journal->hasPendingWork(bar));
    journal->recordSubmitted(bar, u"5"_qs, {}, u"capture"_qs, 7);
    journal->recordUnresolved(bar, u"5"_qs, u"gone"_qs, kMonday);
    EXPECT_TRUE(journal->hasPendingWork(bar));
    journal->recordMarkedPrinted(bar, u"5"_qs, kMonday);
    EXPECT_TRUE(journal->hasPendingWork(bar));
    journal->recordClearRequested(bar, {u"5"_qs});
    // An empty list of IDs still at the service confirms job 5, and only after that does the
    // printer ID have nothing pending.
    journal->confirmCleared(bar, {}, kMonday.addSecs(9));
    EXPECT_FALSE(journal->hasPendingWork(bar));
}

TEST_F(PrintJournalTest, KeepsEachPrinterIdApart)
{
    journal->recordIntent(box, u"7"_qs, {}, {}, u"capture"_qs, kMonday);
    journal->recordCompleted(box, u"7"_qs);
    // Job 7 exists for box only; the same job ID under bar is Unknown.
    EXPECT_EQ(journal->state(bar, u"7"_qs), State::Unknown);
    journal->recordClearRequested(bar, {u"7"_qs});
    // A clearing request made under bar for a job recorded under box matches no row, so the
    // request changes nothing and nothing is confirmed.
    EXPECT_TRUE(journal->confirmCleared(bar, {}, kMonday).isEmpty());
    EXPECT_EQ(journal->toClear(box), QStringList{u"7"_qs});
    EXPECT_TRUE(journal->toClear(bar).isEmpty());
}

TEST_F(PrintJournalTest, PrunesConfirmedRowsAfterThirtyDaysButNeverAnUnconfirmedOne)
{
    // Records a job as completed with its clearing requested and, if `confirmed`, confirmed at the
    // same time as the intent.
    const auto printed = [this](const QString& id, const QDateTime& at, bool confirmed) {
        journal->recordIntent(box, id, {}, {}, u"capture"_qs, at);
        journal->recordCompleted(box, id);
        journal->recordClearRequested(box, {id});
        if (confirmed)
            journal->confirmCleared(box, {}, at);
    };
    printed(u"1"_qs, kMonday.addDays(-40), true);
    printed(u"2"_qs, kMonday.addDays(-40), false);
    printed(u"3"_qs, kMonday.addDays(-29), true);
    journal->recordIntent(box, u"4"_qs, {}, {}, u"capture"_qs, kMonday.addDays(-40));
    journal->recordSubmitted(box, u"4"_qs, {}, u"capture"_qs, 4);
    journal->recordFailed(box, u"4"_qs, u"aborted"_qs, kMonday.addDays(-40));
    journal->recordIntent(box, u"5"_qs, {}, {}, u"capture"_qs, kMonday.addDays(-40));
    journal->recordSubmitted(box, u"5"_qs, {}, u"capture"_qs, 5);
    // Pruning at kMonday drops confirmed rows older than thirty days (job 1, 40 days) and the old
    // failed job 4, keeps the 29-day-old confirmed job 3, and keeps job 5, which is still
    // Submitted after 40 days.
    journal->prune(kMonday);
    EXPECT_EQ(journal->state(box, u"1"_qs), State::Unknown);
    EXPECT_EQ(journal->state(box, u"2"_qs), State::Completed);
    EXPECT_EQ(journal->state(box, u"3"_qs), State::Completed);
    EXPECT_EQ(journal->state(box, u"4"_qs), State::Unknown);
    EXPECT_EQ(journal->state(box, u"5"_qs), State::Submitted);
}

// The earlier form of the table has no state column; the journal must read such a file without
// losing its rows.
TEST_F(PrintJournalTest, ReadsAJournalOfTheEarlierFormAsPrintedJobs)
{
    journal.reset();
    // The journal is closed and its file removed, so the table built below is the only content
    // when the journal reopens.
    QFile::remove(m_path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"old"_qs);
        db.setDatabaseName(m_path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        // Only the columns of the earlier form: no state, title, queue, failures or job data.
        ASSERT_TRUE(query.exec(u"CREATE TABLE printed (printer_key TEXT NOT NULL, job_id TEXT "
                               u"NOT NULL, booking_reference TEXT NOT NULL DEFAULT '', printed_at "
                               u"TEXT NOT NULL, spooled_as TEXT NOT NULL DEFAULT '', cleared_at "
                               u"TEXT, PRIMARY KEY (printer_key, job_id))"_qs));
        ASSERT_TRUE(
            query.exec(u"INSERT INTO printed VALUES ('%1', '12', 'A12BCD', "
                       u"'2026-12-07T10:00:00.000Z', 'CUPS job 3 on capture', NULL)"_qs.arg(box)));
        db.close();
    }
    // The connection is removed only after the block has destroyed every QSqlDatabase copy, as Qt
    // requires before removeDatabase.
    QSqlDatabase::removeDatabase(u"old"_qs);
    reopen();
    // A row with no state column reads as Completed, and because its cleared_at is NULL it is
    // listed for clearing.
    EXPECT_EQ(journal->state(box, u"12"_qs), State::Completed);
    EXPECT_EQ(journal->toClear(box), QStringList{u"12"_qs});
}

TEST_F(PrintJournalTest, IsPrivateDurableAndHoldsNoPrinterIdInTheClear)
{
    journal->recordIntent(box, u"12"_qs, u"A12BCD"_qs, {}, u"capture"_qs, kMonday);
    // Neither the group nor others may read the file: it holds bookings.
    EXPECT_EQ(QFile::permissions(m_path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"inspect"_qs);
        db.setDatabaseName(m_path);
        ASSERT_TRUE(db.open());
        QSqlQuery mode(u"PRAGMA journal_mode"_qs, db);
        ASSERT_TRUE(mode.next());
        // SQLite reports write-ahead logging as the journal mode of the file.
        EXPECT_EQ(mode.value(0).toString(), u"wal"_qs);
        QSqlQuery keys(u"SELECT printer_key FROM printed"_qs, db);
        ASSERT_TRUE(keys.next());
        // The key stored in the table does not contain the printer ID in readable form.
        EXPECT_FALSE(keys.value(0).toString().contains(u"BOX-OFFICE"_qs));
    }
    QSqlDatabase::removeDatabase(u"inspect"_qs);
    journal.reset();
    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Once the journal is closed, the raw bytes of the file do not contain the printer ID either.
    EXPECT_FALSE(file.readAll().contains("BOX-OFFICE-1"));
}

TEST_F(PrintJournalTest, RefusesToWorkWhereItCannotWrite)
{
    QFile blocker(m_folder.filePath(u"blocker"_qs));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A plain file stands where the journal's folder would have to be, so the folder cannot be
    // made and the constructor throws TicketsError.
    EXPECT_THROW(PrintJournal(m_folder.filePath(u"blocker/journal.sqlite"_qs)), TicketsError);
}

// Each refusal names the file and what to do, and leaves no connection behind: the program
// tries again at every poll.
TEST_F(PrintJournalTest, ACorruptJournalIsRefusedWithoutLeakingConnections)
{
    journal.reset();
    {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The first 16 bytes resemble SQLite's header but name a different format, so SQLite
        // refuses the file as not a database.
        file.write(QByteArray("SQLite format 2\0", 16) + QByteArray(4096, '\x7f'));
    }
    const qsizetype connections = QSqlDatabase::connectionNames().size();
    // Fifty refusals in a row: a connection left behind by each refusal would show in the count
    // after the loop.
    for (int i = 0; i < 50; ++i) {
        try {
            PrintJournal opened(m_path);
            FAIL() << "a corrupt journal was opened";
        } catch (const TicketsError& e) {
            // A file that SQLite refuses is reported as "cannot be read" with the advice to move
            // it aside, unlike faults that can be fixed where the file stands.
            EXPECT_TRUE(
                e.message().startsWith(u"The print journal "_qs + m_path + u" cannot be read ("_qs))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(u"move that file aside"_qs));
        }
    }
    EXPECT_EQ(QSqlDatabase::connectionNames().size(), connections);
}

// A journal that opens but cannot be written (here: another program holds its write lock) is
// refused when it opens, before any job goes out.
TEST_F(PrintJournalTest, TestsAWriteWhenItOpens)
{
    journal.reset();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"holder"_qs);
        db.setDatabaseName(m_path);
        ASSERT_TRUE(db.open());
        QSqlQuery lock(db);
        // The holder's exclusive transaction keeps any other connection from writing, although
        // opening the file can still succeed.
        ASSERT_TRUE(lock.exec(u"BEGIN EXCLUSIVE"_qs));
        // Counted while the holder's connection exists, so only a connection leaked by the refused
        // journal would change it.
        const qsizetype connections = QSqlDatabase::connectionNames().size();
        try {
            PrintJournal opened(m_path);
            ADD_FAILURE() << "a journal that cannot be written was opened";
        } catch (const TicketsError& e) {
            // The constructor attempts a write while it opens, so the lock shows as "cannot be
            // written" before any job could go out.
            EXPECT_TRUE(e.message().startsWith(u"The print journal "_qs + m_path +
                                               u" cannot be written ("_qs))
                << e.message().toStdString();
        }
        EXPECT_EQ(QSqlDatabase::connectionNames().size(), connections);
        // Rolling back and closing releases the lock before the same path is opened again below.
        lock.exec(u"ROLLBACK"_qs);
        db.close();
    }
    QSqlDatabase::removeDatabase(u"holder"_qs);
    // With the lock released, the same file opens without an error: the refusal left nothing
    // behind.
    EXPECT_NO_THROW(PrintJournal{m_path});
}

} // namespace

// What a person sees in the history, for each way a job can stand.
TEST_F(PrintJournalTest, TellsInTheHistoryHowEachJobWentNewestFirst)
{
    journal->recordIntent(box, u"1"_qs, u"AAA111"_qs, {}, u"PDF file"_qs, kMonday);
    // The third argument names the file the job was printed to; the job goes straight from Intent
    // to Completed.
    journal->recordCompleted(box, u"1"_qs, u"a.pdf"_qs);
    journal->recordIntent(box, u"2"_qs, u"BBB222"_qs, {}, u"capture"_qs, kMonday.addSecs(60));
    journal->recordSubmitted(box, u"2"_qs, u"CUPS job 9 on capture"_qs, u"capture"_qs, 9);
    journal->recordIntent(box, u"3"_qs, u"CCC333"_qs, {}, u"capture"_qs, kMonday.addSecs(120));
    journal->recordSubmitted(box, u"3"_qs, {}, u"capture"_qs, 10);
    journal->recordFailed(box, u"3"_qs, u"CUPS job 10 on capture was aborted: paper jam"_qs,
                          kMonday.addSecs(130));
    journal->recordIntent(box, u"4"_qs, u"DDD444"_qs, {}, u"capture"_qs, kMonday.addSecs(180));
    journal->recordCompleted(box, u"4"_qs);
    journal->recordClearRequested(box, {u"4"_qs});
    journal->confirmCleared(box, {}, kMonday.addSecs(200));
    // A job of the other printer key; the history mixes all printers.
    journal->recordIntent(bar, u"5"_qs, u"EEE555"_qs, {}, u"capture"_qs, kMonday.addSecs(240));
    // Older than asked for.
    journal->recordIntent(box, u"0"_qs, u"OLD000"_qs, {}, u"capture"_qs, kMonday.addDays(-31));

    // A cutoff 30 days back leaves out job 0 (31 days old); the other jobs come newest first by
    // their times: 5, 4, 3, 2, then 1.
    const std::vector<PrintJournal::HistoryRow> rows = journal->history(kMonday.addDays(-30));
    // An Intent (job 5) and a Submitted job (job 2) both read "waiting for the printer"; only a
    // confirmed clearing adds "cleared at the service", and a failure adds its reason.
    const std::vector<std::pair<QString, QString>> expected = {
        {u"5"_qs, u"waiting for the printer"_qs},
        {u"4"_qs, u"completed, cleared at the service"_qs},
        {u"3"_qs, u"failed at the printer: CUPS job 10 on capture was aborted: paper jam"_qs},
        {u"2"_qs, u"waiting for the printer"_qs},
        {u"1"_qs, u"completed"_qs},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].jobId, expected[i].first) << i;
        EXPECT_EQ(rows[i].outcome, expected[i].second) << i;
        EXPECT_FALSE(rows[i].reprint);
    }
    // rows[4] is job 1: the printer column holds the printer named at its intent, and `at` is the
    // time of that intent.
    EXPECT_EQ(rows[4].printer, u"PDF file"_qs);
    EXPECT_EQ(rows[4].bookingReference, u"AAA111"_qs);
    EXPECT_EQ(rows[4].at, kMonday);
}

// A reprint by hand is recorded and shown, but never counts as the job itself: nothing of it
// is cleared, followed as the job or read by the loop.
TEST_F(PrintJournalTest, KeepsReprintsApartFromTheJobsTheLoopPrints)
{
    // The last argument is the job's data, stored with the row; it is what later lets the history
    // offer a reprint.
    journal->recordIntent(box, u"12"_qs, u"A12BCD"_qs, u"printServer job 12 A12BCD"_qs,
                          u"capture"_qs, kMonday, R"({"job_id":"12"})");
    journal->recordSubmitted(box, u"12"_qs, {}, u"capture"_qs, 3);
    journal->recordCompleted(box, u"12"_qs);
    journal->recordClearRequested(box, {u"12"_qs});
    journal->confirmCleared(box, {}, kMonday.addSecs(10));

    // recordReprintIntent makes a separate reprint row and returns its ID, which is the only thing
    // later calls need to address it.
    const qint64 first = journal->recordReprintIntent(box, u"12"_qs, u"A12BCD"_qs,
                                                      u"printServer reprint 12 A12BCD"_qs,
                                                      u"capture"_qs, kMonday.addSecs(60));
    // An Entry with only kind and reprintId set is enough for the Entry overloads of
    // recordSubmitted and recordFailed to find the reprint row.
    const auto reprintRow = [](qint64 id) {
        PrintJournal::Entry row;
        row.kind = PrintJournal::Entry::Kind::Reprint;
        row.reprintId = id;
        return row;
    };
    // The first reprint is left Submitted, while the second fails below.
    journal->recordSubmitted(reprintRow(first), u"CUPS job 8 on capture"_qs, u"capture"_qs, 8);
    const qint64 second = journal->recordReprintIntent(box, u"12"_qs, u"A12BCD"_qs,
                                                       u"printServer reprint 12 A12BCD"_qs,
                                                       u"capture"_qs, kMonday.addSecs(120));
    journal->recordSubmitted(reprintRow(second), u"CUPS job 9 on capture"_qs, u"capture"_qs, 9);
    journal->recordFailed(reprintRow(second), u"CUPS job 9 on capture was aborted"_qs,
                          kMonday.addSecs(130));
    reopen();

    // Reprint rows never reach toClear or the state lists the loop reads, and the job itself keeps
    // its state and the clearedAt of its own confirmation.
    EXPECT_TRUE(journal->toClear(box).isEmpty());
    EXPECT_TRUE(journal->entriesIn(State::Submitted).empty());
    EXPECT_TRUE(journal->entriesIn(State::Failed).empty());
    const std::optional<PrintJournal::Entry> entry = journal->entry(box, u"12"_qs);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, State::Completed);
    EXPECT_EQ(entry->clearedAt, kMonday.addSecs(10));

    // Reprints are read only through reprintsIn: the one still at the printer is the first
    // reprint, with its CUPS job 8 and its queue.
    const std::vector<PrintJournal::Entry> waiting = journal->reprintsIn(State::Submitted);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].kind, PrintJournal::Entry::Kind::Reprint);
    EXPECT_EQ(waiting[0].reprintId, first);
    EXPECT_EQ(waiting[0].cupsJob, 8);
    EXPECT_EQ(waiting[0].queue, u"capture"_qs);
    ASSERT_EQ(journal->reprints(box, u"12"_qs).size(), 2u);

    // The two reprints and the job come newest first: the failed second reprint, the waiting first
    // one, then the job's own row.
    const std::vector<PrintJournal::HistoryRow> rows = journal->history(kMonday.addDays(-1));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].outcome, u"reprinted by hand, failed: CUPS job 9 on capture was aborted"_qs);
    EXPECT_EQ(rows[1].outcome, u"reprinted by hand, waiting for the printer"_qs);
    EXPECT_EQ(rows[2].outcome, u"completed, cleared at the service"_qs);
    EXPECT_TRUE(rows[0].reprint && rows[1].reprint && !rows[2].reprint);
    // Every row offers a reprint, because job data was stored with the job's intent.
    for (const PrintJournal::HistoryRow& row : rows)
        EXPECT_TRUE(row.canReprint);
}

// findBooking matches a booking reference or a job ID and returns the newest match.
TEST_F(PrintJournalTest, FindsTheNewestJobOfABookingByReferenceOrJobId)
{
    // The job data given here is what hasJobData and jobData report for job 12 below.
    journal->recordIntent(box, u"12"_qs, u"A12BCD"_qs, {}, u"capture"_qs, kMonday, "{\"a\":1}");
    // The same reference under bar at kMonday plus 5 seconds is newer than job 12, so a search by
    // reference returns job 40.
    journal->recordIntent(bar, u"40"_qs, u"A12BCD"_qs, {}, u"capture"_qs, kMonday.addSecs(5));
    journal->recordIntent(box, u"13"_qs, u"Z99XYZ"_qs, {}, u"capture"_qs, kMonday.addSecs(9));
    const struct
    {
        const char* key;
        const char* jobId; // empty: none found
    } cases[] = {
        {"A12BCD", "40"}, {"a12bcd", "40"}, {" A12BCD ", "40"}, {"12", "12"},
        {"13", "13"},     {"Z99", ""},      {"", ""},           {"' OR 1=1 --", ""},
    };
    for (const auto& c : cases) {
        const std::optional<PrintJournal::Entry> found =
            journal->findBooking(QString::fromUtf8(c.key));
        EXPECT_EQ(found ? found->jobId : QString(), QString::fromUtf8(c.jobId)) << c.key;
    }
    EXPECT_TRUE(journal->findBooking(u"12"_qs)->hasJobData);
    EXPECT_FALSE(journal->findBooking(u"13"_qs)->hasJobData);
    EXPECT_EQ(journal->jobData(box, u"12"_qs), QByteArray("{\"a\":1}"));
}

// A job's data holds customers' names and addresses: it goes after the days the settings keep
// it, for good (nothing of it is left in the files), while the row stays for the history.
TEST_F(PrintJournalTest, ForgetsJobDataAfterItsKeepTimeLeavingNothingInTheFiles)
{
    // A recognisable string; whether it shows in the raw file bytes tells whether the job data is
    // still stored.
    const QByteArray name = "Margaret Quillfeather, 12 Lantern Row";
    const struct
    {
        int keepSetting;
        int ageDays;
        bool kept;
    } cases[] = {
        {7, 6, true},    {7, 8, false}, {1, 2, false},
        {30, 29, true},  {0, 2, false}, // read as 1 day
        {99, 31, false},                // read as 30 days
        {99, 29, true},
    };
    // Both the main file and the write-ahead log are read, because in WAL mode the data can sit in
    // the -wal file before it reaches the main file.
    const auto fileBytes = [this] {
        QByteArray all;
        for (const QString& suffix : {QString(), u"-wal"_qs}) {
            QFile file(m_path + suffix);
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString id = QString::number(++n);
        // The setting is read from the shared program settings at prune time, so each case sets it
        // before recording and pruning.
        appSetting().keepJobDataDays = c.keepSetting;
        journal->recordIntent(
            box, id, u"REF"_qs + id, {}, u"capture"_qs, kMonday.addDays(-c.ageDays),
            // A job with its tickets fills more than a page of the file.
            "{\"name\":\"" + name + "\",\"tickets\":\"" + QByteArray(6000, 't') + "\"}");
        journal->recordCompleted(box, id);
        // Guards the absence check below: the name must be visible in the files before pruning, or
        // its absence afterwards would prove nothing.
        ASSERT_TRUE(fileBytes().contains(name)); // the check below can see it
        journal->prune(kMonday);
        EXPECT_EQ(!journal->jobData(box, id).isEmpty(), c.kept) << n;
        // Only the data goes; the row itself stays Completed for the history.
        EXPECT_EQ(journal->state(box, id), State::Completed) << n; // the row stays
        if (!c.kept) {
            // The name must be gone from the raw bytes of both files, not only from what queries
            // return.
            EXPECT_FALSE(fileBytes().contains(name)) << n;
            EXPECT_FALSE(journal->findBooking(id)->hasJobData);
        }
        // Without this, the data of a kept case would still be in the files, and the next case's
        // absence check would fail because of it.
        journal->pruneJobData(kMonday, 0); // the next case starts from files without it
    }
    // Puts the shared setting back to 0 so that later tests do not inherit 99.
    appSetting().keepJobDataDays = 0;
}

// A journal written before reprints existed keeps its rows and gains what reprints need.
TEST_F(PrintJournalTest, AnEarlierJournalGainsJobDataAndReprints)
{
    journal.reset();
    QFile::remove(m_path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"earlier"_qs);
        db.setDatabaseName(m_path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        // This earlier form already has the state columns but no column for job data and no
        // reprint table.
        ASSERT_TRUE(query.exec(
            u"CREATE TABLE printed (printer_key TEXT NOT NULL, job_id TEXT NOT NULL, "
            u"booking_reference TEXT NOT NULL DEFAULT '', printed_at TEXT NOT NULL, spooled_as "
            u"TEXT NOT NULL DEFAULT '', cleared_at TEXT, state TEXT NOT NULL DEFAULT "
            u"'completed', title TEXT NOT NULL DEFAULT '', printer TEXT NOT NULL DEFAULT '', "
            u"queue TEXT NOT NULL DEFAULT '', cups_job INTEGER NOT NULL DEFAULT 0, reason TEXT "
            u"NOT NULL DEFAULT '', failures INTEGER NOT NULL DEFAULT 0, clear_requested INTEGER "
            u"NOT NULL DEFAULT 0, changed_at TEXT, PRIMARY KEY (printer_key, job_id))"_qs));
        ASSERT_TRUE(query.exec(u"INSERT INTO printed (printer_key, job_id, booking_reference, "
                               u"printed_at, state, printer) VALUES ('%1', '12', 'A12BCD', "
                               u"'2026-12-07T10:00:00.000Z', 'submitted', 'capture')"_qs.arg(box)));
        db.close();
    }
    QSqlDatabase::removeDatabase(u"earlier"_qs);
    reopen();
    // The stored state 'submitted' is read as Submitted.
    EXPECT_EQ(journal->state(box, u"12"_qs), State::Submitted);
    const std::vector<PrintJournal::HistoryRow> rows = journal->history(kMonday.addDays(-1));
    ASSERT_EQ(rows.size(), 1u);
    // The row has no job data, so the history offers no reprint for it.
    EXPECT_FALSE(rows[0].canReprint); // no data was kept then
    EXPECT_EQ(rows[0].outcome, u"waiting for the printer"_qs);
    // On opening, the journal has added storage for job data: a new intent's data can be stored
    // and read back.
    journal->recordIntent(box, u"13"_qs, u"B13XYZ"_qs, {}, u"capture"_qs, kMonday, "{}");
    EXPECT_EQ(journal->jobData(box, u"13"_qs), QByteArray("{}"));
    // A reprint can be recorded on the upgraded file, and it gets a positive row ID.
    EXPECT_GT(journal->recordReprintIntent(box, u"13"_qs, u"B13XYZ"_qs, {}, u"capture"_qs, kMonday),
              0);
    // Three rows: the old job 12, the new job 13 and its reprint.
    EXPECT_EQ(journal->history(kMonday.addDays(-1)).size(), 3u);
}

namespace {

// The rows at the printer, read once for a whole poll: any of several states, oldest first.
TEST_F(PrintJournalTest, ReadsTheRowsOfSeveralStatesAtOnce)
{
    // On an empty journal no row is in any of the given states.
    EXPECT_FALSE(journal->anyIn({State::Intent, State::Submitted}));
    journal->recordIntent(box, u"12"_qs, u"A12BCD"_qs, u"printServer job 12 A12BCD"_qs,
                          u"capture"_qs, kMonday.addSecs(2));
    journal->recordIntent(box, u"15"_qs, u"B15XYZ"_qs, u"printServer job 15 B15XYZ"_qs,
                          u"capture"_qs, kMonday);
    journal->recordSubmitted(box, u"15"_qs, u"CUPS job 4 on capture"_qs, u"capture"_qs, 4);
    journal->recordIntent(bar, u"16"_qs, u"C16QQQ"_qs, u"printServer job 16 C16QQQ"_qs,
                          u"capture"_qs, kMonday.addSecs(1));
    journal->recordSubmitted(bar, u"16"_qs, u"CUPS job 5 on capture"_qs, u"capture"_qs, 5);
    journal->recordCompleted(bar, u"16"_qs);

    // Job 15, although recorded after job 12, has the older intent time (kMonday against kMonday
    // plus 2 seconds), so it comes first; the completed job 16 matches neither state and is left
    // out.
    const std::vector<PrintJournal::Entry> atPrinter =
        journal->entriesIn({State::Intent, State::Submitted});
    ASSERT_EQ(atPrinter.size(), 2u);
    EXPECT_EQ(atPrinter[0].jobId, u"15"_qs);
    EXPECT_EQ(atPrinter[0].state, State::Submitted);
    EXPECT_EQ(atPrinter[1].jobId, u"12"_qs);
    EXPECT_EQ(atPrinter[1].state, State::Intent);
    EXPECT_TRUE(journal->anyIn({State::Intent, State::Submitted}));
    EXPECT_TRUE(journal->anyIn({State::Completed}));
    // anyIn is true when a row in any of the given states exists, and false here because no row
    // failed or is unresolved.
    EXPECT_FALSE(journal->anyIn({State::Failed, State::Unresolved}));
}

// The history as a window or a command beside the printing instance reads it: without writing,
// without making a journal where none is, and saying which file it could not read.
TEST_F(PrintJournalTest, HistoryIsReadWithoutWritingTheJournal)
{
    journal->recordIntent(box, u"12"_qs, u"A12BCD"_qs, u"printServer job 12 A12BCD"_qs,
                          u"capture"_qs, kMonday);
    journal->recordSubmitted(box, u"12"_qs, u"CUPS job 3 on capture"_qs, u"capture"_qs, 3);
    journal->recordCompleted(box, u"12"_qs);
    // Read while the journal is open for writing, as the loop holds it.
    const std::vector<PrintJournal::HistoryRow> rows =
        PrintJournal::readHistory(m_path, kMonday.addDays(-1));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].jobId, u"12"_qs);
    EXPECT_EQ(rows[0].printerKey, box);
    EXPECT_EQ(rows[0].at, kMonday);
    // `time` is the intent time converted to local time and formatted to the second.
    EXPECT_EQ(rows[0].time, kMonday.toLocalTime().toString(u"yyyy-MM-dd hh:mm:ss"_qs));
    EXPECT_EQ(rows[0].outcome, journal->history(kMonday.addDays(-1))[0].outcome);

    const QString nowhere = m_folder.filePath(u"Elsewhere/printJournal.sqlite"_qs);
    // A path where no journal exists yields no rows, and the reader creates neither the file nor
    // its folder.
    EXPECT_TRUE(PrintJournal::readHistory(nowhere, kMonday).empty());
    EXPECT_FALSE(QFileInfo::exists(nowhere));

    const QString damaged = m_folder.filePath(u"damaged.sqlite"_qs);
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    try {
        PrintJournal::readHistory(damaged, kMonday);
        ADD_FAILURE() << "a damaged file was read";
    } catch (const TicketsError& e) {
        // The error names the damaged file with the platform's native separators.
        EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(damaged))) << e.what();
    }
}

} // namespace
