#pragma once

#include <QString>

// How texts of a poll reply are turned into column values.

// Every pair of apostrophes becomes one, scanning from the left: O''Brien gives O'Brien and
// four apostrophes give two. The service doubles apostrophes in these texts.
QString undoubleApostrophes(const QString& text);

// Replaces the character references &amp; &lt; &gt; &nbsp; &quot; (exact letter case) by their
// characters and every numeric reference by one space; any other "&" is kept. A numeric
// reference without its ";" ends the text. One level only: &amp;amp; gives &amp;.
QString decodeHtmlEntities(const QString& text);

// Reads a truth value: a number is true unless it is 0; "true" and "false" in any letter
// case. Returns false for any other text, the empty text included.
bool readTruthValue(const QString& text, bool& value);

// Every backslash followed by n or N becomes a line break (carriage return, line feed).
QString expandSundryLineBreaks(const QString& text);

// The amounts of a job's receipt, as display texts.
struct ReceiptAmounts
{
    QString tickets;
    QString sundry;
    QString discount;
    QString donation;
    QString bookingFee;
    QString totalPaid;
};

// The receipt lines: tickets and total always, the other amounts only when not empty.
QString receiptText(const ReceiptAmounts& amounts);
