/*
 * Text conversions for values in a poll reply: undoubling apostrophes, decoding a few character
 * references, reading truth values, expanding "\n" into line breaks, and building the receipt
 * text. Each function works on the whole text in one pass and returns a new string. readTruthValue
 * falls back to a strict decimal scanner for anything other than the words true and false.
 */
#include "tickets/ReplyConversions.h"

#include "tickets/DerivedFields.h"

namespace {

struct Reference
{
    // The reference's name after the '&', including its ';', matched with exact letter case.
    QLatin1StringView name;
    QChar character;
};

// The named references the service uses, each with its ";".
constexpr Reference kNamedReferences[] = {
    {QLatin1StringView("amp;"), u'&'},  {QLatin1StringView("lt;"), u'<'},
    {QLatin1StringView("gt;"), u'>'},   {QLatin1StringView("nbsp;"), u' '},
    {QLatin1StringView("quot;"), u'"'},
};

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Decimal number: optional sign, digits with an optional fraction, optional exponent.
// Sets isZero when every digit before the exponent is 0.
bool readDecimal(const QString& text, bool& isZero)
{
    // The scan keeps one index through the sign, the mantissa and the exponent. The text counts as
    // a number only if the index ends exactly at the text's end.
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        ++i;
    }
    bool digits = false;
    // isZero starts true and only a non-zero mantissa digit clears it. Example: "-0.00e5" keeps it
    // true, while "0.01" clears it.
    isZero = true;
    auto readDigits = [&] {
        while (i < n && isDigit(text.at(i))) {
            digits = true;
            isZero = isZero && text.at(i) == u'0';
            ++i;
        }
    };
    readDigits();
    if (i < n && text.at(i) == u'.') {
        ++i;
        readDigits();
    }
    // A lone sign or a lone "." has no digits and is rejected, but "5." and ".5" are accepted.
    if (!digits) {
        return false;
    }
    if (i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
        ++i;
        if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
            ++i;
        }
        const qsizetype exponentStart = i;
        while (i < n && isDigit(text.at(i))) {
            ++i;
        }
        // An 'e' with no digits after it, as in "1e" or "1e+", makes the text not a number.
        if (i == exponentStart) {
            return false;
        }
    }
    return i == n;
}

} // namespace

QString undoubleApostrophes(const QString& text)
{
    QString result = text;
    // QString::replace scans from the left without overlap, so "'''" becomes "''".
    return result.replace(QStringLiteral("''"), QStringLiteral("'"));
}

QString decodeHtmlEntities(const QString& text)
{
    QString result;
    result.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c != u'&') {
            result += c;
            ++i;
            continue;
        }
        // The text after the '&' is checked against each named reference in table order. The first
        // name that matches wins.
        const QStringView rest = QStringView(text).mid(i + 1);
        bool named = false;
        for (const Reference& reference : kNamedReferences) {
            if (rest.startsWith(reference.name)) {
                result += reference.character;
                // The index skips the '&' together with the name and its ';'.
                i += 1 + reference.name.size();
                named = true;
                break;
            }
        }
        if (named) {
            continue;
        }
        if (rest.startsWith(u'#')) {
            result += u' ';
            const qsizetype semicolon = text.indexOf(u';', i + 1);
            if (semicolon < 0) {
                // Without a ';' the numeric reference runs to the end, so everything after its '&'
                // is dropped and only the space is kept.
                break;
            }
            i = semicolon + 1;
            continue;
        }
        // An '&' that starts no known reference is copied as it is, and the scan goes on from the
        // next character.
        result += c;
        ++i;
    }
    return result;
}

bool readTruthValue(const QString& text, bool& value)
{
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        value = true;
        return true;
    }
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        value = false;
        return true;
    }
    // Text that is not a word is read as a number. Example: "2" and "-0.5" give true, "0" and
    // "0.0e3" give false, and "" or "yes" return false.
    bool isZero = true;
    if (!readDecimal(text, isZero)) {
        return false;
    }
    value = !isZero;
    return true;
}

QString expandSundryLineBreaks(const QString& text)
{
    QString result = text;
    // The match ignores letter case, so both "\n" and "\N" become DerivedFields::kLineBreak.
    return result.replace(QStringLiteral("\\n"), DerivedFields::kLineBreak, Qt::CaseInsensitive);
}

QString receiptText(const ReceiptAmounts& amounts)
{
    const QString& br = DerivedFields::kLineBreak;
    QString text =
        QStringLiteral("RECEIPT") + br + QStringLiteral("Tickets: ") + amounts.tickets + br;
    // The optional lines always appear in this order. Each one is left out when its amount is
    // empty.
    const std::pair<QLatin1StringView, const QString*> optional[] = {
        {QLatin1StringView("Options: "), &amounts.sundry},
        {QLatin1StringView("Discount: "), &amounts.discount},
        {QLatin1StringView("Donation: "), &amounts.donation},
        {QLatin1StringView("Fee: "), &amounts.bookingFee},
    };
    for (const auto& [label, amount] : optional) {
        if (!amount->isEmpty()) {
            text += label + *amount + br;
        }
    }
    // The total is the last line and has no line break after it.
    return text + QStringLiteral("Total: ") + amounts.totalPaid;
}
