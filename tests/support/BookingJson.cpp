/*
 * Fills one fixed booking JSON template with the job id, Y or N for the QR flag, optional extra
 * members after a comma, the ticket reference and a title, and returns it as UTF-8.
 */
#include "BookingJson.h"

QByteArray BookingJson::json() const
{
    return QStringLiteral(R"({"job_id":"%1","includeAddress":"N","promoterDoBarcode2D":"%2",
        "priceCategoryShowPrice":"1","priceCategoryDoLineBreak":"0"%3,
        "ticket":[{"transactionETicketRef":"%4","eventTitle":"%5","venueName":"Hall"}]})")
        .arg(id, qrCode ? QStringLiteral("Y") : QStringLiteral("N"),
             extra.isEmpty() ? QString() : QStringLiteral(",") + extra, reference,
             eventTitle.isEmpty() ? QStringLiteral("Show ") + id : eventTitle)
        .toUtf8();
}
