#pragma once

#include <QByteArray>
#include <QString>

// A booking as the service queues it for a printer: one ticket for "Show <id>" (or `eventTitle`)
// at "Hall", without address page, with a QR code (a Code 39 barcode when `qrCode` is false).
// `extra` is more members, written after the usual ones so that they win ("includeAddress":"Y").
struct BookingJson
{
    QString id;
    QString reference; // the ticket's reference, e.g. "A12BCD/1"
    QString extra;
    QString eventTitle;
    bool qrCode = true;

    QByteArray json() const;
};

inline QByteArray bookingJson(const QString& id, const QString& reference,
                              const QString& extra = {})
{
    return BookingJson{id, reference, extra, {}}.json();
}
