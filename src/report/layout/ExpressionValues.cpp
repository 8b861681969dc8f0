/*
 * Implements how expression values behave: turning variants into numbers, whole numbers, truth
 * values and date-times, and applying the operators and built-in functions to them. callFunction
 * handles call nodes. Aggregates go to the scope and iif evaluates only the branch it takes. Every
 * other call evaluates all its arguments through the evaluator it is given, then offers them to
 * the text, number and date tables in that order. Each table returns nullopt for a name it does
 * not own. Names are matched exactly against lower-case literals. Any value an operation cannot
 * take throws ExpressionError.
 */
#include "report/layout/ExpressionValues.h"

#include "report/layout/ReportFormat.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using Node = ExpressionNode;

// An invalid or null value counts as 0, so an empty field adds nothing to a sum. Any other value
// must convert through valueToNumber, or the call throws with the value's text.
double number(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    double result = 0;
    if (!valueToNumber(value, result))
        throw ExpressionError(QStringLiteral("'%1' is not a number").arg(valueToText(value)));
    return result;
}

// Only the four integer metatypes count. Bool, Double and text holding digits do not, so
// arithmetic keeps an integer result only when both operands are of these types.
bool isInteger(const QVariant& value)
{
    const int type = value.typeId();
    return type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
           type == QMetaType::ULongLong;
}

// 2^63: the first whole number a qint64 cannot hold.
constexpr double kWholeLimit = 9223372036854775808.0;

// The whole part of a number for the integer operators and functions. A value without one
// (too large, infinite, not a number) is an error: converting it would be undefined.
qint64 wholeNumber(double value)
{
    const double whole = std::trunc(value);
    // The negated test also rejects NaN, since every comparison with NaN is false. For example,
    // 1e19 truncates to itself, is not below the limit, and throws.
    if (!(whole >= -kWholeLimit && whole < kWholeLimit))
        throw ExpressionError(
            QStringLiteral("%1 is too large for a whole number").arg(valueToText(value)));
    return static_cast<qint64>(whole);
}

qint64 wholeNumber(const QVariant& value)
{
    // An unsigned value above the qint64 maximum is refused here, before toLongLong could
    // reinterpret it as a negative number.
    if (value.typeId() == QMetaType::ULongLong) {
        if (value.toULongLong() > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            throw ExpressionError(
                QStringLiteral("%1 is too large for a whole number").arg(valueToText(value)));
        return value.toLongLong();
    }
    if (isInteger(value))
        return value.toLongLong();
    // Doubles and text take the double path and are truncated, so the text '3.9' gives 3 and
    // '-3.9' gives -3.
    return wholeNumber(number(value));
}

// A position or count for the text functions: anything beyond the text's length is as good
// as any other, so large values are clamped rather than refused.
qint64 clampedCount(const QVariant& value)
{
    const double v = std::trunc(number(value));
    // NaN is caught first because the clamp and the cast would not give a defined count for it.
    // For example, Copy('abc', 1, 1e300) clamps the count to 1e15, and mid then returns the whole
    // text.
    if (std::isnan(v))
        return 0;
    return static_cast<qint64>(std::clamp(v, -1e15, 1e15));
}

// Days since 1899-12-30 as milliseconds, for the dates a calendar can show (years 1 to 9999).
qint64 daysToMilliseconds(double days)
{
    // The negated test also rejects NaN and the infinities, so the multiplication below always
    // fits in a qint64.
    if (!(std::abs(days) <= 3.7e6))
        throw ExpressionError(QStringLiteral("%1 is not a date").arg(valueToText(days)));
    return static_cast<qint64>(days * 86400000.0);
}

bool isNumeric(const QVariant& value)
{
    return isInteger(value) || value.typeId() == QMetaType::Double ||
           value.typeId() == QMetaType::Float;
}

// The order of checks matters. A Bool is used as is, and null counts as false. The text 'true' or
// 'false' in any case, or empty text, is read literally. Anything else goes through number(), so
// '0' is false and 'abc' throws.
bool truth(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (!value.isValid() || value.isNull())
        return false;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text.isEmpty())
            return false;
    }
    return number(value) != 0;
}

QVariant numeric(double value, bool integral)
{
    // 9e18 stays below the qint64 limit of about 9.22e18, so an integer product that overflows
    // falls back to a double. For example, 3000000000 * 4000000000 = 1.2e19 comes back as a
    // double.
    if (integral && std::abs(value) < 9e18)
        return QVariant(static_cast<qint64>(value));
    return QVariant(value);
}

// Comparison order: first, numbers, bools and nulls are compared as numbers (null as 0), unless
// both sides are null. Next, a number against text that parses is compared numerically, so 5 =
// '5.0' holds. Then two date-times are compared by time. Last, everything else is compared as
// text, so '10' < '9' holds.
int compare(const QVariant& a, const QVariant& b)
{
    const bool aNull = !a.isValid() || a.isNull();
    const bool bNull = !b.isValid() || b.isNull();
    double x = 0, y = 0;
    if ((isNumeric(a) || a.typeId() == QMetaType::Bool || aNull) &&
        (isNumeric(b) || b.typeId() == QMetaType::Bool || bNull) && !(aNull && bNull)) {
        x = number(a);
        y = number(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if ((isNumeric(a) && valueToNumber(b, y)) || (isNumeric(b) && valueToNumber(a, x))) {
        x = number(a);
        y = number(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime)
        return a.toDateTime() < b.toDateTime() ? -1 : (a.toDateTime() > b.toDateTime() ? 1 : 0);
    return valueToText(a).compare(valueToText(b));
}

QVariant binaryOp(const QString& op, const QVariant& a, const QVariant& b)
{
    if (op == QLatin1String("="))
        return compare(a, b) == 0;
    if (op == QLatin1String("<>"))
        return compare(a, b) != 0;
    if (op == QLatin1String("<"))
        return compare(a, b) < 0;
    if (op == QLatin1String(">"))
        return compare(a, b) > 0;
    if (op == QLatin1String("<="))
        return compare(a, b) <= 0;
    if (op == QLatin1String(">="))
        return compare(a, b) >= 0;
    if (op == QLatin1String("and") || op == QLatin1String("or") || op == QLatin1String("xor")) {
        // With a Bool on either side these are logical operators. Otherwise they are bitwise on
        // whole numbers, so 6 and 3 gives 2 and 6 xor 3 gives 5.
        if (a.typeId() == QMetaType::Bool || b.typeId() == QMetaType::Bool) {
            const bool x = truth(a), y = truth(b);
            return op == QLatin1String("and")  ? (x && y)
                   : op == QLatin1String("or") ? (x || y)
                                               : (x != y);
        }
        const qint64 x = wholeNumber(a), y = wholeNumber(b);
        return QVariant(op == QLatin1String("and")  ? (x & y)
                        : op == QLatin1String("or") ? (x | y)
                                                    : (x ^ y));
    }
    if (op == QLatin1String("+")) {
        const bool aText = a.typeId() == QMetaType::QString;
        const bool bText = b.typeId() == QMetaType::QString;
        double x = 0, y = 0;
        if (aText || bText) {
            const bool bothNumbers = (aText ? valueToNumber(a, x) : isNumeric(a)) &&
                                     (bText ? valueToNumber(b, y) : isNumeric(b));
            // Text plus a number that parses is added as doubles, so '2' + 3 gives 5.0. Two texts
            // always concatenate, so '2' + '3' gives '23'.
            if (!(aText && bText) && bothNumbers)
                return numeric(number(a) + number(b), false);
            return valueToText(a) + valueToText(b);
        }
        // A date-time plus a number moves forward by that many days, fractions included, so 0.5
        // adds twelve hours.
        if (a.typeId() == QMetaType::QDateTime && isNumeric(b))
            return a.toDateTime().addMSecs(daysToMilliseconds(number(b)));
        return numeric(number(a) + number(b), isInteger(a) && isInteger(b));
    }
    if (op == QLatin1String("-")) {
        if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime)
            return a.toDateTime().msecsTo(b.toDateTime()) / -86400000.0;
        return numeric(number(a) - number(b), isInteger(a) && isInteger(b));
    }
    if (op == QLatin1String("*"))
        return numeric(number(a) * number(b), isInteger(a) && isInteger(b));
    if (op == QLatin1String("/")) {
        const double y = number(b);
        // '/' always yields a double, so 7 / 2 gives 3.5 even for two integers.
        if (y == 0)
            throw ExpressionError(QStringLiteral("division by zero"));
        return number(a) / y;
    }
    // div and mod work on whole numbers; the one quotient a qint64 cannot hold is refused,
    // not left to the processor (which stops the program on it).
    const qint64 x = wholeNumber(a);
    const qint64 y = wholeNumber(b);
    if (y == 0)
        throw ExpressionError(QStringLiteral("division by zero"));
    // A divisor of -1 is handled apart. mod by -1 is always 0, and only the smallest qint64 has no
    // negation.
    if (y == -1) {
        if (op == QLatin1String("mod"))
            return QVariant(qint64(0));
        if (x == std::numeric_limits<qint64>::min())
            throw ExpressionError(
                QStringLiteral("%1 div -1 is too large for a whole number").arg(x));
        return QVariant(-x);
    }
    // C++ integer division truncates toward zero, so -7 div 2 gives -3 and -7 mod 2 gives -1.
    if (op == QLatin1String("div"))
        return QVariant(x / y);
    return QVariant(x % y); // mod
}

void needArgs(const Node& node, std::size_t low, std::size_t high)
{
    // The allowed argument count is the inclusive range low to high.
    if (node.args.size() < low || node.args.size() > high)
        throw ExpressionError(QStringLiteral("%1 takes %2 arguments").arg(node.first).arg(low));
}

// Converts a QDate to that day at midnight and a QTime to that time on the epoch day. A number is
// read as a fractional day count from the same epoch daysToMilliseconds uses, and other text is
// parsed as ISO. Anything else throws.
QDateTime toDateTime(const QVariant& value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.typeId() == QMetaType::QDate)
        return QDateTime(value.toDate(), QTime(0, 0));
    if (value.typeId() == QMetaType::QTime)
        return QDateTime(QDate(1899, 12, 30), value.toTime());
    double days = 0;
    if (valueToNumber(value, days)) // Delphi TDateTime
        return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(daysToMilliseconds(days));
    const QDateTime parsed = QDateTime::fromString(value.toString(), Qt::ISODate);
    if (!parsed.isValid())
        throw ExpressionError(QStringLiteral("'%1' is not a date").arg(valueToText(value)));
    return parsed;
}

using Arguments = std::vector<QVariant>;

// Copy, Length, Trim ... Pos, Chr, Ord; nothing for another name.
std::optional<QVariant> textFunction(const Node& node, const Arguments& a)
{
    const QString& f = node.first;
    auto text = [&](std::size_t i) { return valueToText(a[i]); };
    if (f == QLatin1String("copy")) {
        needArgs(node, 2, 3);
        const QString s = text(0);
        // Positions are 1-based, and a start below 1 is treated as 1. For example, Copy('hello',
        // 2, 3) becomes mid(1, 3), which is 'ell'. Without a count the whole length is used, and
        // mid clips it at the end.
        const qint64 start = std::max<qint64>(1, clampedCount(a[1]));
        const qint64 count = a.size() > 2 ? clampedCount(a[2]) : s.size();
        if (count <= 0 || start > s.size())
            return QString();
        return s.mid(start - 1, count);
    }
    if (f == QLatin1String("length")) {
        needArgs(node, 1, 1);
        return QVariant(static_cast<qint64>(text(0).size()));
    }
    if (f == QLatin1String("trim")) {
        needArgs(node, 1, 1);
        return text(0).trimmed();
    }
    if (f == QLatin1String("trimleft") || f == QLatin1String("trimright")) {
        needArgs(node, 1, 1);
        QString s = text(0);
        if (f == QLatin1String("trimleft")) {
            qsizetype i = 0;
            // The one-sided trims remove every character up to the space code, control characters
            // included. Trim instead uses QString::trimmed and its whitespace rules.
            while (i < s.size() && s.at(i) <= u' ')
                ++i;
            return s.mid(i);
        }
        while (!s.isEmpty() && s.back() <= u' ')
            s.chop(1);
        return s;
    }
    if (f == QLatin1String("uppercase") || f == QLatin1String("ansiuppercase")) {
        needArgs(node, 1, 1);
        return text(0).toUpper();
    }
    if (f == QLatin1String("lowercase") || f == QLatin1String("ansilowercase")) {
        needArgs(node, 1, 1);
        return text(0).toLower();
    }
    if (f == QLatin1String("pos")) {
        needArgs(node, 2, 2);
        // The needle comes first and the searched text second. indexOf gives -1 when the needle is
        // absent, so Pos gives 0 then and 1-based positions otherwise.
        return QVariant(static_cast<qint64>(text(1).indexOf(text(0)) + 1));
    }
    if (f == QLatin1String("chr")) {
        needArgs(node, 1, 1);
        const qint64 code = wholeNumber(a[0]);
        // Chr makes a single UTF-16 unit, so codes above 0xFFFF are refused rather than split into
        // a surrogate pair.
        if (code < 0 || code > 0xFFFF)
            throw ExpressionError(QStringLiteral("%1 is not a character code").arg(code));
        return QString(QChar(static_cast<char16_t>(code)));
    }
    if (f == QLatin1String("ord")) {
        needArgs(node, 1, 1);
        const QString s = text(0);
        // Ord of empty text is 0. Otherwise it is the first UTF-16 unit, not a whole code point.
        return QVariant(static_cast<qint64>(s.isEmpty() ? 0 : s.at(0).unicode()));
    }
    return std::nullopt;
}

// IntToStr, StrToFloat, FormatFloat, Format, Round ... Abs; nothing for another name.
std::optional<QVariant> numberFunction(const Node& node, const Arguments& a)
{
    const QString& f = node.first;
    if (f == QLatin1String("inttostr")) {
        needArgs(node, 1, 1);
        return QString::number(wholeNumber(a[0]));
    }
    if (f == QLatin1String("floattostr")) {
        needArgs(node, 1, 1);
        return valueToText(number(a[0]));
    }
    if (f == QLatin1String("strtoint") || f == QLatin1String("strtofloat")) {
        needArgs(node, 1, 1);
        // Both functions parse through number(). numeric() then casts for strtoint, which
        // truncates, so StrToInt('3.7') gives 3.
        const double value = number(a[0]);
        return numeric(value, f == QLatin1String("strtoint"));
    }
    if (f == QLatin1String("formatfloat")) {
        needArgs(node, 2, 2);
        // The mask is the first argument and the value the second, as in format below.
        return formatFloatMask(number(a[1]), valueToText(a[0]));
    }
    if (f == QLatin1String("format")) {
        needArgs(node, 2, 2);
        return formatNumberSpec(number(a[1]), valueToText(a[0]));
    }
    if (f == QLatin1String("round")) {
        needArgs(node, 1, 1);
        // Delphi rounds halves to even.
        return QVariant(wholeNumber(std::nearbyint(number(a[0]))));
    }
    if (f == QLatin1String("trunc") || f == QLatin1String("int")) {
        needArgs(node, 1, 1);
        // Both truncate toward zero, so Int(-2.7) gives -2.
        return QVariant(wholeNumber(a[0]));
    }
    if (f == QLatin1String("frac")) {
        needArgs(node, 1, 1);
        const double v = number(a[0]);
        // The sign is kept, so Frac(-2.75) gives -0.75.
        return v - std::trunc(v);
    }
    if (f == QLatin1String("abs")) {
        needArgs(node, 1, 1);
        return numeric(std::abs(number(a[0])), isInteger(a[0]));
    }
    return std::nullopt;
}

// FormatDateTime, DateToStr ... and Now, Date, Time, which the scope knows; nothing for another
// name.
std::optional<QVariant> dateFunction(const Node& node, const Arguments& a, ExpressionScope& scope)
{
    const QString& f = node.first;
    if (f == QLatin1String("formatdatetime")) {
        needArgs(node, 2, 2);
        return formatDateTimeMask(toDateTime(a[1]), valueToText(a[0]));
    }
    if (f == QLatin1String("datetostr")) {
        needArgs(node, 1, 1);
        return formatDateTimeMask(toDateTime(a[0]), QStringLiteral("dd/mm/yyyy"));
    }
    if (f == QLatin1String("timetostr")) {
        needArgs(node, 1, 1);
        return formatDateTimeMask(toDateTime(a[0]), QStringLiteral("hh:nn:ss"));
    }
    if (f == QLatin1String("datetimetostr")) {
        needArgs(node, 1, 1);
        return formatDateTimeMask(toDateTime(a[0]), QStringLiteral("dd/mm/yyyy hh:nn:ss"));
    }
    if (f == QLatin1String("now")) {
        // The result of nameValue is not checked. What comes back is whatever the scope leaves in
        // v, which starts as an invalid QVariant.
        QVariant v;
        scope.nameValue(QStringLiteral("Now"), v);
        return v;
    }
    if (f == QLatin1String("date") || f == QLatin1String("time")) {
        QVariant v;
        // Date and time are asked for with the node's own spelling of the name, not a fixed one.
        scope.nameValue(node.first, v);
        return v;
    }
    return std::nullopt;
}

} // namespace

QVariant applyUnaryOperator(const QString& op, const QVariant& value)
{
    if (op == QLatin1String("not")) {
        // not is logical on a Bool and bitwise otherwise, so not 0 gives -1. Unary '+' falls
        // through to a plain number conversion that keeps integer types.
        if (value.typeId() == QMetaType::Bool)
            return !value.toBool();
        return QVariant(~wholeNumber(value));
    }
    if (op == QLatin1String("-"))
        return numeric(-number(value), isInteger(value));
    return numeric(number(value), isInteger(value));
}

QVariant applyBinaryOperator(const QString& op, const QVariant& a, const QVariant& b)
{
    return binaryOp(op, a, b);
}

QVariant callFunction(const ExpressionNode& node, ExpressionScope& scope, NodeEvaluator evaluate)
{
    // Aggregates are checked first, so an aggregate name never reaches the function tables.
    if (node.isAggregate())
        return scope.aggregateValue(node);
    // IIf evaluates only the branch it takes; every other function all its arguments, first.
    if (node.first == QLatin1String("iif")) {
        needArgs(node, 3, 3);
        return truth(evaluate(*node.args[0], scope)) ? evaluate(*node.args[1], scope)
                                                     : evaluate(*node.args[2], scope);
    }
    Arguments arguments;
    arguments.reserve(node.args.size());
    // Every argument is evaluated, left to right, before dispatch. An error in any argument throws
    // even if the named function would not use it, and an unknown name is reported only after all
    // its arguments evaluate.
    for (const auto& arg : node.args)
        arguments.push_back(evaluate(*arg, scope));
    if (auto value = textFunction(node, arguments))
        return *value;
    if (auto value = numberFunction(node, arguments))
        return *value;
    if (auto value = dateFunction(node, arguments, scope))
        return *value;
    throw ExpressionError(QStringLiteral("unknown function %1").arg(node.first));
}
