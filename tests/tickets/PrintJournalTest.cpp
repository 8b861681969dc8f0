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

TEST_F(PrintJournalTest, FollowsAJobFromPrintToClearingToReprintAcrossRestarts)
{
    EXPECT_EQ(journal->state(box, u"12"_qs), State::Unknown);
    journal->recordPrinted(box, u"12"_qs, u"A12BCD"_qs, u"CUPS job 3 on capture"_qs, kMonday);
    journal->recordPrinted(box, u"15"_qs, u"B15XYZ"_qs, u"CUPS job 4 on capture"_qs,
                           kMonday.addSecs(1));
    reopen();
    EXPECT_EQ(journal->state(box, u"12"_qs), State::Printed);
    EXPECT_EQ(journal->unconfirmed(box), (QStringList{u"12"_qs, u"15"_qs}));

    journal->recordCleared(box, {u"12"_qs}, kMonday.addSecs(5));
    reopen();
    EXPECT_EQ(journal->state(box, u"12"_qs), State::Cleared);
    EXPECT_EQ(journal->unconfirmed(box), QStringList{u"15"_qs});

    // The service queues job 12 again: a reprint, printed and waiting for its clearing anew.
    journal->recordPrinted(box, u"12"_qs, u"A12BCD"_qs, u"CUPS job 9 on capture"_qs,
                           kMonday.addSecs(60));
    EXPECT_EQ(journal->state(box, u"12"_qs), State::Printed);
    const std::vector<PrintJournal::Entry> entries = journal->entries(box);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].jobId, u"12"_qs);
    EXPECT_EQ(entries[1].bookingReference, u"A12BCD"_qs);
    EXPECT_EQ(entries[1].spooledAs, u"CUPS job 9 on capture"_qs);
    EXPECT_EQ(entries[1].printedAt, kMonday.addSecs(60));
    EXPECT_FALSE(entries[1].clearedAt.isValid());
}

TEST_F(PrintJournalTest, KeepsEachPrinterIdApart)
{
    journal->recordPrinted(box, u"7"_qs, {}, {}, kMonday);
    EXPECT_EQ(journal->state(bar, u"7"_qs), State::Unknown);
    journal->recordCleared(bar, {u"7"_qs}, kMonday);
    EXPECT_EQ(journal->state(box, u"7"_qs), State::Printed);
    EXPECT_TRUE(journal->unconfirmed(bar).isEmpty());
}

TEST_F(PrintJournalTest, PrunesClearedRowsAfterThirtyDaysButNeverAnUnclearedOne)
{
    journal->recordPrinted(box, u"1"_qs, {}, {}, kMonday.addDays(-40));
    journal->recordCleared(box, {u"1"_qs}, kMonday.addDays(-40));
    journal->recordPrinted(box, u"2"_qs, {}, {}, kMonday.addDays(-40));
    journal->recordPrinted(box, u"3"_qs, {}, {}, kMonday.addDays(-29));
    journal->recordCleared(box, {u"3"_qs}, kMonday.addDays(-29));
    journal->prune(kMonday);
    EXPECT_EQ(journal->state(box, u"1"_qs), State::Unknown);
    EXPECT_EQ(journal->state(box, u"2"_qs), State::Printed);
    EXPECT_EQ(journal->state(box, u"3"_qs), State::Cleared);
}

TEST_F(PrintJournalTest, IsPrivateDurableAndHoldsNoPrinterIdInTheClear)
{
    journal->recordPrinted(box, u"12"_qs, u"A12BCD"_qs, {}, kMonday);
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

} // namespace
