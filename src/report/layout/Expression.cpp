#include "report/layout/Expression.h"

#include "report/layout/ReportFormat.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Node = ExpressionNode;
using NodePtr = std::unique_ptr<ExpressionNode>;

bool isIdentifierStart(QChar c)
{
    return c.isLetter() || c == u'_';
}
bool isIdentifierChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

class Parser
{
public:
    explicit Parser(const QString& text) : m_text(text) {}

    NodePtr parseAll()
    {
        if (m_text.size() > kMaxExpressionLength)
            throw ExpressionLimitError(
                QStringLiteral("it is longer than %1 characters").arg(kMaxExpressionLength));
        NodePtr node = expression();
        skipSpace();
        if (m_pos < m_text.size())
            fail(QStringLiteral("unexpected '%1'").arg(m_text.mid(m_pos, 10)));
        return node;
    }

private:
    [[noreturn]] void fail(const QString& cause) const { throw ExpressionError(cause); }
    [[noreturn]] static void failTooDeep()
    {
        throw ExpressionLimitError(
            QStringLiteral("it is nested or chained more than %1 levels deep")
                .arg(kMaxExpressionDepth));
    }

    // Counts the parser's own recursion: brackets, parentheses and unary operators.
    void enter()
    {
        if (++m_depth > kMaxExpressionDepth)
            failTooDeep();
    }

    // Hands an argument to its node; the tree's depth is what evaluating it recurses through.
    static void adopt(Node& node, NodePtr argument)
    {
        node.depth = std::max(node.depth, argument->depth + 1);
        if (node.depth > kMaxExpressionDepth)
            failTooDeep();
        node.args.push_back(std::move(argument));
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }

    bool atWord(QLatin1String word)
    {
        skipSpace();
        if (QStringView(m_text).mid(m_pos, word.size()).compare(word, Qt::CaseInsensitive) != 0)
            return false;
        const qsizetype end = m_pos + word.size();
        return end >= m_text.size() || !isIdentifierChar(m_text.at(end));
    }

    bool take(QLatin1String symbol)
    {
        skipSpace();
        if (QStringView(m_text).mid(m_pos).startsWith(symbol)) {
            m_pos += symbol.size();
            return true;
        }
        return false;
    }

    static NodePtr binary(const QString& op, NodePtr left, NodePtr right)
    {
        auto node = std::make_unique<Node>();
        node->kind = Node::Kind::Binary;
        node->first = op;
        adopt(*node, std::move(left));
        adopt(*node, std::move(right));
        return node;
    }

    NodePtr expression()
    {
        enter();
        NodePtr left = simple();
        while (true) {
            skipSpace();
            QString op;
            for (const char* candidate : {"<>", "<=", ">=", "=", "<", ">"})
                if (take(QLatin1String(candidate))) {
                    op = QString::fromLatin1(candidate);
                    break;
                }
            if (op.isEmpty())
                break;
            left = binary(op, std::move(left), simple());
        }
        --m_depth;
        return left;
    }

    NodePtr simple()
    {
        NodePtr left = term();
        while (true) {
            if (take(QLatin1String("+")))
                left = binary(QStringLiteral("+"), std::move(left), term());
            else if (take(QLatin1String("-")))
                left = binary(QStringLiteral("-"), std::move(left), term());
            else if (atWord(QLatin1String("or"))) {
                m_pos += 2;
                left = binary(QStringLiteral("or"), std::move(left), term());
            } else if (atWord(QLatin1String("xor"))) {
                m_pos += 3;
                left = binary(QStringLiteral("xor"), std::move(left), term());
            } else
                return left;
        }
    }

    NodePtr term()
    {
        NodePtr left = factor();
        while (true) {
            if (take(QLatin1String("*")))
                left = binary(QStringLiteral("*"), std::move(left), factor());
            else if (take(QLatin1String("/")))
                left = binary(QStringLiteral("/"), std::move(left), factor());
            else if (atWord(QLatin1String("div"))) {
                m_pos += 3;
                left = binary(QStringLiteral("div"), std::move(left), factor());
            } else if (atWord(QLatin1String("mod"))) {
                m_pos += 3;
                left = binary(QStringLiteral("mod"), std::move(left), factor());
            } else if (atWord(QLatin1String("and"))) {
                m_pos += 3;
                left = binary(QStringLiteral("and"), std::move(left), factor());
            } else
                return left;
        }
    }

    static NodePtr literal(const QVariant& value)
    {
        auto node = std::make_unique<Node>();
        node->literal = value;
        return node;
    }

    // "<DS."Field">", "<Variable>", "<Line#>". Read by hand: a pattern with two open-ended
    // groups would backtrack through long contents.
    NodePtr reference(const QString& content)
    {
        auto node = std::make_unique<Node>();
        const QString trimmed = content.trimmed();
        const qsizetype closing = trimmed.size() - 1;
        if (closing > 0 && trimmed.at(closing) == u'"') {
            // The first dot, after at least one character, that spaces and a quote follow.
            for (qsizetype dot = trimmed.indexOf(u'.', 1); dot > 0 && dot < closing;
                 dot = trimmed.indexOf(u'.', dot + 1)) {
                qsizetype quote = dot + 1;
                while (quote < closing && trimmed.at(quote).isSpace())
                    ++quote;
                if (quote >= closing || trimmed.at(quote) != u'"')
                    continue;
                node->kind = Node::Kind::Field;
                node->first = trimmed.left(dot).trimmed();
                node->second = trimmed.mid(quote + 1, closing - quote - 1);
                return node;
            }
        }
        const qsizetype dot = trimmed.indexOf(u'.');
        if (dot > 0) {
            node->kind = Node::Kind::Field;
            node->first = trimmed.left(dot);
            node->second = trimmed.mid(dot + 1);
            return node;
        }
        node->kind = Node::Kind::Name;
        node->first = trimmed;
        return node;
    }

    NodePtr factor()
    {
        enter();
        NodePtr result = factorBody();
        --m_depth;
        return result;
    }

    NodePtr factorBody()
    {
        skipSpace();
        if (m_pos >= m_text.size())
            fail(QStringLiteral("ends early"));
        const QChar c = m_text.at(m_pos);
        if (c == u'(') {
            ++m_pos;
            NodePtr inner = expression();
            if (!take(QLatin1String(")")))
                fail(QStringLiteral("missing ')'"));
            return inner;
        }
        if (c == u'[') { // a nested bracket is an expression of its own
            ++m_pos;
            NodePtr inner = expression();
            if (!take(QLatin1String("]")))
                fail(QStringLiteral("missing ']'"));
            return inner;
        }
        if (c == u'<') {
            const qsizetype end = m_text.indexOf(u'>', m_pos + 1);
            if (end < 0)
                fail(QStringLiteral("missing '>'"));
            const QString content = m_text.mid(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            return reference(content);
        }
        if (c == u'-' || c == u'+') {
            ++m_pos;
            auto node = std::make_unique<Node>();
            node->kind = Node::Kind::Unary;
            node->first = QString(c);
            adopt(*node, factor());
            return node;
        }
        if (atWord(QLatin1String("not"))) {
            m_pos += 3;
            auto node = std::make_unique<Node>();
            node->kind = Node::Kind::Unary;
            node->first = QStringLiteral("not");
            adopt(*node, factor());
            return node;
        }
        if (c == u'\'' || c == u'#')
            return literal(stringLiteral());
        if (c == u'"') {
            // Some templates quote strings the C way.
            const qsizetype end = m_text.indexOf(u'"', m_pos + 1);
            if (end < 0)
                fail(QStringLiteral("unterminated string"));
            const QString text = m_text.mid(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            return literal(text);
        }
        if (c.isDigit() || c == u'$')
            return literal(numberLiteral());
        if (isIdentifierStart(c))
            return identifier();
        fail(QStringLiteral("unexpected '%1'").arg(c));
    }

    // 'text' with '' for a quote; #13 character codes may join them.
    QString stringLiteral()
    {
        QString out;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c == u'\'') {
                ++m_pos;
                while (true) {
                    if (m_pos >= m_text.size())
                        fail(QStringLiteral("unterminated string"));
                    if (m_text.at(m_pos) == u'\'') {
                        if (m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == u'\'') {
                            out += u'\'';
                            m_pos += 2;
                            continue;
                        }
                        ++m_pos;
                        break;
                    }
                    out += m_text.at(m_pos++);
                }
            } else if (c == u'#') {
                ++m_pos;
                const qsizetype start = m_pos;
                while (m_pos < m_text.size() && m_text.at(m_pos).isDigit())
                    ++m_pos;
                if (start == m_pos)
                    fail(QStringLiteral("bad character code"));
                out += QChar(static_cast<char16_t>(m_text.mid(start, m_pos - start).toUInt()));
            } else
                break;
        }
        return out;
    }

    QVariant numberLiteral()
    {
        const qsizetype start = m_pos;
        if (m_text.at(m_pos) == u'$') {
            ++m_pos;
            while (m_pos < m_text.size() && isxdigit(m_text.at(m_pos).toLatin1()))
                ++m_pos;
            return QVariant(m_text.mid(start + 1, m_pos - start - 1).toLongLong(nullptr, 16));
        }
        bool isFloat = false;
        while (m_pos < m_text.size() && m_text.at(m_pos).isDigit())
            ++m_pos;
        if (m_pos + 1 < m_text.size() && m_text.at(m_pos) == u'.' &&
            m_text.at(m_pos + 1).isDigit()) {
            isFloat = true;
            ++m_pos;
            while (m_pos < m_text.size() && m_text.at(m_pos).isDigit())
                ++m_pos;
        }
        if (m_pos < m_text.size() && (m_text.at(m_pos) == u'e' || m_text.at(m_pos) == u'E')) {
            qsizetype p = m_pos + 1;
            if (p < m_text.size() && (m_text.at(p) == u'+' || m_text.at(p) == u'-'))
                ++p;
            if (p < m_text.size() && m_text.at(p).isDigit()) {
                isFloat = true;
                m_pos = p;
                while (m_pos < m_text.size() && m_text.at(m_pos).isDigit())
                    ++m_pos;
            }
        }
        const QString text = m_text.mid(start, m_pos - start);
        if (isFloat)
            return QVariant(text.toDouble());
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        return ok ? QVariant(value) : QVariant(text.toDouble());
    }

    NodePtr identifier()
    {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && isIdentifierChar(m_text.at(m_pos)))
            ++m_pos;
        if (m_pos < m_text.size() && m_text.at(m_pos) == u'#')
            ++m_pos; // Page#, Line#, TotalPages#
        const QString name = m_text.mid(start, m_pos - start);
        skipSpace();
        // DS."Field"
        if (m_pos + 1 < m_text.size() && m_text.at(m_pos) == u'.') {
            qsizetype p = m_pos + 1;
            while (p < m_text.size() && m_text.at(p).isSpace())
                ++p;
            if (p < m_text.size() && m_text.at(p) == u'"') {
                const qsizetype end = m_text.indexOf(u'"', p + 1);
                if (end < 0)
                    fail(QStringLiteral("unterminated field name"));
                auto node = std::make_unique<Node>();
                node->kind = Node::Kind::Field;
                node->first = name;
                node->second = m_text.mid(p + 1, end - p - 1);
                m_pos = end + 1;
                return node;
            }
        }
        if (name.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return literal(true);
        if (name.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return literal(false);
        if (name.compare(QLatin1String("nil"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
            return literal(QVariant());
        auto node = std::make_unique<Node>();
        if (take(QLatin1String("("))) {
            node->kind = Node::Kind::Call;
            node->first = name.toLower();
            if (!take(QLatin1String(")"))) {
                do
                    adopt(*node, expression());
                while (take(QLatin1String(",")));
                if (!take(QLatin1String(")")))
                    fail(QStringLiteral("missing ')' after the arguments of %1").arg(name));
            }
            return node;
        }
        node->kind = Node::Kind::Name;
        node->first = name;
        return node;
    }

    const QString& m_text;
    qsizetype m_pos = 0;
    int m_depth = 0;
};

double number(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    double result = 0;
    if (!valueToNumber(value, result))
        throw ExpressionError(QStringLiteral("'%1' is not a number").arg(valueToText(value)));
    return result;
}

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
    if (!(whole >= -kWholeLimit && whole < kWholeLimit))
        throw ExpressionError(
            QStringLiteral("%1 is too large for a whole number").arg(valueToText(value)));
    return static_cast<qint64>(whole);
}

qint64 wholeNumber(const QVariant& value)
{
    if (value.typeId() == QMetaType::ULongLong) {
        if (value.toULongLong() > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            throw ExpressionError(
                QStringLiteral("%1 is too large for a whole number").arg(valueToText(value)));
        return value.toLongLong();
    }
    if (isInteger(value))
        return value.toLongLong();
    return wholeNumber(number(value));
}

// A position or count for the text functions: anything beyond the text's length is as good
// as any other, so large values are clamped rather than refused.
qint64 clampedCount(const QVariant& value)
{
    const double v = std::trunc(number(value));
    if (std::isnan(v))
        return 0;
    return static_cast<qint64>(std::clamp(v, -1e15, 1e15));
}

// Days since 1899-12-30 as milliseconds, for the dates a calendar can show (years 1 to 9999).
qint64 daysToMilliseconds(double days)
{
    if (!(std::abs(days) <= 3.7e6))
        throw ExpressionError(QStringLiteral("%1 is not a date").arg(valueToText(days)));
    return static_cast<qint64>(days * 86400000.0);
}

bool isNumeric(const QVariant& value)
{
    return isInteger(value) || value.typeId() == QMetaType::Double ||
           value.typeId() == QMetaType::Float;
}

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
    if (integral && std::abs(value) < 9e18)
        return QVariant(static_cast<qint64>(value));
    return QVariant(value);
}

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
            if (!(aText && bText) && bothNumbers)
                return numeric(number(a) + number(b), false);
            return valueToText(a) + valueToText(b);
        }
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
    if (y == -1) {
        if (op == QLatin1String("mod"))
            return QVariant(qint64(0));
        if (x == std::numeric_limits<qint64>::min())
            throw ExpressionError(
                QStringLiteral("%1 div -1 is too large for a whole number").arg(x));
        return QVariant(-x);
    }
    if (op == QLatin1String("div"))
        return QVariant(x / y);
    return QVariant(x % y); // mod
}

void needArgs(const Node& node, std::size_t low, std::size_t high)
{
    if (node.args.size() < low || node.args.size() > high)
        throw ExpressionError(QStringLiteral("%1 takes %2 arguments").arg(node.first).arg(low));
}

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

QVariant call(const Node& node, ExpressionScope& scope)
{
    const QString& f = node.first;
    if (node.isAggregate())
        return scope.aggregateValue(node);
    if (f == QLatin1String("iif")) {
        needArgs(node, 3, 3);
        return truth(ExpressionEngine::evaluate(*node.args[0], scope))
                   ? ExpressionEngine::evaluate(*node.args[1], scope)
                   : ExpressionEngine::evaluate(*node.args[2], scope);
    }
    std::vector<QVariant> a;
    a.reserve(node.args.size());
    for (const auto& arg : node.args)
        a.push_back(ExpressionEngine::evaluate(*arg, scope));
    auto text = [&](std::size_t i) { return valueToText(a[i]); };
    if (f == QLatin1String("copy")) {
        needArgs(node, 2, 3);
        const QString s = text(0);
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
        const double value = number(a[0]);
        return numeric(value, f == QLatin1String("strtoint"));
    }
    if (f == QLatin1String("formatfloat")) {
        needArgs(node, 2, 2);
        return formatFloatMask(number(a[1]), text(0));
    }
    if (f == QLatin1String("format")) {
        needArgs(node, 2, 2);
        return formatNumberSpec(number(a[1]), text(0));
    }
    if (f == QLatin1String("formatdatetime")) {
        needArgs(node, 2, 2);
        return formatDateTimeMask(toDateTime(a[1]), text(0));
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
    if (f == QLatin1String("round")) {
        needArgs(node, 1, 1);
        // Delphi rounds halves to even.
        return QVariant(wholeNumber(std::nearbyint(number(a[0]))));
    }
    if (f == QLatin1String("trunc") || f == QLatin1String("int")) {
        needArgs(node, 1, 1);
        return QVariant(wholeNumber(a[0]));
    }
    if (f == QLatin1String("frac")) {
        needArgs(node, 1, 1);
        const double v = number(a[0]);
        return v - std::trunc(v);
    }
    if (f == QLatin1String("abs")) {
        needArgs(node, 1, 1);
        return numeric(std::abs(number(a[0])), isInteger(a[0]));
    }
    if (f == QLatin1String("pos")) {
        needArgs(node, 2, 2);
        return QVariant(static_cast<qint64>(text(1).indexOf(text(0)) + 1));
    }
    if (f == QLatin1String("chr")) {
        needArgs(node, 1, 1);
        const qint64 code = wholeNumber(a[0]);
        if (code < 0 || code > 0xFFFF)
            throw ExpressionError(QStringLiteral("%1 is not a character code").arg(code));
        return QString(QChar(static_cast<char16_t>(code)));
    }
    if (f == QLatin1String("ord")) {
        needArgs(node, 1, 1);
        const QString s = text(0);
        return QVariant(static_cast<qint64>(s.isEmpty() ? 0 : s.at(0).unicode()));
    }
    if (f == QLatin1String("now")) {
        QVariant v;
        scope.nameValue(QStringLiteral("Now"), v);
        return v;
    }
    if (f == QLatin1String("date") || f == QLatin1String("time")) {
        QVariant v;
        scope.nameValue(node.first, v);
        return v;
    }
    throw ExpressionError(QStringLiteral("unknown function %1").arg(node.first));
}

} // namespace

bool ExpressionNode::isAggregate() const
{
    return kind == Kind::Call &&
           (first == QLatin1String("sum") || first == QLatin1String("count") ||
            first == QLatin1String("avg") || first == QLatin1String("min") ||
            first == QLatin1String("max"));
}

const ExpressionNode& ExpressionEngine::parse(const QString& text)
{
    auto it = m_cache.find(text);
    if (it == m_cache.end()) {
        Entry entry;
        try {
            entry.node = Parser(text).parseAll();
        } catch (const ExpressionLimitError& error) {
            entry.error = error.message();
            entry.beyondLimits = true;
        } catch (const ExpressionError& error) {
            entry.error = error.message();
        }
        it = m_cache.insert(text, std::move(entry));
    }
    if (!it->node) {
        if (it->beyondLimits)
            throw ExpressionLimitError(it->error);
        throw ExpressionError(it->error);
    }
    return *it->node;
}

QVariant ExpressionEngine::evaluate(const QString& text, ExpressionScope& scope)
{
    return evaluate(parse(text), scope);
}

QVariant ExpressionEngine::evaluate(const ExpressionNode& node, ExpressionScope& scope)
{
    // Each expression is bounded on its own, but a variable's value is an expression that may
    // name further variables: the whole evaluation is bounded too.
    thread_local int depth = 0;
    struct Level
    {
        Level()
        {
            if (++depth > kMaxEvaluationDepth) {
                --depth;
                throw ExpressionLimitError(
                    QStringLiteral("it is nested more than %1 levels deep through its variables")
                        .arg(kMaxEvaluationDepth));
            }
        }
        ~Level() { --depth; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
    } level;
    switch (node.kind) {
    case ExpressionNode::Kind::Literal:
        return node.literal;
    case ExpressionNode::Kind::Field:
        return scope.fieldValue(node.first, node.second);
    case ExpressionNode::Kind::Name: {
        QVariant value;
        if (scope.nameValue(node.first, value))
            return value;
        throw ExpressionError(QStringLiteral("unknown name %1").arg(node.first));
    }
    case ExpressionNode::Kind::Unary: {
        const QVariant value = evaluate(*node.args[0], scope);
        if (node.first == QLatin1String("not")) {
            if (value.typeId() == QMetaType::Bool)
                return !value.toBool();
            return QVariant(~wholeNumber(value));
        }
        if (node.first == QLatin1String("-"))
            return numeric(-number(value), isInteger(value));
        return numeric(number(value), isInteger(value));
    }
    case ExpressionNode::Kind::Binary:
        return binaryOp(node.first, evaluate(*node.args[0], scope), evaluate(*node.args[1], scope));
    case ExpressionNode::Kind::Call:
        return call(node, scope);
    }
    return {};
}

void ExpressionEngine::collectAggregates(const ExpressionNode& node,
                                         std::vector<const ExpressionNode*>& found)
{
    if (node.isAggregate()) {
        found.push_back(&node);
        return;
    }
    for (const auto& arg : node.args)
        collectAggregates(*arg, found);
}
