#pragma once

#include <QString>

// The ready-made lines that ticket templates print instead of the raw columns. Each function
// takes the data columns of one row as stored and returns the text before the column's cut,
// except seatingSeatBookedDescPrice, whose rule reads its own cut value back.
namespace DerivedFields {

// Carriage return and line feed, the line break of every derived text.
inline const QString kLineBreak = QStringLiteral("\r\n");

QString contactName(const QString& contactTitle, const QString& contactFirstname,
                    const QString& contactSurname);

QString contactAdd(const QString& contactAdd1, const QString& contactAdd2,
                   const QString& contactAdd3, const QString& contactAdd4,
                   const QString& contactPostcode);

QString transactionETicketRefWithSpaces(const QString& transactionETicketRef);

QString venueNameAndAdd(const QString& venueName, const QString& venueAdd1,
                        const QString& venueAdd2, const QString& venueAdd3,
                        const QString& venueAdd4, const QString& venuePostcode);

QString performanceOpenTimeDesc(const QString& performanceOpenTime);

QString performanceDateDayShort(const QString& performanceDate);

QString performanceDateTimeDesc(const QString& performanceDate, const QString& performanceStartTime,
                                const QString& performanceEndDate,
                                const QString& performanceEndTime);

struct SeatBooked
{
    QString seatingSeatBookedDescription;
    bool priceCategoryShowPrice = false;
    QString seatingSeatBookedPrice;
    bool priceCategoryDoLineBreak = false;
    QString attendeeName;
};

// The value as the column of `columnSize` ends up holding it: the description line is stored
// (cut) first, and an attendee's name is then put in front of that stored value and the whole
// cut again.
QString seatingSeatBookedDescPrice(const SeatBooked& seat, qsizetype columnSize);

QString seatingSeatBookedSeatRefDesc(const QString& seatingSectionDescription,
                                     const QString& seatingSeatBookedSeatRef);

QString seatingSeatBookedSeatRefDescRet(const QString& seatingSectionDescription,
                                        const QString& seatingSeatBookedSeatRef);

QString eventTitlePerformanceDateTime(const QString& eventTitle,
                                      const QString& performanceDateTime);

} // namespace DerivedFields
