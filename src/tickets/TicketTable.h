#pragma once

#include "tickets/RowStore.h"

// cdsTicket, seen by templates as "ticket": one row per ticket, numbered by ticket_id in the
// order added. Its job filter follows the current row of cdsAddress.
class TicketTable final : public RowStore
{
public:
    enum Column : int
    {
        ticket_id,
        job_id,
        QRCode,
        transactionETicketRef,
        transactionETicketRefWithSpaces,
        eventTitle,
        venueName,
        venueAdd,
        venueAdd1,
        venueAdd2,
        venueAdd3,
        venueAdd4,
        venuePostcode,
        venueNameAndAdd,
        performanceDate,
        performanceOpenTime,
        performanceOpenTimeDesc,
        performanceStartTime,
        performanceEndDate,
        performanceEndTime,
        performanceDateTimeDesc,
        performanceDateDayShort,
        seatingSectionDescription,
        seatingSeatBookedDescription,
        seatingSeatBookedPrice,
        seatingSeatBookedDescPrice,
        seatingSeatBookedSeatRef,
        seatingSeatBookedSeatRefRow,
        seatingSeatBookedSeatRefSeat,
        seatingSeatBookedSeatRefDesc,
        seatingSeatBookedSeatRefDescRet,
        attendeeName,
        attendeeJobTitle,
        attendeeCompanyName,
        priceCategoryShowPrice,
        priceCategoryDoLineBreak,
    };

    TicketTable();

protected:
    // cdsTicketCalcFields
    void calculateFields() const override;
};
