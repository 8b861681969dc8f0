/*
 * Turns report values into printed text. valueToText gives the default rendering and valueToNumber
 * the numeric reading that other formatters rely on. formatFloatMask handles picture masks with
 * positive, negative and zero sections, formatNumberSpec handles a single printf-style %spec
 * inside surrounding text, and formatDateTimeMask expands letter runs into date and time parts.
 * formatDisplay picks one of these from a DisplayFormat's kind and falls back to valueToText
 * whenever the value cannot be read as that kind.
 */
#include "report/layout/ReportFormat.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

// Upper bound on the width and precision read from a %spec, so padding never grows past this many
// characters.
constexpr int kMaxFormatWidth = 255;

// Finite whole values below 1e15 print as integers, so 3.0 gives "3". Anything else gets up to 15
// significant digits, so 2.5 gives "2.5" and very large values come out in exponent form.
QString trimmedNumber(double value)
{
    if (std::isfinite(value) && std::abs(value) < 1e15 && value == std::floor(value))
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', 15);
}

// Expects bare digits with no sign. A separator follows every digit whose count of digits still to
// its right is a positive multiple of three, so "1234567" gives "1,234,567".
QString groupThousands(const QString& digits, QChar separator)
{
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        out += digits.at(i);
        const qsizetype left = n - 1 - i;
        if (left > 0 && left % 3 == 0)
            out += separator;
    }
    return out;
}

// Fixed-point text of |value| split into integer and fraction digits.
void fixedParts(double value, int decimals, QString& integer, QString& fraction)
{
    // Decimals are clamped to 0..15 and rounding is left to QString::number. The sign is dropped,
    // so callers add their own. With 0 decimals there is no dot and the fraction comes back empty.
    const QString text = QString::number(std::abs(value), 'f', std::clamp(decimals, 0, 15));
    const qsizetype dot = text.indexOf(u'.');
    integer = dot < 0 ? text : text.left(dot);
    fraction = dot < 0 ? QString() : text.mid(dot + 1);
}

} // namespace

// Invalid or null values and images print as nothing, and bools print as True/False. Dates are day
// first, and a date-time at exactly midnight omits its time.
QString valueToText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        return trimmedNumber(value.toDouble());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        if (dt.time() == QTime(0, 0))
            return dt.toString(QStringLiteral("dd/MM/yyyy"));
        return dt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    }
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::QImage:
        return {};
    default:
        return value.toString();
    }
}

bool valueToNumber(const QVariant& value, double& number)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        number = value.toBool() ? -1 : 0; // Delphi's True
        return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        number = value.toDouble();
        return true;
    case QMetaType::QString: {
        // Strings are trimmed and parsed in C form first. Only if that fails is each comma turned
        // into a dot, so "3,5" reads as 3.5, while "1,234.5" becomes "1.234.5" and fails.
        QString text = value.toString().trimmed();
        if (text.isEmpty())
            return false;
        bool ok = false;
        number = text.toDouble(&ok);
        if (!ok) {
            text.replace(u',', u'.');
            number = text.toDouble(&ok);
        }
        return ok;
    }
    default:
        if (!value.isValid())
            return false;
        bool ok = false;
        number = value.toDouble(&ok);
        return ok;
    }
}

QString formatFloatMask(double value, const QString& mask, QChar decimal, QChar thousands)
{
    // Sections: positive;negative;zero. Quoted text is literal.
    QStringList sections;
    QString current;
    QChar quote;
    // Quotes stay in the section text so the placeholder pass below still sees them as literal,
    // and a semicolon inside quotes does not split sections.
    for (const QChar c : mask) {
        if (!quote.isNull()) {
            current += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'')
            quote = c;
        if (c == u';') {
            sections << current;
            current.clear();
            continue;
        }
        current += c;
    }
    sections << current;

    QString section = sections.value(0);
    // A non-empty negative section replaces the automatic minus with its own text: "0.00;(0.00)"
    // prints -5 as "(5.00)". A zero section is used only for an exact zero.
    bool sign = value < 0;
    if (value < 0 && sections.size() >= 2 && !sections[1].isEmpty()) {
        section = sections[1];
        sign = false;
    } else if (value == 0 && sections.size() >= 3 && !sections[2].isEmpty()) {
        section = sections[2];
    }

    // Read the placeholders and literal text around them.
    QString prefix, suffix;
    int minInteger = 0, minDecimals = 0, maxDecimals = 0;
    bool grouping = false, inFraction = false, seenDigit = false, scientific = false;
    int exponentDigits = 0;
    bool exponentSign = false;
    quote = QChar();
    // Literal text before the first placeholder becomes the prefix and text after it becomes the
    // suffix. Zeros count required digits, while '#' only widens the fraction, so "0.0#" means one
    // to two decimals. A comma anywhere in the integer part turns on grouping.
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                (seenDigit ? suffix : prefix) += c;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
            continue;
        }
        if (scientific)
            suffix += c;
        else if (c == u'0' || c == u'#') {
            // Literal text between digit placeholders is dropped, so "0-0" prints 12 as "12".
            if (!suffix.isEmpty() && seenDigit) {
                // Literal text between digit placeholders is dropped.
                suffix.clear();
            }
            seenDigit = true;
            if (inFraction) {
                ++maxDecimals;
                if (c == u'0')
                    minDecimals = maxDecimals;
            } else if (c == u'0')
                ++minInteger;
        } else if (c == u'.' && !inFraction) {
            inFraction = true;
            seenDigit = true;
        } else if (c == u',' && !inFraction) {
            grouping = true;
        } else if ((c == u'E' || c == u'e') && i + 1 < section.size() &&
                   (section.at(i + 1) == u'+' || section.at(i + 1) == u'-')) {
            scientific = true;
            exponentSign = section.at(i + 1) == u'+';
            ++i;
            while (i + 1 < section.size() && section.at(i + 1) == u'0') {
                ++exponentDigits;
                ++i;
            }
        } else
            (seenDigit ? suffix : prefix) += c;
    }
    // A section without placeholders prints just its literal text, so a zero section "-" prints
    // "-" for 0.
    if (!seenDigit)
        return prefix + suffix;
    if (!std::isfinite(value))
        return prefix + trimmedNumber(value) + suffix;

    double magnitude = std::abs(value);
    QString exponentText;
    // The exponent leaves max(minInteger, 1) integer digits. With "0.00E+00", 12345 gives exponent
    // 4, mantissa 1.2345 and output "1.23E+04". With "00.0E+0" it gives "12.3E+3".
    if (scientific && magnitude != 0) {
        int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
        exponent -= std::max(minInteger, 1) - 1;
        magnitude /= std::pow(10.0, exponent);
        exponentText = QStringLiteral("E") +
                       (exponent < 0 ? QStringLiteral("-")
                                     : (exponentSign ? QStringLiteral("+") : QString())) +
                       QString::number(std::abs(exponent)).rightJustified(exponentDigits, u'0');
    }
    QString integer, fraction;
    fixedParts(magnitude, maxDecimals, integer, fraction);
    // Trailing zeros are trimmed only down to the last '0' placeholder: "0.0#" prints 2.50 as
    // "2.5" and 2.00 as "2.0".
    while (fraction.size() > minDecimals && fraction.endsWith(u'0'))
        fraction.chop(1);
    // A lone leading zero is dropped when the integer part has no '0', so "#.##" prints 0.5 as
    // ".5". If nothing remains at all, the line below prints "0".
    if (integer == QLatin1String("0") && minInteger == 0)
        integer.clear();
    integer = integer.rightJustified(minInteger, u'0');
    if (grouping)
        integer = groupThousands(integer, thousands);
    QString number = integer;
    if (!fraction.isEmpty())
        number += decimal + fraction;
    if (number.isEmpty())
        number = QStringLiteral("0");
    // No minus sign when the rounded digits are all zero: "0.00" prints -0.001 as "0.00".
    // Otherwise the minus goes before the prefix, so "$0.00" prints -3 as "-$3.00".
    const bool allZero = !number.contains(QRegularExpression(QStringLiteral("[1-9]")));
    return (sign && !allZero ? QStringLiteral("-") : QString()) + prefix + number + exponentText +
           suffix;
}

QString formatNumberSpec(double value, const QString& formatSpec, const QString& decimalSeparator,
                         const QString& thousandSeparator)
{
    // The captures are: an optional '-' for left alignment, a width, an optional separator ('.',
    // ',' or '-') with a precision, and a type letter. Only the first match is replaced and the
    // text around it is kept.
    static const QRegularExpression pattern(
        QStringLiteral("%(-?)(\\d*)(?:([.,-])(\\d*))?([dDfFnNmMeEgGsSxXuU])"));
    const QRegularExpressionMatch match = pattern.match(formatSpec);
    // A spec without a recognisable % directive is treated as a picture mask.
    if (!match.hasMatch())
        return formatFloatMask(value, formatSpec);
    const QString separatorInSpec = match.captured(3);
    // The decimal character comes from the format's separator if set, otherwise from the separator
    // written in the spec, otherwise '.'. Thousands defaults to whichever of '.' and ',' the
    // decimal is not.
    QChar decimal = u'.';
    if (!decimalSeparator.isEmpty())
        decimal = decimalSeparator.at(0);
    else if (separatorInSpec == QLatin1String(","))
        decimal = u',';
    else if (separatorInSpec == QLatin1String("-"))
        decimal = u'-';
    QChar thousands = decimal == u',' ? u'.' : u',';
    if (!thousandSeparator.isEmpty())
        thousands = thousandSeparator.at(0);
    // A width or precision of thousands is a mistake; unbounded it could ask for gigabytes.
    const int width = std::min(match.captured(2).left(4).toInt(), kMaxFormatWidth);
    const bool hasPrecision = !match.captured(4).isEmpty();
    const int precision = std::min(match.captured(4).left(4).toInt(), kMaxFormatWidth);
    // Types are case-insensitive, so 'N' behaves like 'n'.
    const QChar type = match.captured(5).at(0).toLower();

    // Values no whole number type holds are written as they are.
    if (!std::isfinite(value) ||
        ((type == u'd' || type == u'u' || type == u'x') && std::abs(value) >= 9.2e18))
        return trimmedNumber(value);
    QString body;
    if (type == u'd' || type == u'u') {
        // Rounds half away from zero, and precision sets a minimum digit count: "%.5d" prints 42
        // as "00042".
        body = QString::number(static_cast<qint64>(std::llround(value)));
        if (hasPrecision)
            body = body.rightJustified(precision, u'0');
    } else if (type == u'x') {
        body = QString::number(static_cast<qint64>(std::llround(value)), 16).toUpper();
    } else if (type == u'e') {
        // 'e' writes an uppercase exponent with 15 digits by default and keeps '.' as its decimal
        // point. 'g' below swaps in the chosen decimal character.
        body = QString::number(value, 'E', hasPrecision ? precision : 15);
    } else if (type == u'g') {
        body = QString::number(value, 'g', hasPrecision ? precision : 15);
        body.replace(u'.', decimal);
    } else if (type == u's') {
        body = trimmedNumber(value);
    } else {
        // The f, n and m types, plus any other accepted letter, use fixed decimals, two by
        // default. n and m add grouping, and m puts the locale's currency symbol in front of any
        // minus sign. As with masks, a result showing only zeros gets no minus.
        QString integer, fraction;
        fixedParts(value, hasPrecision ? precision : 2, integer, fraction);
        if (type == u'n' || type == u'm')
            integer = groupThousands(integer, thousands);
        body = integer;
        if (!fraction.isEmpty())
            body += decimal + fraction;
        if (value < 0 && body.contains(QRegularExpression(QStringLiteral("[1-9]"))))
            body.prepend(u'-');
        if (type == u'm') {
            const QString currency = QLocale().currencySymbol();
            if (!currency.isEmpty())
                body.prepend(currency);
        }
    }
    // Spaces pad up to the width, on the left by default or on the right with '-'. A longer body
    // is never cut.
    if (body.size() < width)
        body = match.captured(1).isEmpty() ? body.rightJustified(width) : body.leftJustified(width);
    // "Total %6.1f kg" with 3.14159 gives body "3.1", padded to "   3.1", so the result is "Total
    // 3.1 kg".
    return formatSpec.left(match.capturedStart()) + body + formatSpec.mid(match.capturedEnd());
}

QString formatDateTimeMask(const QDateTime& value, const QString& mask)
{
    const QLocale locale;
    const QDate date = value.date();
    const QTime time = value.time();
    // The twelve-hour choice is made once for the whole mask, so any am/pm marker turns every h
    // run into 1..12: hour 0 gives 12 and hour 13 gives 1.
    const bool twelveHour = mask.contains(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
                            mask.contains(QLatin1String("a/p"), Qt::CaseInsensitive) ||
                            mask.contains(QLatin1String("ampm"), Qt::CaseInsensitive);
    QString out;
    bool afterHour = false;
    qsizetype i = 0;
    // Counts how many characters from position i match c, ignoring case. That count picks the
    // variant of each letter below.
    auto run = [&](QChar c) {
        qsizetype n = 0;
        while (i + n < mask.size() && mask.at(i + n).toLower() == c)
            ++n;
        return n;
    };
    while (i < mask.size()) {
        const QChar c = mask.at(i);
        const QChar lower = c.toLower();
        // Quoted text is copied without its quotes, and an unterminated quote copies the rest of
        // the mask.
        if (c == u'"' || c == u'\'') {
            const qsizetype end = mask.indexOf(c, i + 1);
            out += mask.mid(i + 1, (end < 0 ? mask.size() : end) - i - 1);
            i = end < 0 ? mask.size() : end + 1;
            continue;
        }
        // The output's case follows the mask's first letter, so "AM/PM" gives "PM" and "am/pm"
        // gives "pm". "ampm" below uses the locale's own texts.
        if (mask.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            const QString text = time.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm");
            out += mask.at(i).isUpper() ? text.toUpper() : text;
            i += 5;
            continue;
        }
        if (mask.mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
            const QString text = time.hour() < 12 ? QStringLiteral("a") : QStringLiteral("p");
            out += mask.at(i).isUpper() ? text.toUpper() : text;
            i += 3;
            continue;
        }
        if (mask.mid(i, 4).compare(QLatin1String("ampm"), Qt::CaseInsensitive) == 0) {
            out += time.hour() < 12 ? locale.amText() : locale.pmText();
            i += 4;
            continue;
        }
        const qsizetype n = run(lower);
        // d and dd give the day number, ddd and dddd the short and long weekday names, ddddd a
        // day-first date, and longer runs the locale's long date.
        if (lower == u'd') {
            if (n == 1)
                out += QString::number(date.day());
            else if (n == 2)
                out += QString::number(date.day()).rightJustified(2, u'0');
            else if (n == 3)
                out += locale.dayName(date.dayOfWeek(), QLocale::ShortFormat);
            else if (n == 4)
                out += locale.dayName(date.dayOfWeek(), QLocale::LongFormat);
            else if (n == 5)
                out += date.toString(QStringLiteral("dd/MM/yyyy"));
            else
                out += locale.toString(date, QLocale::LongFormat);
            afterHour = false;
            i += n;
        } else if (lower == u'm') {
            // One or two m's right after an h run mean minutes, so "hh:mm" works. Literal
            // characters leave afterHour set, while every date or time letter except z, t and c
            // clears it. n always means minutes.
            if (afterHour && n <= 2) {
                out += n == 1 ? QString::number(time.minute())
                              : QString::number(time.minute()).rightJustified(2, u'0');
            } else if (n == 1)
                out += QString::number(date.month());
            else if (n == 2)
                out += QString::number(date.month()).rightJustified(2, u'0');
            else if (n == 3)
                out += locale.monthName(date.month(), QLocale::ShortFormat);
            else
                out += locale.monthName(date.month(), QLocale::LongFormat);
            afterHour = false;
            i += n;
        } else if (lower == u'y') {
            // One or two y's give the year modulo 100 padded to two digits; longer runs give the
            // full year padded to four.
            out += n <= 2 ? QString::number(date.year() % 100).rightJustified(2, u'0')
                          : QString::number(date.year()).rightJustified(4, u'0');
            afterHour = false;
            i += n;
        } else if (lower == u'h') {
            int hour = time.hour();
            if (twelveHour) {
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            out += n == 1 ? QString::number(hour) : QString::number(hour).rightJustified(2, u'0');
            afterHour = true;
            i += n;
        } else if (lower == u'n') {
            out += n == 1 ? QString::number(time.minute())
                          : QString::number(time.minute()).rightJustified(2, u'0');
            afterHour = false;
            i += n;
        } else if (lower == u's') {
            out += n == 1 ? QString::number(time.second())
                          : QString::number(time.second()).rightJustified(2, u'0');
            afterHour = false;
            i += n;
        } else if (lower == u'z') {
            // Three or more z's pad milliseconds to three digits, and fewer print them bare.
            out += n >= 3 ? QString::number(time.msec()).rightJustified(3, u'0')
                          : QString::number(time.msec());
            i += n;
        } else if (lower == u't') {
            // t gives hours and minutes, and a longer run adds seconds.
            out += n == 1 ? time.toString(QStringLiteral("H:mm"))
                          : time.toString(QStringLiteral("HH:mm:ss"));
            i += n;
        } else if (lower == u'c') {
            // Each c is handled separately, so "cc" prints the date twice. The time is added only
            // when it is not midnight.
            out += date.toString(QStringLiteral("dd/MM/yyyy"));
            if (time != QTime(0, 0))
                out += time.toString(QStringLiteral(" HH:mm:ss"));
            i += 1;
        } else {
            out += c;
            i += 1;
        }
    }
    return out;
}

QString formatDisplay(const QVariant& value, const DisplayFormat& format)
{
    switch (format.kind) {
    case FormatKind::Text:
        return valueToText(value);
    // Values that cannot be read as numbers fall back to plain text. An empty format prints the
    // trimmed number, and a '%' anywhere selects the spec formatter over the mask formatter.
    case FormatKind::Numeric: {
        double number = 0;
        if (!valueToNumber(value, number))
            return valueToText(value);
        if (format.formatStr.isEmpty())
            return trimmedNumber(number);
        if (format.formatStr.contains(u'%'))
            return formatNumberSpec(number, format.formatStr, format.decimalSeparator,
                                    format.thousandSeparator);
        const QChar decimal =
            format.decimalSeparator.isEmpty() ? QChar(u'.') : format.decimalSeparator.at(0);
        const QChar thousands = format.thousandSeparator.isEmpty()
                                    ? (decimal == u',' ? QChar(u'.') : QChar(u','))
                                    : format.thousandSeparator.at(0);
        return formatFloatMask(number, format.formatStr, decimal, thousands);
    }
    case FormatKind::DateTime: {
        QDateTime dt;
        // A date is taken at midnight and a bare time is placed on 30 Dec 1899. Strings are
        // accepted only in ISO form. Without a format the mask "c" applies.
        if (value.typeId() == QMetaType::QDateTime)
            dt = value.toDateTime();
        else if (value.typeId() == QMetaType::QDate)
            dt = QDateTime(value.toDate(), QTime(0, 0));
        else if (value.typeId() == QMetaType::QTime)
            dt = QDateTime(QDate(1899, 12, 30), value.toTime());
        else if (value.typeId() == QMetaType::QString)
            dt = QDateTime::fromString(value.toString(), Qt::ISODate);
        if (!dt.isValid())
            return valueToText(value);
        return formatDateTimeMask(dt, format.formatStr.isEmpty() ? QStringLiteral("c")
                                                                 : format.formatStr);
    }
    case FormatKind::Boolean: {
        bool truth = false;
        double number = 0;
        // Numbers are true when nonzero, so "0" is false and "-1" is true. Other text is true only
        // if it equals "true", ignoring case.
        if (value.typeId() == QMetaType::Bool)
            truth = value.toBool();
        else if (valueToNumber(value, number))
            truth = number != 0;
        else
            truth = value.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        // The format is "false text,true text". Everything after the first comma is the true text,
        // so "No,Yes,Maybe" prints "Yes,Maybe" for true. With no comma at all, True/False is
        // printed.
        const QString falseText = format.formatStr.section(u',', 0, 0);
        const QString trueText = format.formatStr.section(u',', 1);
        if (!format.formatStr.contains(u','))
            return valueToText(truth);
        return truth ? trueText : falseText;
    }
    }
    // Reached only for a kind none of the cases above handles.
    return valueToText(value);
}
