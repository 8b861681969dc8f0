/*
 * Builds the derived text lines that ticket templates print from one row's stored columns: contact
 * names and addresses, spaced e-ticket references, venue, door and performance times, and seat
 * lines. Pieces are joined with ", ", ": " or kLineBreak, and many functions drop a separator when
 * the part beside it is empty. seatingSeatBookedDescPrice is the only function here that cuts its
 * own result, through ColumnText::cut.
 */
#include "tickets/DerivedFields.h"

#include "tickets/ColumnText.h"

namespace DerivedFields {

namespace {

// Drops every character at or below the space from both ends, control characters included.
QString trimControlAndSpace(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= u' ') {
        ++begin;
    }
    while (end > begin && text.at(end - 1).unicode() <= u' ') {
        --end;
    }
    return text.mid(begin, end - begin);
}

} // namespace

QString contactName(const QString& contactTitle, const QString& contactFirstname,
                    const QString& contactSurname)
{
    // Each filled part is followed by a space and the whole is trimmed. So title "Mr", an empty
    // first name and surname "Smith" give "Mr Smith", and an empty surname leaves no trailing
    // space.
    QString name;
    if (!contactTitle.isEmpty()) {
        name += contactTitle + QLatin1Char(' ');
    }
    if (!contactFirstname.isEmpty()) {
        name += contactFirstname + QLatin1Char(' ');
    }
    if (!contactSurname.isEmpty()) {
        name += contactSurname;
    }
    return trimControlAndSpace(name);
}

QString contactAdd(const QString& contactAdd1, const QString& contactAdd2,
                   const QString& contactAdd3, const QString& contactAdd4,
                   const QString& contactPostcode)
{
    QString block;
    // Each filled line ends with a line break, and the postcode is appended as it is. Lines "1
    // High St" and "Leeds" with postcode "LS1" give "1 High St\r\nLeeds\r\nLS1". An empty postcode
    // leaves the block ending in a break.
    for (const QString* line : {&contactAdd1, &contactAdd2, &contactAdd3, &contactAdd4}) {
        if (!line->isEmpty()) {
            block += *line + kLineBreak;
        }
    }
    return block + contactPostcode;
}

QString transactionETicketRefWithSpaces(const QString& transactionETicketRef)
{
    QString spaced;
    spaced.reserve(transactionETicketRef.size() * 2);
    // One space goes between characters and none at the ends, so "AB12" becomes "A B 1 2". The
    // reserve of twice the length covers that.
    for (qsizetype i = 0; i < transactionETicketRef.size(); ++i) {
        if (!spaced.isEmpty()) {
            spaced += QLatin1Char(' ');
        }
        spaced += transactionETicketRef.at(i);
        // A character outside the basic plane stays whole.
        if (transactionETicketRef.at(i).isHighSurrogate() && i + 1 < transactionETicketRef.size() &&
            transactionETicketRef.at(i + 1).isLowSurrogate()) {
            spaced += transactionETicketRef.at(++i);
        }
    }
    return spaced;
}

QString venueNameAndAdd(const QString& venueName, const QString& venueAdd1,
                        const QString& venueAdd2, const QString& venueAdd3,
                        const QString& venueAdd4, const QString& venuePostcode)
{
    QString venue = venueName + QStringLiteral(", ") + venueAdd1 + QLatin1Char(',') + kLineBreak;
    // Only the highest-numbered filled line fits on the second line beside the postcode.
    for (const QString* line : {&venueAdd4, &venueAdd3, &venueAdd2}) {
        if (!line->isEmpty()) {
            venue += *line + QStringLiteral(", ");
            break;
        }
    }
    return venue + venuePostcode;
}

QString performanceOpenTimeDesc(const QString& performanceOpenTime)
{
    if (performanceOpenTime.isEmpty()) {
        return QString();
    }
    return QStringLiteral("Doors open at ") + performanceOpenTime;
}

QString performanceDateDayShort(const QString& performanceDate)
{
    // The first three code units are taken, then only ASCII a to z are upper-cased, so "Friday"
    // gives "FRI".
    QString day = ColumnText::cut(performanceDate, 3);
    for (QChar& c : day) {
        if (c >= u'a' && c <= u'z') {
            c = QChar(c.unicode() - u'a' + u'A');
        }
    }
    return day;
}

QString performanceDateTimeDesc(const QString& performanceDate, const QString& performanceStartTime,
                                const QString& performanceEndDate,
                                const QString& performanceEndTime)
{
    const QString start = performanceDate + QStringLiteral(", ") + performanceStartTime;
    const QString to = QStringLiteral(" - ");
    // With both end parts the result is "Fri, 19:30 - Sat, 01:00", and with one of them only that
    // part follows the dash. With neither it is "Fri at 19:30", or the date alone when there is no
    // start time.
    if (!performanceEndDate.isEmpty() && !performanceEndTime.isEmpty()) {
        return start + to + performanceEndDate + QStringLiteral(", ") + performanceEndTime;
    }
    if (!performanceEndDate.isEmpty()) {
        return start + to + performanceEndDate;
    }
    if (!performanceEndTime.isEmpty()) {
        return start + to + performanceEndTime;
    }
    if (performanceStartTime.isEmpty()) {
        return performanceDate;
    }
    return performanceDate + QStringLiteral(" at ") + performanceStartTime;
}

QString seatingSeatBookedDescPrice(const SeatBooked& seat, qsizetype columnSize)
{
    QString text = seat.seatingSeatBookedDescription;
    if (seat.priceCategoryShowPrice) {
        text += QStringLiteral(": ") + seat.seatingSeatBookedPrice;
    }
    // Only an empty description with an empty price shown leaves exactly ": ", and that is dropped
    // rather than printed.
    if (text == QLatin1String(": ")) {
        text.clear();
    }
    // The replacement runs before the cut, so each two-unit line break counts toward the column
    // size.
    if (seat.priceCategoryDoLineBreak) {
        text.replace(QStringLiteral(", "), kLineBreak);
    }
    const QString stored = ColumnText::cut(text, columnSize);
    if (seat.attendeeName.isEmpty()) {
        return stored;
    }
    return ColumnText::cut(seat.attendeeName + kLineBreak + stored, columnSize);
}

QString seatingSeatBookedSeatRefDesc(const QString& seatingSectionDescription,
                                     const QString& seatingSeatBookedSeatRef)
{
    if (seatingSeatBookedSeatRef.isEmpty()) {
        return seatingSectionDescription;
    }
    return seatingSectionDescription + QStringLiteral(": ") + seatingSeatBookedSeatRef;
}

QString seatingSeatBookedSeatRefDescRet(const QString& seatingSectionDescription,
                                        const QString& seatingSeatBookedSeatRef)
{
    // Same rule as seatingSeatBookedSeatRefDesc, but the seat reference goes on a line of its own.
    if (seatingSeatBookedSeatRef.isEmpty()) {
        return seatingSectionDescription;
    }
    return seatingSectionDescription + kLineBreak + seatingSeatBookedSeatRef;
}

QString eventTitlePerformanceDateTime(const QString& eventTitle, const QString& performanceDateTime)
{
    // There is no empty check, so an empty part still leaves the line break.
    return eventTitle + kLineBreak + performanceDateTime;
}

} // namespace DerivedFields
