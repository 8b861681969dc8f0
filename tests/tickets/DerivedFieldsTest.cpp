/*
 * Checks the calculated columns of the address, ticket and sundry tables. Each case fills some
 * data columns of one fresh row, posts it and compares one calculated column with the expected
 * text. The cases pin down which empty parts are dropped or kept, where CRLF breaks fall, which
 * venue line is chosen and how long texts are cut. A separate test checks the sundry table's
 * title-and-date column over three rows appended one after another.
 */
#include "tickets/JobTables.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

// Picks which of JobTables' row stores a case fills: cdsAddress or cdsTicket.
enum class Table
{
    Address,
    Ticket
};

// One row set up from data columns (Booleans as "true"/"false"), and what one calculated
// column of it reads.
struct DerivedCase
{
    // Becomes the generated test's name, so it may hold only letters and digits.
    const char* name;
    Table table;
    // Column name and text pairs set on the row in this order; columns not listed stay unset,
    // which the empty cases rely on.
    std::vector<std::pair<const char*, QString>> data;
    // The calculated column read back after the row is posted.
    const char* column;
    QString expected;
};

// Shorthand for UTF-8 literals holding non-ASCII signs such as the pound sign or accented letters.
QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

class DerivedField : public ::testing::TestWithParam<DerivedCase>
{
};

// One fresh JobTables per case, so no row from another case can be read back.
TEST_P(DerivedField, IsWorkedOutWhenTheRowIsRead)
{
    const DerivedCase& c = GetParam();
    JobTables tables;
    // Held for the whole test body, since its scope ends only with the test.
    JobTablesUse use(tables);
    // Both arms are cast to RowStore& so the conditional has one type and the steps below serve
    // either table.
    RowStore& table = c.table == Table::Address ? static_cast<RowStore&>(tables.cdsAddress)
                                                : static_cast<RowStore&>(tables.cdsTicket);
    // Starts a new row; the data columns are set on it before it is posted.
    table.append();
    for (const auto& [column, value] : c.data) {
        table.setText(QString::fromLatin1(column), value);
    }
    // Commits the row so its calculated columns can be read.
    table.post();
    // Moves to the only row, the one just posted, before reading it.
    table.first();
    EXPECT_EQ(table.text(QString::fromLatin1(c.column)), c.expected);
}

// Shared by the date cases. Its first three letters give "SAT", and it leads every
// performanceDateTimeDesc. With an end time but no start it reads kDate + ",  - 10:00 PM", the
// empty start leaving two spaces.
const QString kDate = QStringLiteral("Saturday 14 June 2025");
// With no end date or time the line is date + " at " + start, and dateAlone shows " at " goes too
// when the start is empty. With either end it becomes date, ", ", start, " - ", then end date and
// end time joined by ", " when both are present.
const QString kStart = QStringLiteral("7:30 PM");
// Its ", " is what a line-break category turns into CRLF, giving "Adult\r\nStalls"; an attendee
// name goes in front on a line of its own.
const QString kDescription = QStringLiteral("Adult, Stalls");
// Shown only when priceCategoryShowPrice is "true", after ": ". An empty price adds nothing, while
// a price with no description still reads ": £5.00". Line breaks reach the price too: "1, 2"
// becomes "1\r\n2".
const QString kPrice = u8("£12.50");

INSTANTIATE_TEST_SUITE_P(
    Examples, DerivedField,
    ::testing::Values(
        // Name line.
        DerivedCase{"nameFull",
                    Table::Address,
                    {{"contactTitle", QStringLiteral("Mrs")},
                     {"contactFirstname", QStringLiteral("Ann")},
                     {"contactSurname", QStringLiteral("Smith")}},
                    "contactName",
                    QStringLiteral("Mrs Ann Smith")},
        DerivedCase{
            "nameWithoutSurname",
            Table::Address,
            {{"contactTitle", QStringLiteral("Mrs")}, {"contactFirstname", QStringLiteral("Ann")}},
            "contactName",
            QStringLiteral("Mrs Ann")},
        DerivedCase{"nameSurnameOnly",
                    Table::Address,
                    {{"contactSurname", QStringLiteral("Smith")}},
                    "contactName",
                    QStringLiteral("Smith")},
        DerivedCase{"nameAllEmpty", Table::Address, {}, "contactName", QString()},
        DerivedCase{"nameTitleWithTrailingSpace",
                    Table::Address,
                    {{"contactTitle", QStringLiteral("Dr ")}},
                    "contactName",
                    QStringLiteral("Dr")},
        DerivedCase{"nameTrimsControlCharacters",
                    Table::Address,
                    {{"contactTitle", QStringLiteral("\tMr")},
                     {"contactSurname", QStringLiteral("Lee\r\n")}},
                    "contactName",
                    QStringLiteral("Mr Lee")},
        // Address block.
        DerivedCase{"addressSkipsEmptyLines",
                    Table::Address,
                    {{"contactAdd1", QStringLiteral("1 High Street")},
                     {"contactAdd3", QStringLiteral("Springfield")},
                     {"contactPostcode", QStringLiteral("AB1 2CD")}},
                    "contactAdd",
                    QStringLiteral("1 High Street\r\nSpringfield\r\nAB1 2CD")},
        DerivedCase{"addressWithoutPostcodeEndsInLineBreak",
                    Table::Address,
                    {{"contactAdd1", QStringLiteral("1 High Street")},
                     {"contactAdd4", QStringLiteral("Shire")}},
                    "contactAdd",
                    QStringLiteral("1 High Street\r\nShire\r\n")},
        DerivedCase{"addressAllEmpty", Table::Address, {}, "contactAdd", QString()},
        // E-ticket reference with spaces.
        DerivedCase{"refWithSpaces",
                    Table::Ticket,
                    {{"transactionETicketRef", QStringLiteral("A12BCD/1")}},
                    "transactionETicketRefWithSpaces",
                    QStringLiteral("A 1 2 B C D / 1")},
        DerivedCase{"refEmpty", Table::Ticket, {}, "transactionETicketRefWithSpaces", QString()},
        DerivedCase{"refOfTwelveUsesTheStoredTen",
                    Table::Ticket,
                    {{"transactionETicketRef", QStringLiteral("ABCDEFGH/12")}},
                    "transactionETicketRefWithSpaces",
                    QStringLiteral("A B C D E F G H / 1")},
        // Venue on two lines.
        DerivedCase{"venueLineThree",
                    Table::Ticket,
                    {{"venueName", QStringLiteral("Town Hall")},
                     {"venueAdd1", QStringLiteral("Market Street")},
                     {"venueAdd3", QStringLiteral("Springfield")},
                     {"venuePostcode", QStringLiteral("AB1 2CD")}},
                    "venueNameAndAdd",
                    QStringLiteral("Town Hall, Market Street,\r\nSpringfield, AB1 2CD")},
        DerivedCase{"venuePostcodeAlone",
                    Table::Ticket,
                    {{"venueName", QStringLiteral("Town Hall")},
                     {"venueAdd1", QStringLiteral("Market Street")},
                     {"venuePostcode", QStringLiteral("AB1 2CD")}},
                    "venueNameAndAdd",
                    QStringLiteral("Town Hall, Market Street,\r\nAB1 2CD")},
        DerivedCase{"venueLineTwoWhenThreeAndFourEmpty",
                    Table::Ticket,
                    {{"venueName", QStringLiteral("Hall")},
                     {"venueAdd1", QStringLiteral("One")},
                     {"venueAdd2", QStringLiteral("Two")},
                     {"venuePostcode", QStringLiteral("PC")}},
                    "venueNameAndAdd",
                    QStringLiteral("Hall, One,\r\nTwo, PC")},
        DerivedCase{"venueOnlyLineFourOfAll",
                    Table::Ticket,
                    {{"venueName", QStringLiteral("Hall")},
                     {"venueAdd1", QStringLiteral("One")},
                     {"venueAdd2", QStringLiteral("Two")},
                     {"venueAdd3", QStringLiteral("Three")},
                     {"venueAdd4", QStringLiteral("Four")},
                     {"venuePostcode", QStringLiteral("PC")}},
                    "venueNameAndAdd",
                    QStringLiteral("Hall, One,\r\nFour, PC")},
        DerivedCase{
            "venueAllEmpty", Table::Ticket, {}, "venueNameAndAdd", QStringLiteral(", ,\r\n")},
        // Doors line and short day.
        DerivedCase{"doorsOpen",
                    Table::Ticket,
                    {{"performanceOpenTime", QStringLiteral("7:00 PM")}},
                    "performanceOpenTimeDesc",
                    QStringLiteral("Doors open at 7:00 PM")},
        DerivedCase{"doorsEmpty", Table::Ticket, {}, "performanceOpenTimeDesc", QString()},
        DerivedCase{"shortDay",
                    Table::Ticket,
                    {{"performanceDate", kDate}},
                    "performanceDateDayShort",
                    QStringLiteral("SAT")},
        DerivedCase{"shortDayRaisesOnlyAToZ",
                    Table::Ticket,
                    {{"performanceDate", u8("s\xC3\xA1"
                                            "bado 14 junio")}},
                    "performanceDateDayShort",
                    u8("S\xC3\xA1"
                       "B")},
        DerivedCase{"shortDayOfShortDate",
                    Table::Ticket,
                    {{"performanceDate", QStringLiteral("m")}},
                    "performanceDateDayShort",
                    QStringLiteral("M")},
        // Date and time line.
        DerivedCase{"dateAtStart",
                    Table::Ticket,
                    {{"performanceDate", kDate}, {"performanceStartTime", kStart}},
                    "performanceDateTimeDesc",
                    kDate + QStringLiteral(" at 7:30 PM")},
        DerivedCase{"dateWithEndTime",
                    Table::Ticket,
                    {{"performanceDate", kDate},
                     {"performanceStartTime", kStart},
                     {"performanceEndTime", QStringLiteral("10:00 PM")}},
                    "performanceDateTimeDesc",
                    kDate + QStringLiteral(", 7:30 PM - 10:00 PM")},
        DerivedCase{"dateWithEndDateAndTime",
                    Table::Ticket,
                    {{"performanceDate", kDate},
                     {"performanceStartTime", kStart},
                     {"performanceEndDate", QStringLiteral("Sunday 15 June 2025")},
                     {"performanceEndTime", QStringLiteral("1:00 AM")}},
                    "performanceDateTimeDesc",
                    kDate + QStringLiteral(", 7:30 PM - Sunday 15 June 2025, 1:00 AM")},
        DerivedCase{"dateWithEndDate",
                    Table::Ticket,
                    {{"performanceDate", kDate},
                     {"performanceStartTime", kStart},
                     {"performanceEndDate", QStringLiteral("Sunday 15 June 2025")}},
                    "performanceDateTimeDesc",
                    kDate + QStringLiteral(", 7:30 PM - Sunday 15 June 2025")},
        DerivedCase{"dateAlone",
                    Table::Ticket,
                    {{"performanceDate", kDate}},
                    "performanceDateTimeDesc",
                    kDate},
        DerivedCase{
            "endTimeWithoutStart",
            Table::Ticket,
            {{"performanceDate", kDate}, {"performanceEndTime", QStringLiteral("10:00 PM")}},
            "performanceDateTimeDesc",
            kDate + QStringLiteral(",  - 10:00 PM")},
        // What was booked.
        DerivedCase{
            "bookedPlain",
            Table::Ticket,
            {{"seatingSeatBookedDescription", kDescription}, {"seatingSeatBookedPrice", kPrice}},
            "seatingSeatBookedDescPrice",
            kDescription},
        DerivedCase{"bookedWithPrice",
                    Table::Ticket,
                    {{"seatingSeatBookedDescription", kDescription},
                     {"seatingSeatBookedPrice", kPrice},
                     {"priceCategoryShowPrice", QStringLiteral("true")}},
                    "seatingSeatBookedDescPrice",
                    u8("Adult, Stalls: £12.50")},
        DerivedCase{"bookedWithPriceAndBreaks",
                    Table::Ticket,
                    {{"seatingSeatBookedDescription", kDescription},
                     {"seatingSeatBookedPrice", kPrice},
                     {"priceCategoryShowPrice", QStringLiteral("true")},
                     {"priceCategoryDoLineBreak", QStringLiteral("true")}},
                    "seatingSeatBookedDescPrice",
                    u8("Adult\r\nStalls: £12.50")},
        DerivedCase{"bookedWithAttendee",
                    Table::Ticket,
                    {{"seatingSeatBookedDescription", kDescription},
                     {"seatingSeatBookedPrice", kPrice},
                     {"priceCategoryShowPrice", QStringLiteral("true")},
                     {"priceCategoryDoLineBreak", QStringLiteral("true")},
                     {"attendeeName", QStringLiteral("Ann Smith")}},
                    "seatingSeatBookedDescPrice",
                    u8("Ann Smith\r\nAdult\r\nStalls: £12.50")},
        DerivedCase{"bookedBreaksApplyToThePrice",
                    Table::Ticket,
                    {{"seatingSeatBookedDescription", QStringLiteral("Adult")},
                     {"seatingSeatBookedPrice", QStringLiteral("1, 2")},
                     {"priceCategoryShowPrice", QStringLiteral("true")},
                     {"priceCategoryDoLineBreak", QStringLiteral("true")}},
                    "seatingSeatBookedDescPrice",
                    QStringLiteral("Adult: 1\r\n2")},
        DerivedCase{"bookedNothingWithEmptyPrice",
                    Table::Ticket,
                    {{"priceCategoryShowPrice", QStringLiteral("true")}},
                    "seatingSeatBookedDescPrice",
                    QString()},
        DerivedCase{"bookedOnlyPrice",
                    Table::Ticket,
                    {{"priceCategoryShowPrice", QStringLiteral("true")},
                     {"seatingSeatBookedPrice", u8("£5.00")}},
                    "seatingSeatBookedDescPrice",
                    u8(": £5.00")},
        DerivedCase{"bookedOnlyAttendee",
                    Table::Ticket,
                    {{"attendeeName", QStringLiteral("Ann Smith")}},
                    "seatingSeatBookedDescPrice",
                    QStringLiteral("Ann Smith\r\n")},
        DerivedCase{"bookedLongDescriptionIsCut",
                    Table::Ticket,
                    {{"seatingSeatBookedDescription", QString(150, u'd')}},
                    "seatingSeatBookedDescPrice",
                    QString(100, u'd')},
        // The name goes in front of the 100 stored characters and the whole is cut again.
        DerivedCase{"bookedLongDescriptionWithAttendee",
                    Table::Ticket,
                    {{"seatingSeatBookedDescription", QString(150, u'd')},
                     {"attendeeName", QStringLiteral("Ann Smith")}},
                    "seatingSeatBookedDescPrice",
                    QStringLiteral("Ann Smith\r\n") + QString(89, u'd')},
        // Seat lines.
        DerivedCase{"seatOneLine",
                    Table::Ticket,
                    {{"seatingSectionDescription", QStringLiteral("Stalls")},
                     {"seatingSeatBookedSeatRef", QStringLiteral("C12")}},
                    "seatingSeatBookedSeatRefDesc",
                    QStringLiteral("Stalls: C12")},
        DerivedCase{"seatTwoLines",
                    Table::Ticket,
                    {{"seatingSectionDescription", QStringLiteral("Stalls")},
                     {"seatingSeatBookedSeatRef", QStringLiteral("C12")}},
                    "seatingSeatBookedSeatRefDescRet",
                    QStringLiteral("Stalls\r\nC12")},
        DerivedCase{"seatUnreservedOneLine",
                    Table::Ticket,
                    {{"seatingSectionDescription", QStringLiteral("Stalls")}},
                    "seatingSeatBookedSeatRefDesc",
                    QStringLiteral("Stalls")},
        DerivedCase{"seatUnreservedTwoLines",
                    Table::Ticket,
                    {{"seatingSectionDescription", QStringLiteral("Stalls")}},
                    "seatingSeatBookedSeatRefDescRet",
                    QStringLiteral("Stalls")}),
    [](const auto& info) { return std::string(info.param.name); });

// The title and the date-time always sit on two lines: the CRLF is written even when either part
// is empty.
TEST(DerivedFieldSundry, TitleAndDateAreTwoLinesEvenWhenEmpty)
{
    JobTables tables;
    JobTablesUse use(tables);
    // Each row below is read through this same calculated column.
    const QString column = QStringLiteral("eventTitlePerformanceDateTime");
    // First row: both parts set, giving title, CRLF, date-time.
    tables.cdsSundry.append();
    tables.cdsSundry.setText(QStringLiteral("eventTitle"), QStringLiteral("Gala"));
    tables.cdsSundry.setText(QStringLiteral("performanceDateTime"),
                             QStringLiteral("Saturday 14 June 2025 at 07:30PM"));
    tables.cdsSundry.post();
    // The read comes from the row just posted, which the later rows rely on to read their own
    // values.
    EXPECT_EQ(tables.cdsSundry.text(column),
              QStringLiteral("Gala\r\nSaturday 14 June 2025 at 07:30PM"));

    // Second row: only the title, so the line break is followed by nothing.
    tables.cdsSundry.append();
    tables.cdsSundry.setText(QStringLiteral("eventTitle"), QStringLiteral("Gala"));
    tables.cdsSundry.post();
    // The missing date-time leaves a trailing CRLF rather than dropping it.
    EXPECT_EQ(tables.cdsSundry.text(column), QStringLiteral("Gala\r\n"));

    // Third row: nothing set at all.
    tables.cdsSundry.append();
    tables.cdsSundry.post();
    // Even with both parts empty, the lone CRLF remains.
    EXPECT_EQ(tables.cdsSundry.text(column), QStringLiteral("\r\n"));
}

} // namespace
