/*
 * Builds poll replies as UTF-8 JSON bytes in three nested layers: replyOf wraps a "job" array of
 * jobObject texts, and each jobObject ends in a "ticket" array of kTicketsPerJob ticketObject
 * texts. Numbers flow downward, so a job numbered j carries ticket refs B<j>/1 to B<j>/5 and
 * patron id j + 100000. Nothing here parses or checks the text; callers get the raw bytes.
 */
#pragma once

// Poll replies as the service sends them, for the reply benchmarks: each job a booking of five
// tickets and a sundry item, every text as long as real ones.
#include <QByteArray>
#include <QString>

namespace bench {

inline QByteArray ticketObject(int job, int ticket)
{
    // The two arg calls fill %1 with the job and %2 with the ticket; for job 7, ticket 3 this
    // gives ref B7/3, seat ref C3 and seat 3.
    return QStringLiteral(
               R"({"transactionETicketRef":"B%1/%2","eventTitle":"The Pirates of Penzance &amp; Friends",)"
               R"("venueName":"Town Hall","venueAdd":"Market Street, Springfield",)"
               R"("venueAdd1":"Market Street","venueAdd2":"","venueAdd3":"Springfield","venueAdd4":"",)"
               R"("venuePostcode":"AB1 2CD","performanceDate":"Saturday 14 June 2025",)"
               R"("performanceOpenTime":"7:00 PM","performanceStartTime":"7:30 PM",)"
               R"("performanceEndDate":"","performanceEndTime":"10:00 PM",)"
               R"("seatingSectionDescription":"Stalls","seatingSeatBookedDescription":"Adult, Stalls",)"
               R"("seatingSeatBookedPrice":"£12.50","seatingSeatBookedSeatRef":"C%2",)"
               R"("seatingSeatBookedSeatRefRow":"C","seatingSeatBookedSeatRefSeat":"%2",)"
               R"("attendeeName":"Pat O''Hara","attendeeJobTitle":"","attendeeCompanyName":""})")
        .arg(job)
        .arg(ticket)
        .toUtf8();
}

constexpr int kTicketsPerJob = 5;

inline QByteArray jobObject(int job, bool qrCodes = false)
{
    QByteArray tickets;
    // A comma goes only before the second and later tickets, so the array stays valid JSON for any
    // count.
    for (int t = 1; t <= kTicketsPerJob; ++t)
        tickets += (t > 1 ? "," : "") + ticketObject(job, t);
    // %1 is the job id, %2 is Y or N from qrCodes and %3 is the patron id; the ticket array opened
    // here is closed by the "]}" appended after the tickets.
    return QStringLiteral(
               R"({"job_id":%1,"ticketTemplate":"standard.fr3","includeAddress":"Y",)"
               R"("promoterDoBarcode":"Y","promoterDoBarcode2D":"%2","patron_id":"%3",)"
               R"("contactTitle":"Mrs","contactFirstname":"Ann","contactSurname":"O''Brien",)"
               R"("contactAdd1":"1 High Street","contactAdd2":"","contactAdd3":"Springfield",)"
               R"("contactAdd4":"","contactPostcode":"AB1 2CD",)"
               R"("receipt-amountTickets":"£62.50","receipt-amountSundry":"£3.00",)"
               R"("receipt-amountBookingFee":"£1.00","receipt-amountTotalPaid":"£66.50",)"
               R"("priceCategoryDoLineBreak":"1","priceCategoryShowPrice":"1",)"
               R"("sundry":[{"transactionETicketRef":"B%1","eventTitle":"Programme",)"
               R"("performanceDateTime":"Saturday 14 June 2025 at 07:30PM",)"
               R"("sundryDescription":"1 x programme\\n1 x drink"}],"ticket":[)")
               .arg(job)
               .arg(qrCodes ? QStringLiteral("Y") : QStringLiteral("N"))
               .arg(job + 100000)
               .toUtf8() +
           tickets + "]}";
}

// A reply of `jobs` bookings numbered from `firstJob`.
inline QByteArray replyOf(int jobs, int firstJob = 1, bool qrCodes = false)
{
    QByteArray json = R"({"job":[)";
    // With jobs of zero or less the loop adds nothing and the reply is the empty list {"job":[]}.
    for (int j = 0; j < jobs; ++j)
        json += (j > 0 ? "," : "") + jobObject(firstJob + j, qrCodes);
    return json + "]}";
}

} // namespace bench
