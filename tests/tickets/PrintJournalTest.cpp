// The print journal: what it remembers across a restart, per printer, and what it forgets.

#include "tickets/PrintJournal.h"

#include "app/Settings.h"
#include "tickets/TicketsError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

using State = PrintJournal::JobState;

const QDateTime kMonday(QDate(2026, 12, 7), QTime(10, 0), Qt::UTC);

class PrintJournalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_path = m_folder.filePath(u"Journal/printJournal.sqlite"_qs);
        reopen();
    }
    // As after a crash or a restart of the program.
    void reopen()
    {
        journal.reset();
        journal = std::make_unique<PrintJournal>(m_path);
    }

    QTemporaryDir m_folder;
    QString m_path;
    std::unique_ptr<PrintJournal> journal;
    const QString box = PrintJournal::printerKey(u"BOX-OFFICE-1"_qs);
    const QString bar = PrintJournal::printerKey(u"BAR-2"_qs);
};

TEST_F(PrintJournalTest, FollowsAJobFromPrinterToConfirmedClearingAcrossRestarts)
{
    EXPECT_EQ(journal->state(box, u"12"_qs), State::Unknown);
    journal->recordIntent(box, u"12"_qs, u"A12BCD"_qs, u"printServer job 12 A12BCD"_qs,
                          u"capture"_qs, kMonday);
    journal->recordIntent(box, u"15"_qs, u"B15XYZ"_qs, u"printServer job 15 B15XYZ"_qs,
                          u"capture"_qs, kMonday.addSecs(1));
    reopen();
    EXPECT_EQ(journal->state(box, u"12"_qs), State::Intent);
    ASSERT_EQ(journal->entriesIn(State::Intent).size(), 2u);
    EXPECT_EQ(journal->entriesIn(State::Intent)[0].title, u"printServer job 12 A12BCD"_qs);

    journal->recordSubmitted(box, u"12"_qs, u"CUPS job 3 on capture"_qs, u"capture"_qs, 3);
    journal->forgetIntent(box, u"15"_qs); // it never reached the printer
    reopen();
    EXPECT_EQ(journal->state(box, u"15"_qs), State::Unknown);
    const std::vector<PrintJournal::Entry> submitted = journal->entriesIn(State::Submitted);
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].cupsJob, 3);
    EXPECT_EQ(submitted[0].queue, u"capture"_qs);
    EXPECT_EQ(submitted[0].printerKey, box);
    EXPECT_TRUE(journal->toClear(box).isEmpty()); // cleared only once completed

    journal->recordCompleted(box, u"12"_qs);
    EXPECT_EQ(journal->toClear(box), QStringList{u"12"_qs});
    // A poll before the clearing was asked for confirms nothing.
    EXPECT_TRUE(journal->confirmCleared(box, {}, kMonday.addSecs(4)).isEmpty());
    journal->recordClearRequested(box, {u"12"_qs});
    reopen();
    EXPECT_TRUE(journal->confirmCleared(box, {u"12"_qs}, kMonday.addSecs(5)).isEmpty());
    EXPECT_EQ(journal->confirmCleared(box, {u"99"_qs}, kMonday.addSecs(6)), QStringList{u"12"_qs});
    EXPECT_TRUE(journal->toClear(box).isEmpty());
    const std::optional<PrintJournal::Entry> entry = journal->entry(box, u"12"_qs);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, State::Completed);
    EXPECT_EQ(entry->spooledAs, u"CUPS job 3 on capture"_qs);
    EXPECT_EQ(entry->printedAt, kMonday);
    EXPECT_EQ(entry->clearedAt, kMonday.addSecs(6));

    // Returned after all: cleared again, waiting for a new confirmation.
    journal->recordReturned(box, u"12"_qs);
    EXPECT_EQ(journal->toClear(box), QStringList{u"12"_qs});
}

TEST_F(PrintJournalTest, CountsFailuresAcrossAttempts)
{
    for (int attempt = 1; attempt <= 3; ++attempt) {
        journal->recordIntent(box, u"7"_qs, {}, u"printServer job 7 "_qs, u"capture"_qs,
                              kMonday.addSecs(attempt));
        journal->recordSubmitted(box, u"7"_qs, {}, u"capture"_qs, attempt);
        journal->recordFailed(box, u"7"_qs, u"aborted %1"_qs.arg(attempt),
                              kMonday.addSecs(attempt));
        EXPECT_EQ(journal->entry(box, u"7"_qs)->failures, attempt);
    }
    // An attempt that never reached the printer leaves the count as it was.
    journal->recordIntent(box, u"7"_qs, {}, u"printServer job 7 "_qs, u"capture"_qs, kMonday);
    journal->forgetIntent(box, u"7"_qs);
    const std::optional<PrintJournal::Entry> entry = journal->entry(box, u"7"_qs);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, State::Failed);
    EXPECT_EQ(entry->failures, 3);
    EXPECT_EQ(entry->reason, u"aborted 3"_qs);
}

TEST_F(PrintJournalTest, KeepsEachPrinterIdApart)
{
    journal->recordIntent(box, u"7"_qs, {}, {}, u"capture"_qs, kMonday);
    journal->recordCompleted(box, u"7"_qs);
    EXPECT_EQ(journal->state(bar, u"7"_qs), State::Unknown);
    journal->recordClearRequested(bar, {u"7"_qs});
    EXPECT_TRUE(journal->confirmCleared(bar, {}, kMonday).isEmpty());
    EXPECT_EQ(journal->toClear(box), QStringList{u"7"_qs});
    EXPECT_TRUE(journal->toClear(bar).isEmpty());
}

TEST_F(PrintJournalTest, PrunesConfirmedRowsAfterThirtyDaysButNeverAnUnconfirmedOne)
{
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
    journal->prune(kMonday);
    EXPECT_EQ(journal->state(box, u"1"_qs), State::Unknown);
    EXPECT_EQ(journal->state(box, u"2"_qs), State::Completed);
    EXPECT_EQ(journal->state(box, u"3"_qs), State::Completed);
    EXPECT_EQ(journal->state(box, u"4"_qs), State::Unknown);
    EXPECT_EQ(journal->state(box, u"5"_qs), State::Submitted);
}

TEST_F(PrintJournalTest, ReadsAJournalOfTheEarlierFormAsPrintedJobs)
{
    journal.reset();
    QFile::remove(m_path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"old"_qs);
        db.setDatabaseName(m_path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(u"CREATE TABLE printed (printer_key TEXT NOT NULL, job_id TEXT "
                               u"NOT NULL, booking_reference TEXT NOT NULL DEFAULT '', printed_at "
                               u"TEXT NOT NULL, spooled_as TEXT NOT NULL DEFAULT '', cleared_at "
                               u"TEXT, PRIMARY KEY (printer_key, job_id))"_qs));
        ASSERT_TRUE(
            query.exec(u"INSERT INTO printed VALUES ('%1', '12', 'A12BCD', "
                       u"'2026-12-07T10:00:00.000Z', 'CUPS job 3 on capture', NULL)"_qs.arg(box)));
        db.close();
    }
    QSqlDatabase::removeDatabase(u"old"_qs);
    reopen();
    EXPECT_EQ(journal->state(box, u"12"_qs), State::Completed);
    EXPECT_EQ(journal->toClear(box), QStringList{u"12"_qs});
}

TEST_F(PrintJournalTest, IsPrivateDurableAndHoldsNoPrinterIdInTheClear)
{
    journal->recordIntent(box, u"12"_qs, u"A12BCD"_qs, {}, u"capture"_qs, kMonday);
    EXPECT_EQ(QFile::permissions(m_path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"inspect"_qs);
        db.setDatabaseName(m_path);
        ASSERT_TRUE(db.open());
        QSqlQuery mode(u"PRAGMA journal_mode"_qs, db);
        ASSERT_TRUE(mode.next());
        EXPECT_EQ(mode.value(0).toString(), u"wal"_qs);
        QSqlQuery keys(u"SELECT printer_key FROM printed"_qs, db);
        ASSERT_TRUE(keys.next());
        EXPECT_FALSE(keys.value(0).toString().contains(u"BOX-OFFICE"_qs));
    }
    QSqlDatabase::removeDatabase(u"inspect"_qs);
    journal.reset();
    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("BOX-OFFICE-1"));
}

TEST_F(PrintJournalTest, RefusesToWorkWhereItCannotWrite)
{
    QFile blocker(m_folder.filePath(u"blocker"_qs));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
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
        file.write(QByteArray("SQLite format 2\0", 16) + QByteArray(4096, '\x7f'));
    }
    const qsizetype connections = QSqlDatabase::connectionNames().size();
    for (int i = 0; i < 50; ++i) {
        try {
            PrintJournal opened(m_path);
            FAIL() << "a corrupt journal was opened";
        } catch (const TicketsError& e) {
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
        ASSERT_TRUE(lock.exec(u"BEGIN EXCLUSIVE"_qs));
        const qsizetype connections = QSqlDatabase::connectionNames().size();
        try {
            PrintJournal opened(m_path);
            ADD_FAILURE() << "a journal that cannot be written was opened";
        } catch (const TicketsError& e) {
            EXPECT_TRUE(e.message().startsWith(u"The print journal "_qs + m_path +
                                               u" cannot be written ("_qs))
                << e.message().toStdString();
        }
        EXPECT_EQ(QSqlDatabase::connectionNames().size(), connections);
        lock.exec(u"ROLLBACK"_qs);
        db.close();
    }
    QSqlDatabase::removeDatabase(u"holder"_qs);
    EXPECT_NO_THROW(PrintJournal{m_path});
}

} // namespace
