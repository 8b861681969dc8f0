/*
 * Holds the value rules of the job table columns. cut shortens text to a column's size and never
 * leaves half of a surrogate pair at the end. readWholeNumber turns an integer column's text into
 * an optional 32-bit value.
 */
#include "tickets/ColumnText.h"

#include <limits>

namespace ColumnText {

QString cut(const QString& text, qsizetype size)
{
    if (text.size() <= size) {
        return text;
    }
    if (size <= 0) {
        return QString();
    }
    qsizetype length = size;
    // text.at(length) exists here because the text is longer than size. Example: "a" followed by
    // one character outside the basic plane is three units, so a cut to 2 would split the pair and
    // returns just "a".
    if (text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate()) {
        --length;
    }
    return text.left(length);
}

bool readWholeNumber(const QString& text, std::optional<qint32>& value)
{
    if (text.isEmpty()) {
        value.reset();
        return true;
    }
    qsizetype position = 0;
    bool negative = false;
    if (text.at(0) == u'+' || text.at(0) == u'-') {
        negative = text.at(0) == u'-';
        position = 1;
    }
    if (position == text.size()) {
        return false;
    }
    // Accumulated as a negative number so that the lowest 32-bit value fits.
    qint64 magnitude = 0;
    // 2147483648, one past the largest qint32, is let through so that "-2147483648" parses, while
    // the same digits without a minus fail below. On every false return `value` keeps whatever it
    // held before.
    constexpr qint64 kLimit = qint64(std::numeric_limits<qint32>::max()) + 1;
    for (; position < text.size(); ++position) {
        const char16_t c = text.at(position).unicode();
        if (c < u'0' || c > u'9') {
            return false;
        }
        magnitude = magnitude * 10 + (c - u'0');
        if (magnitude > kLimit) {
            return false;
        }
    }
    if (!negative && magnitude == kLimit) {
        return false;
    }
    value = static_cast<qint32>(negative ? -magnitude : magnitude);
    return true;
}

} // namespace ColumnText
