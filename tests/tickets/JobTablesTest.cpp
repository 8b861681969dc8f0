/*
 * Checks JobTables, the job, address, ticket and sundry tables that a reply is loaded into and
 * that ticket templates read as report datasets. It covers the column layout, finding datasets by
 * name, and the job filters that narrow the other tables to the current job's rows. It also covers
 * value types, text cut to column sizes, calculated columns, refused misuse, and JobTablesUse
 * emptying and closing the tables. The FilledTables fixture creates the tables before each test
 * and empties and closes them after. addJob appends rows in the order a reply load does: job,
 * address, then tickets and sundry items.
 */
#include "tickets/JobTables.h"

#include "tickets/TicketsError.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

// "name type[size] [calc]" per column, in table order.
QStringList describe(const RowStore& table)
{
    // Builds one line per column, e.g. "transactionETicketRef text10" or "contactName text82
    // calc". Only text columns show their size.
    QStringList lines;
    for (const ColumnDef& c : table.columns()) {
        QString line = c.name + u' ';
        switch (c.type) {
        case ColumnType::Integer:
            line += QStringLiteral("integer");
            break;
        case ColumnType::AutoNumber:
            line += QStringLiteral("autonumber");
            break;
        case ColumnType::Boolean:
            line += QStringLiteral("boolean");
            break;
        case ColumnType::Text:
            line += QStringLiteral("text%1").arg(c.size);
            break;
        case ColumnType::Picture:
            line += QStringLiteral("picture");
            break;
        }
        if (c.kind == ColumnKind::Calculated) {
            line += QStringLiteral(" calc");
        }
        lines.append(line);
    }
    return lines;
}

// Empty parts are skipped, so the trailing "\n" of each expected block adds no empty line.
QStringList split(const char* text)
{
    return QString::fromLatin1(text).split(u'\n', Qt::SkipEmptyParts);
}

// Templates address columns by these names and rely on these sizes.
TEST(JobTables, ColumnsHaveTheirNamesTypesSizesAndKindsInOrder)
{
    // Whole lists are compared, so a column that is renamed, resized, retyped or moved fails the
    // test.
    JobTables tables;
    EXPECT_EQ(describe(tables.cdsJob), split("job_id integer\n"
                                             "ticketTemplate text200\n"
                                             "includeAddress boolean\n"
                                             "includeReceipt boolean\n"
                                             "promoterDoBarcode2D boolean\n"
                                             "promoterDoBarcode boolean\n"));
    EXPECT_EQ(describe(tables.cdsAddress), split("job_id integer\n"
                                                 "contactName text82 calc\n"
                                                 "contactTitle text10\n"
                                                 "contactFirstname text30\n"
                                                 "contactSurname text50\n"
                                                 "contactAdd text512 calc\n"
                                                 "contactAdd1 text100\n"
                                                 "contactAdd2 text70\n"
                                                 "contactAdd3 text50\n"
                                                 "contactAdd4 text50\n"
                                                 "contactPostcode text10\n"
                                                 "patron_id integer\n"
                                                 "receipt text512\n"));
    // ticket_id is the only autonumber column here and comes first. TicketIdCountsAfreshForEachUse
    // shows how it counts.
    EXPECT_EQ(describe(tables.cdsTicket), split("ticket_id autonumber\n"
                                                "job_id integer\n"
                                                "QRCode picture\n"
                                                "transactionETicketRef text10\n"
                                                "transactionETicketRefWithSpaces text19 calc\n"
                                                "eventTitle text100\n"
                                                "venueName text80\n"
                                                "venueAdd text512\n"
                                                "venueAdd1 text100\n"
                                                "venueAdd2 text70\n"
                                                "venueAdd3 text50\n"
                                                "venueAdd4 text50\n"
                                                "venuePostcode text10\n"
                                                "venueNameAndAdd text250 calc\n"
                                                "performanceDate text30\n"
                                                "performanceOpenTime text8\n"
                                                "performanceOpenTimeDesc text100 calc\n"
                                                "performanceStartTime text8\n"
                                                "performanceEndDate text30\n"
                                                "performanceEndTime text8\n"
                                                "performanceDateTimeDesc text100 calc\n"
                                                "performanceDateDayShort text10 calc\n"
                                                "seatingSectionDescription text100\n"
                                                "seatingSeatBookedDescription text512\n"
                                                "seatingSeatBookedPrice text10\n"
                                                "seatingSeatBookedDescPrice text100 calc\n"
                                                "seatingSeatBookedSeatRef text100\n"
                                                "seatingSeatBookedSeatRefRow text100\n"
                                                "seatingSeatBookedSeatRefSeat text100\n"
                                                "seatingSeatBookedSeatRefDesc text200 calc\n"
                                                "seatingSeatBookedSeatRefDescRet text200 calc\n"
                                                "attendeeName text100\n"
                                                "attendeeJobTitle text50\n"
                                                "attendeeCompanyName text50\n"
                                                "priceCategoryShowPrice boolean\n"
                                                "priceCategoryDoLineBreak boolean\n"));
    // sundry_id is an integer column that addJob never fills; SundryIdHasNoValueInAnyRow reads it
    // back empty.
    EXPECT_EQ(describe(tables.cdsSundry), split("sundry_id integer\n"
                                                "job_id integer\n"
                                                "transactionETicketRef text10\n"
                                                "eventTitle text200\n"
                                                "performanceDateTime text100\n"
                                                "eventTitlePerformanceDateTime text300 calc\n"
                                                "sundryDescription text1000\n"));
}

// "Sundry" with a capital letter still finds cdsSundry. The job table is not offered to templates,
// and an empty name finds nothing.
TEST(JobTables, TemplatesFindTheThreeReportTablesByName)
{
    JobTables tables;
    EXPECT_EQ(tables.dataset(QStringLiteral("address")), &tables.cdsAddress);
    EXPECT_EQ(tables.dataset(QStringLiteral("ticket")), &tables.cdsTicket);
    EXPECT_EQ(tables.dataset(QStringLiteral("Sundry")), &tables.cdsSundry);
    EXPECT_EQ(tables.dataset(QStringLiteral("job")), nullptr);
    EXPECT_EQ(tables.dataset(QString()), nullptr);
    EXPECT_EQ(tables.cdsTicket.fieldNames().first(), QStringLiteral("ticket_id"));
}

class FilledTables : public ::testing::Test
{
protected:
    // Rows are only taken between create() and emptyAndClose(); a closed table refuses append().
    void SetUp() override { tables.create(); }
    void TearDown() override { tables.emptyAndClose(); }

    // One job: job row, address row, then its tickets and sundry items, as a reply loads them.
    void addJob(const QString& jobId, int tickets, int sundries)
    {
        // Each row is appended, filled and posted. The job_id is given as text but is read back as
        // an integer (see ValuesReachTheReportWithTheirTypes).
        tables.cdsJob.append();
        tables.cdsJob.setText(QStringLiteral("job_id"), jobId);
        tables.cdsJob.post();
        tables.cdsAddress.append();
        tables.cdsAddress.setText(QStringLiteral("job_id"), jobId);
        // "Job " plus the id shows which job's address row a filter yielded.
        tables.cdsAddress.setText(QStringLiteral("contactSurname"), QStringLiteral("Job ") + jobId);
        tables.cdsAddress.post();
        for (int i = 1; i <= tickets; ++i) {
            tables.cdsTicket.append();
            tables.cdsTicket.setText(QStringLiteral("job_id"), jobId);
            tables.cdsTicket.setText(QStringLiteral("transactionETicketRef"),
                                     QStringLiteral("J%1/%2").arg(jobId).arg(i));
            tables.cdsTicket.post();
        }
        for (int i = 1; i <= sundries; ++i) {
            tables.cdsSundry.append();
            tables.cdsSundry.setText(QStringLiteral("job_id"), jobId);
            tables.cdsSundry.setText(QStringLiteral("sundryDescription"),
                                     QStringLiteral("item %1 of %2").arg(i).arg(jobId));
            tables.cdsSundry.post();
        }
    }

    // What a report reads from a dataset: one column of every row it yields.
    static QStringList readAll(ReportDataset& dataset, const QString& column)
    {
        // Walks through the report dataset interface with first, eof and next, as a template does.
        QStringList values;
        for (dataset.first(); !dataset.eof(); dataset.next()) {
            values.append(dataset.value(column).toString());
        }
        return values;
    }

    JobTables tables;
};

TEST_F(FilledTables, JobFiltersFollowTheCurrentJob)
{
    addJob(QStringLiteral("7"), 2, 1);
    addJob(QStringLiteral("9"), 3, 2);
    // The job table is moved to its first row and then one row on, so job 9 is current.
    tables.first();
    tables.cdsJob.next();
    ASSERT_EQ(tables.cdsJob.text(QStringLiteral("job_id")), QStringLiteral("9"));

    // With filters on, address, ticket and sundry show only rows whose job_id equals the current
    // job's. recordCount counts the filtered rows: job 9's 3 tickets.
    tables.setJobFilters(true);
    EXPECT_EQ(readAll(tables.cdsAddress, QStringLiteral("contactSurname")),
              QStringList{QStringLiteral("Job 9")});
    EXPECT_EQ(
        readAll(tables.cdsTicket, QStringLiteral("transactionETicketRef")),
        (QStringList{QStringLiteral("J9/1"), QStringLiteral("J9/2"), QStringLiteral("J9/3")}));
    EXPECT_EQ(readAll(tables.cdsSundry, QStringLiteral("job_id")),
              (QStringList{QStringLiteral("9"), QStringLiteral("9")}));
    EXPECT_EQ(tables.cdsTicket.recordCount(), 3);

    // With filters off, all 2 + 3 = 5 tickets return and the cursor is back on the first, J7/1.
    tables.setJobFilters(false);
    EXPECT_EQ(tables.cdsTicket.recordCount(), 5);
    EXPECT_EQ(tables.cdsTicket.text(QStringLiteral("transactionETicketRef")),
              QStringLiteral("J7/1"))
        << "switching a filter off moves to the first row";
    EXPECT_EQ(readAll(tables.cdsSundry, QStringLiteral("job_id")),
              (QStringList{QStringLiteral("7"), QStringLiteral("9"), QStringLiteral("9")}));
}

// The order the print step walks the tables in: per job, filters on, read, next, filters off.
TEST_F(FilledTables, PrintWalkYieldsEachJobsOwnRows)
{
    // Filters match on the job_id value, so both jobs "12" see all three tickets loaded under
    // "12": J12/1 from the first and J12/1, J12/2 from the second. Job 15 sees no tickets and its
    // one sundry item.
    addJob(QStringLiteral("12"), 1, 0);
    addJob(QStringLiteral("15"), 0, 1);
    addJob(QStringLiteral("12"), 2, 0); // nothing stops a reply from repeating a job_id
    tables.first();
    QStringList printed;
    while (!tables.cdsJob.eof()) {
        tables.setJobFilters(true);
        printed.append(
            tables.cdsJob.text(QStringLiteral("job_id")) + u':' +
            readAll(tables.cdsTicket, QStringLiteral("transactionETicketRef")).join(u'+') + u':' +
            QString::number(tables.cdsSundry.recordCount()));
        // The job table moves on before the filters go off; the next pass sets them again for the
        // new current job.
        tables.cdsJob.next();
        tables.setJobFilters(false);
    }
    EXPECT_EQ(printed,
              (QStringList{QStringLiteral("12:J12/1+J12/1+J12/2:0"), QStringLiteral("15::1"),
                           QStringLiteral("12:J12/1+J12/1+J12/2:0")}));
}

// Job 7, the current job, has no tickets, so the ticket table is at eof straight away. A value
// read there has no row and is invalid.
TEST_F(FilledTables, JobWithoutTicketsYieldsNoTicketRows)
{
    addJob(QStringLiteral("7"), 0, 0);
    addJob(QStringLiteral("9"), 2, 0);
    tables.first();
    tables.setJobFilters(true);
    EXPECT_TRUE(tables.cdsTicket.eof());
    EXPECT_EQ(tables.cdsTicket.recordCount(), 0);
    EXPECT_FALSE(tables.cdsTicket.value(QStringLiteral("transactionETicketRef")).isValid());
    EXPECT_TRUE(tables.cdsSundry.eof());
}

// With no rows at all, turning the filters on still works and every table is at eof.
TEST_F(FilledTables, FiltersOnEmptyTablesYieldNothing)
{
    tables.first();
    EXPECT_TRUE(tables.cdsJob.eof());
    tables.setJobFilters(true);
    EXPECT_TRUE(tables.cdsAddress.eof());
    EXPECT_TRUE(tables.cdsTicket.eof());
}

// The 2 + 1 = 3 sundry rows never get a sundry_id: the value is invalid, the integer is nullopt
// and the text is empty.
TEST_F(FilledTables, SundryIdHasNoValueInAnyRow)
{
    addJob(QStringLiteral("7"), 0, 2);
    addJob(QStringLiteral("9"), 0, 1);
    int rows = 0;
    for (tables.cdsSundry.first(); !tables.cdsSundry.eof(); tables.cdsSundry.next()) {
        ++rows;
        EXPECT_FALSE(tables.cdsSundry.value(QStringLiteral("sundry_id")).isValid());
        EXPECT_EQ(tables.cdsSundry.integer(QStringLiteral("sundry_id")), std::nullopt);
        EXPECT_EQ(tables.cdsSundry.text(QStringLiteral("sundry_id")), QString());
    }
    EXPECT_EQ(rows, 3);
}

// Unlike an unset integer, an unset boolean gives a real Bool value of false, not an invalid one.
TEST_F(FilledTables, UnsetBooleansReadAsFalse)
{
    addJob(QStringLiteral("1"), 1, 0);
    tables.first();
    for (const char* column : {"priceCategoryShowPrice", "priceCategoryDoLineBreak"}) {
        EXPECT_FALSE(tables.cdsTicket.boolean(QString::fromLatin1(column))) << column;
        const QVariant value = tables.cdsTicket.value(QString::fromLatin1(column));
        EXPECT_EQ(value.typeId(), QMetaType::Bool) << column;
        EXPECT_FALSE(value.toBool()) << column;
    }
    EXPECT_FALSE(tables.cdsJob.boolean(QStringLiteral("includeReceipt")));
}

// "JOB_ID" finds job_id, so column names are matched without regard to case. Integers arrive as
// qint64. An unset text column is an empty string, while an unset picture or an unknown column
// gives an invalid value instead of an error.
TEST_F(FilledTables, ValuesReachTheReportWithTheirTypes)
{
    addJob(QStringLiteral("7"), 1, 0);
    tables.first();
    ReportDataset& ticket = *tables.dataset(QStringLiteral("ticket"));
    EXPECT_EQ(ticket.value(QStringLiteral("JOB_ID")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(ticket.value(QStringLiteral("job_id")).toLongLong(), 7);
    EXPECT_EQ(ticket.value(QStringLiteral("ticket_id")).toLongLong(), 1);
    const QVariant unsetText = ticket.value(QStringLiteral("eventTitle"));
    EXPECT_EQ(unsetText.typeId(), QMetaType::QString);
    EXPECT_TRUE(unsetText.toString().isEmpty());
    EXPECT_FALSE(ticket.value(QStringLiteral("QRCode")).isValid()) << "no picture was set";
    EXPECT_FALSE(ticket.value(QStringLiteral("noSuchColumn")).isValid());
    // The calculated column puts a space between characters: "J7/1" becomes "J 7 / 1".
    EXPECT_EQ(ticket.value(QStringLiteral("transactionETicketRefWithSpaces")).toString(),
              QStringLiteral("J 7 / 1"));
}

// A 23 by 23 one-bit image is stored, and reading "qrcode" in lower case returns the same image.
TEST_F(FilledTables, PictureColumnHoldsTheImage)
{
    QImage image(23, 23, QImage::Format_Mono);
    image.fill(1);
    tables.cdsTicket.append();
    tables.cdsTicket.setPicture(QStringLiteral("QRCode"), image);
    tables.cdsTicket.post();
    const QVariant value = tables.cdsTicket.value(QStringLiteral("qrcode"));
    ASSERT_EQ(value.typeId(), QMetaType::QImage);
    EXPECT_EQ(value.value<QImage>(), image);
}

// Ticket ids count 1, 2, 3 in posting order. After emptyAndClose() and create(), the next ticket
// is 1 again.
TEST_F(FilledTables, TicketIdCountsAfreshForEachUse)
{
    addJob(QStringLiteral("7"), 3, 0);
    QList<qint64> ids;
    for (tables.cdsTicket.first(); !tables.cdsTicket.eof(); tables.cdsTicket.next()) {
        ids.append(tables.cdsTicket.value(QStringLiteral("ticket_id")).toLongLong());
    }
    EXPECT_EQ(ids, (QList<qint64>{1, 2, 3}));

    tables.emptyAndClose();
    EXPECT_FALSE(tables.isOpen());
    EXPECT_EQ(tables.cdsTicket.rowCount(), 0);
    tables.create();
    addJob(QStringLiteral("8"), 1, 0);
    tables.cdsTicket.first();
    EXPECT_EQ(tables.cdsTicket.integer(QStringLiteral("ticket_id")), 1);
}

// "A12BCD/1234" (11 characters) is cut to 10, giving "A12BCD/123". Its spaced form is 10
// characters plus 9 spaces, which is 19 and fits text19.
TEST_F(FilledTables, TextsAreCutToTheirColumnSizes)
{
    tables.cdsTicket.append();
    tables.cdsTicket.setText(QStringLiteral("transactionETicketRef"),
                             QStringLiteral("A12BCD/1234"));
    tables.cdsTicket.setText(QStringLiteral("seatingSectionDescription"), QString(100, u's'));
    tables.cdsTicket.setText(QStringLiteral("seatingSeatBookedSeatRef"), QString(150, u'r'));
    tables.cdsTicket.post();
    EXPECT_EQ(tables.cdsTicket.text(QStringLiteral("transactionETicketRef")),
              QStringLiteral("A12BCD/123"));
    const QString spaced = tables.cdsTicket.text(QStringLiteral("transactionETicketRefWithSpaces"));
    EXPECT_EQ(spaced, QStringLiteral("A 1 2 B C D / 1 2 3"));
    EXPECT_EQ(spaced.size(), 19);
    // Calculated columns are cut like data columns: 100 + ": " + 100 is cut to 200.
    EXPECT_EQ(tables.cdsTicket.text(QStringLiteral("seatingSeatBookedSeatRefDesc")),
              QString(100, u's') + QStringLiteral(": ") + QString(98, u'r'));

    tables.cdsSundry.append();
    tables.cdsSundry.setText(QStringLiteral("sundryDescription"), QString(1200, u'd'));
    tables.cdsSundry.setText(QStringLiteral("eventTitle"), QString(250, u't'));
    tables.cdsSundry.setText(QStringLiteral("performanceDateTime"), QString(100, u'p'));
    tables.cdsSundry.post();
    // The description is cut from 1200 to 1000. The event title is cut from 250 to 200, so title,
    // "\r\n" and date come to 200 + 2 + 100 = 302 and are cut to 300, leaving 98 p's.
    EXPECT_EQ(tables.cdsSundry.text(QStringLiteral("sundryDescription")), QString(1000, u'd'));
    const QString title = tables.cdsSundry.text(QStringLiteral("eventTitlePerformanceDateTime"));
    EXPECT_EQ(title, QString(200, u't') + QStringLiteral("\r\n") + QString(98, u'p'));
}

// An empty text leaves the integer column without a value. "12a" is refused, the row can still be
// posted, and patron_id stays empty.
TEST_F(FilledTables, IntegerColumnsTakeWholeNumbersOrNothing)
{
    tables.cdsAddress.append();
    tables.cdsAddress.setText(QStringLiteral("patron_id"), QString());
    EXPECT_THROW(tables.cdsAddress.setText(QStringLiteral("patron_id"), QStringLiteral("12a")),
                 TicketsError);
    tables.cdsAddress.post();
    EXPECT_EQ(tables.cdsAddress.integer(QStringLiteral("patron_id")), std::nullopt);
    EXPECT_FALSE(tables.cdsAddress.value(QStringLiteral("patron_id")).isValid());
}

// Calculated columns are worked out from the current row. Posting leaves the new row current, and
// a next past the last row reaches eof.
TEST_F(FilledTables, CalculatedColumnsFollowTheirRow)
{
    for (const char* ref : {"AB/1", "CD/2"}) {
        tables.cdsTicket.append();
        tables.cdsTicket.setText(QStringLiteral("transactionETicketRef"), QString::fromLatin1(ref));
        tables.cdsTicket.post();
    }
    const QString column = QStringLiteral("transactionETicketRefWithSpaces");
    EXPECT_EQ(tables.cdsTicket.text(column), QStringLiteral("C D / 2"))
        << "the posted row is current";
    tables.cdsTicket.first();
    EXPECT_EQ(tables.cdsTicket.text(column), QStringLiteral("A B / 1"));
    tables.cdsTicket.next();
    EXPECT_EQ(tables.cdsTicket.text(column), QStringLiteral("C D / 2"));
    tables.cdsTicket.next();
    EXPECT_TRUE(tables.cdsTicket.eof());
}

// setText with no row being appended is refused. So are setting a calculated column (the error
// names the table and the column), the autonumber column, an unknown column, and a boolean on a
// text column. cancel() then drops the row that was being appended.
TEST_F(FilledTables, MisuseIsRefusedWithTheTableNamed)
{
    EXPECT_THROW(tables.cdsTicket.setText(QStringLiteral("eventTitle"), QStringLiteral("x")),
                 TicketsError)
        << "no row is being appended";
    tables.cdsTicket.append();
    try {
        tables.cdsTicket.setText(QStringLiteral("venueNameAndAdd"), QStringLiteral("x"));
        FAIL() << "a calculated column was set";
    } catch (const TicketsError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("cdsTicket"))) << error.what();
        EXPECT_TRUE(error.message().contains(QStringLiteral("venueNameAndAdd"))) << error.what();
    }
    EXPECT_THROW(tables.cdsTicket.setText(QStringLiteral("ticket_id"), QStringLiteral("5")),
                 TicketsError);
    EXPECT_THROW(tables.cdsTicket.setText(QStringLiteral("noSuchColumn"), QString()), TicketsError);
    EXPECT_THROW(tables.cdsTicket.setBoolean(QStringLiteral("eventTitle"), true), TicketsError);
    tables.cdsTicket.cancel();
    EXPECT_EQ(tables.cdsTicket.rowCount(), 0);
}

// Two next calls past the first row reach eof, but the current row stays on the last one, so J7/2
// can still be read.
TEST_F(FilledTables, ReadingPastTheLastRowStaysOnIt)
{
    addJob(QStringLiteral("7"), 2, 0);
    tables.cdsTicket.first();
    tables.cdsTicket.next();
    tables.cdsTicket.next();
    EXPECT_TRUE(tables.cdsTicket.eof());
    EXPECT_EQ(tables.cdsTicket.text(QStringLiteral("transactionETicketRef")),
              QStringLiteral("J7/2"));
}

// While being appended, a row is the one read whatever its job. Once posted under job 7's filter,
// the "late9" row is hidden and "late7" shows after J7/1 and stays current.
TEST_F(FilledTables, RowPostedUnderTheFilterShowsWhenItBelongsToTheJob)
{
    addJob(QStringLiteral("7"), 1, 0);
    addJob(QStringLiteral("9"), 1, 0);
    tables.first();
    tables.setJobFilters(true); // job 7
    for (const char* jobId : {"9", "7"}) {
        tables.cdsTicket.append();
        tables.cdsTicket.setText(QStringLiteral("job_id"), QString::fromLatin1(jobId));
        tables.cdsTicket.setText(QStringLiteral("transactionETicketRef"),
                                 QStringLiteral("late") + QString::fromLatin1(jobId));
        EXPECT_EQ(tables.cdsTicket.text(QStringLiteral("transactionETicketRefWithSpaces")),
                  QStringLiteral("l a t e ") + QString::fromLatin1(jobId))
            << "the row being appended is the one read";
        tables.cdsTicket.post();
    }
    EXPECT_EQ(tables.cdsTicket.text(QStringLiteral("transactionETicketRef")),
              QStringLiteral("late7"));
    EXPECT_EQ(readAll(tables.cdsTicket, QStringLiteral("transactionETicketRef")),
              (QStringList{QStringLiteral("J7/1"), QStringLiteral("late7")}));
}

// Building a JobTablesUse opens the tables, so rows can be appended inside it. A second use while
// one is running is refused and leaves the first one open. When an exception ends the scope, the
// tables are emptied and closed: append is refused, and eof and a count of 0 are reported.
TEST(JobTablesUse, EmptiesAndClosesTheTablesWhenAnErrorEndsTheUse)
{
    JobTables tables;
    try {
        JobTablesUse use(tables);
        tables.cdsJob.append();
        tables.cdsJob.setText(QStringLiteral("job_id"), QStringLiteral("7"));
        tables.cdsJob.post();
        EXPECT_THROW(JobTablesUse second(tables), TicketsError) << "a second use while one runs";
        EXPECT_TRUE(tables.isOpen()) << "the refused use leaves the running one alone";
        throw std::runtime_error("printing failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(tables.isOpen());
    EXPECT_FALSE(tables.cdsTicket.isOpen());
    EXPECT_EQ(tables.cdsJob.rowCount(), 0);
    EXPECT_THROW(tables.cdsJob.append(), TicketsError) << "a closed table takes no rows";
    EXPECT_TRUE(tables.cdsAddress.eof());
    EXPECT_EQ(tables.cdsAddress.recordCount(), 0);
}

} // namespace
