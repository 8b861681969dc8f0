/*
 * Defines the ticket table's columns and fills its calculated columns from the stored ones. The
 * constructor hands the column list to RowStore under the names "cdsTicket" and "ticket".
 * calculateFields reads stored texts and booleans through textAt and booleanAt, passes them to the
 * DerivedFields functions, and writes each result back with setCalculated. Every derived value is
 * built only from stored columns, never from another calculated one, so the order of the
 * setCalculated calls does not change any result.
 */
#include "tickets/TicketTable.h"

#include "tickets/DerivedFields.h"

namespace {

// The list's order must match TicketTable::Column one for one, because the enum values index into
// columns(). The third value is a text column's size, and the fourth marks a column as calculated.
std::vector<ColumnDef> ticketColumns()
{
    using T = ColumnType;
    // Columns marked calculated are the ones calculateFields writes; every other column holds
    // loaded values.
    const ColumnKind calculated = ColumnKind::Calculated;
    return {
        {QStringLiteral("ticket_id"), T::AutoNumber},
        {QStringLiteral("job_id"), T::Integer},
        {QStringLiteral("QRCode"), T::Picture},
        {QStringLiteral("transactionETicketRef"), T::Text, 10},
        {QStringLiteral("transactionETicketRefWithSpaces"), T::Text, 19, calculated},
        {QStringLiteral("eventTitle"), T::Text, 100},
        {QStringLiteral("venueName"), T::Text, 80},
        {QStringLiteral("venueAdd"), T::Text, 512},
        {QStringLiteral("venueAdd1"), T::Text, 100},
        {QStringLiteral("venueAdd2"), T::Text, 70},
        {QStringLiteral("venueAdd3"), T::Text, 50},
        {QStringLiteral("venueAdd4"), T::Text, 50},
        {QStringLiteral("venuePostcode"), T::Text, 10},
        {QStringLiteral("venueNameAndAdd"), T::Text, 250, calculated},
        {QStringLiteral("performanceDate"), T::Text, 30},
        {QStringLiteral("performanceOpenTime"), T::Text, 8},
        {QStringLiteral("performanceOpenTimeDesc"), T::Text, 100, calculated},
        {QStringLiteral("performanceStartTime"), T::Text, 8},
        {QStringLiteral("performanceEndDate"), T::Text, 30},
        {QStringLiteral("performanceEndTime"), T::Text, 8},
        {QStringLiteral("performanceDateTimeDesc"), T::Text, 100, calculated},
        {QStringLiteral("performanceDateDayShort"), T::Text, 10, calculated},
        {QStringLiteral("seatingSectionDescription"), T::Text, 100},
        {QStringLiteral("seatingSeatBookedDescription"), T::Text, 512},
        {QStringLiteral("seatingSeatBookedPrice"), T::Text, 10},
        {QStringLiteral("seatingSeatBookedDescPrice"), T::Text, 100, calculated},
        {QStringLiteral("seatingSeatBookedSeatRef"), T::Text, 100},
        {QStringLiteral("seatingSeatBookedSeatRefRow"), T::Text, 100},
        {QStringLiteral("seatingSeatBookedSeatRefSeat"), T::Text, 100},
        {QStringLiteral("seatingSeatBookedSeatRefDesc"), T::Text, 200, calculated},
        {QStringLiteral("seatingSeatBookedSeatRefDescRet"), T::Text, 200, calculated},
        {QStringLiteral("attendeeName"), T::Text, 100},
        {QStringLiteral("attendeeJobTitle"), T::Text, 50},
        {QStringLiteral("attendeeCompanyName"), T::Text, 50},
        {QStringLiteral("priceCategoryShowPrice"), T::Boolean},
        {QStringLiteral("priceCategoryDoLineBreak"), T::Boolean},
    };
}

} // namespace

TicketTable::TicketTable()
    : RowStore(QStringLiteral("cdsTicket"), QStringLiteral("ticket"), ticketColumns())
{}

void TicketTable::calculateFields() const
{
    namespace D = DerivedFields;
    // The spaced reference is built from the plain one; both are declared as text, with sizes 10
    // and 19.
    setCalculated(transactionETicketRefWithSpaces,
                  D::transactionETicketRefWithSpaces(textAt(transactionETicketRef)));
    // The name and address lines go in separately, so venueAdd (the 512-character field) plays no
    // part in venueNameAndAdd.
    setCalculated(venueNameAndAdd,
                  D::venueNameAndAdd(textAt(venueName), textAt(venueAdd1), textAt(venueAdd2),
                                     textAt(venueAdd3), textAt(venueAdd4), textAt(venuePostcode)));
    setCalculated(performanceOpenTimeDesc, D::performanceOpenTimeDesc(textAt(performanceOpenTime)));
    setCalculated(performanceDateDayShort, D::performanceDateDayShort(textAt(performanceDate)));
    setCalculated(performanceDateTimeDesc,
                  D::performanceDateTimeDesc(textAt(performanceDate), textAt(performanceStartTime),
                                             textAt(performanceEndDate),
                                             textAt(performanceEndTime)));
    // The five seat values are bundled once here and used by the description-with-price column
    // only.
    const D::SeatBooked seat{textAt(seatingSeatBookedDescription),
                             booleanAt(priceCategoryShowPrice), textAt(seatingSeatBookedPrice),
                             booleanAt(priceCategoryDoLineBreak), textAt(attendeeName)};
    // The function is given the column's declared size (100), read from the column list rather
    // than written out again here.
    setCalculated(seatingSeatBookedDescPrice,
                  D::seatingSeatBookedDescPrice(seat, columns()[seatingSeatBookedDescPrice].size));
    // This call and the next take the same two texts, the section description and the seat
    // reference, but go through separate DerivedFields functions.
    setCalculated(seatingSeatBookedSeatRefDesc,
                  D::seatingSeatBookedSeatRefDesc(textAt(seatingSectionDescription),
                                                  textAt(seatingSeatBookedSeatRef)));
    setCalculated(seatingSeatBookedSeatRefDescRet,
                  D::seatingSeatBookedSeatRefDescRet(textAt(seatingSectionDescription),
                                                     textAt(seatingSeatBookedSeatRef)));
}
