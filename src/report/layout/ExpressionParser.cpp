/*
 * A recursive-descent parser that turns an expression text into an ExpressionNode tree with Pascal
 * precedence. expression handles comparisons, simple handles + - or xor, term handles * / div mod
 * and, and factor handles literals, references, brackets, unary operators and calls. One Parser
 * reads one text once through m_pos, and each level skips spaces before matching. Two limits bound
 * recursion: enter counts the parser's own nesting, and adopt tracks each node's depth, so long
 * left-leaning chains built in loops are refused too. Every failure throws: ExpressionLimitError
 * for a limit, ExpressionError otherwise.
 */
#include "report/layout/ExpressionParser.h"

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
    // Only a reference to the text is kept, so the string must outlive the parser;
    // parseExpression's argument lives for the whole call.
    explicit Parser(const QString& text) : m_text(text) {}

    NodePtr parseAll()
    {
        // The length is checked before any parsing, so an oversized text costs no further work.
        if (m_text.size() > kMaxExpressionLength)
            throw ExpressionLimitError(
                QStringLiteral("it is longer than %1 characters").arg(kMaxExpressionLength));
        NodePtr node = expression();
        skipSpace();
        // Anything left after a complete expression is an error, and the message quotes up to ten
        // characters of it.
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
        // Callers decrement m_depth only on success. After a throw the parser is abandoned, so the
        // count needs no unwinding.
        if (++m_depth > kMaxExpressionDepth)
            failTooDeep();
    }

    // Hands an argument to its node; the tree's depth is what evaluating it recurses through.
    static void adopt(Node& node, NodePtr argument)
    {
        // A leaf has depth 1, and a node is one deeper than its deepest argument. For a + b + c,
        // the inner a + b gets depth 2 and the outer node depth 3, so a chain of 256 operators is
        // refused.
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

    // A keyword matches without regard to case, and only when no identifier character follows it,
    // so "order" is not read as or. Only the spaces before the word are consumed; callers step
    // past the word themselves.
    bool atWord(QLatin1String word)
    {
        skipSpace();
        if (QStringView(m_text).mid(m_pos, word.size()).compare(word, Qt::CaseInsensitive) != 0)
            return false;
        const qsizetype end = m_pos + word.size();
        return end >= m_text.size() || !isIdentifierChar(m_text.at(end));
    }

    // A symbol is matched exactly, with no check of what follows it.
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
        // Only expression and factor call enter. Every recursive path passes through one of them,
        // so counting there bounds the stack.
        enter();
        NodePtr left = simple();
        while (true) {
            skipSpace();
            QString op;
            // The two-character operators are tried first; otherwise <= would be read as <
            // followed by a stray =.
            for (const char* candidate : {"<>", "<=", ">=", "=", "<", ">"})
                if (take(QLatin1String(candidate))) {
                    op = QString::fromLatin1(candidate);
                    break;
                }
            if (op.isEmpty())
                break;
            // Comparisons chain left to right: a = b = c compares the result of a = b with c.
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
                // atWord left m_pos at the start of the keyword, so adding its length steps past
                // it.
                m_pos += 2;
                left = binary(QStringLiteral("or"), std::move(left), term());
            } else if (atWord(QLatin1String("xor"))) {
                m_pos += 3;
                left = binary(QStringLiteral("xor"), std::move(left), term());
            } else
                return left;
        }
    }

    // In Pascal fashion, and binds as tightly as *. So a = 1 and b = 2 parses as ((a = (1 and b))
    // = 2), and comparisons joined by and need parentheses.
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
        // A new node's kind is Literal by default, so only the value has to be set.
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
        // The quoted field form needs the content to end in a quote, and closing is that quote's
        // index.
        if (closing > 0 && trimmed.at(closing) == u'"') {
            // The first dot, after at least one character, that spaces and a quote follow.
            for (qsizetype dot = trimmed.indexOf(u'.', 1); dot > 0 && dot < closing;
                 dot = trimmed.indexOf(u'.', dot + 1)) {
                // Dots with no quote after them are skipped, so a dataset name may hold a dot. For
                // <A.B."F">, the dot at index 1 is followed by B and skipped, and the dot at index
                // 3 gives dataset A.B and field F.
                qsizetype quote = dot + 1;
                while (quote < closing && trimmed.at(quote).isSpace())
                    ++quote;
                if (quote >= closing || trimmed.at(quote) != u'"')
                    continue;
                node->kind = Node::Kind::Field;
                node->first = trimmed.left(dot).trimmed();
                // The field name between the quotes is kept verbatim, spaces included.
                node->second = trimmed.mid(quote + 1, closing - quote - 1);
                return node;
            }
        }
        // In the unquoted form, the first dot splits dataset from field, as in <DS.Name>. A dot at
        // index 0 falls through to a plain name.
        const qsizetype dot = trimmed.indexOf(u'.');
        if (dot > 0) {
            node->kind = Node::Kind::Field;
            node->first = trimmed.left(dot);
            node->second = trimmed.mid(dot + 1);
            return node;
        }
        // Anything else, such as <Line#> or a variable, becomes a name for the scope to look up.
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
        // An operator with nothing after it, as in "a +", ends here.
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
            // A < opens a reference only where a factor starts; between operands, expression has
            // already taken it as a comparison. The reference runs to the first >, so its content
            // cannot hold one.
            const qsizetype end = m_text.indexOf(u'>', m_pos + 1);
            if (end < 0)
                fail(QStringLiteral("missing '>'"));
            const QString content = m_text.mid(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            return reference(content);
        }
        // A unary sign recurses through factor, so "- - x" nests, and each sign counts against
        // both depth limits.
        if (c == u'-' || c == u'+') {
            ++m_pos;
            auto node = std::make_unique<Node>();
            node->kind = Node::Kind::Unary;
            node->first = QString(c);
            adopt(*node, factor());
            return node;
        }
        // not binds tighter than and: not a and b is (not a) and b.
        if (atWord(QLatin1String("not"))) {
            m_pos += 3;
            auto node = std::make_unique<Node>();
            node->kind = Node::Kind::Unary;
            node->first = QStringLiteral("not");
            adopt(*node, factor());
            return node;
        }
        // A # opens a string too, because a character code like #13 can stand alone as a string.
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
        // A $ starts a hexadecimal integer.
        if (c.isDigit() || c == u'$')
            return literal(numberLiteral());
        if (isIdentifierStart(c))
            return identifier();
        // fail never returns, so the function needs no value after it.
        fail(QStringLiteral("unexpected '%1'").arg(c));
    }

    // 'text' with '' for a quote; #13 character codes may join them.
    QString stringLiteral()
    {
        // Quoted parts and #codes join only when nothing, not even a space, separates them:
        // 'a'#13'b' is one three-character string. The loop stops at the first character that
        // starts neither form.
        QString out;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c == u'\'') {
                ++m_pos;
                while (true) {
                    if (m_pos >= m_text.size())
                        fail(QStringLiteral("unterminated string"));
                    if (m_text.at(m_pos) == u'\'') {
                        // A doubled quote inside the string stands for one quote and does not end
                        // the string.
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
                // The decimal code becomes a single UTF-16 unit, so #65 gives A.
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
        // A dot counts as a decimal point only when a digit follows it, so in "1." the parser
        // stops at 1 and leaves the dot unread.
        if (m_pos + 1 < m_text.size() && m_text.at(m_pos) == u'.' &&
            m_text.at(m_pos + 1).isDigit()) {
            isFloat = true;
            ++m_pos;
            while (m_pos < m_text.size() && m_text.at(m_pos).isDigit())
                ++m_pos;
        }
        // An exponent is taken only when digits follow the optional sign; otherwise the e is not
        // consumed.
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
        // An integer too large for qint64 falls back to double, so 99999999999999999999 becomes
        // about 1e20.
        return ok ? QVariant(value) : QVariant(text.toDouble());
    }

    NodePtr identifier()
    {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && isIdentifierChar(m_text.at(m_pos)))
            ++m_pos;
        // One trailing # may end a name.
        if (m_pos < m_text.size() && m_text.at(m_pos) == u'#')
            ++m_pos; // Page#, Line#, TotalPages#
        const QString name = m_text.mid(start, m_pos - start);
        // Skipping spaces here lets DS ."F" and name ( args ) match the forms below.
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
        // These words are checked before the call test, so they always yield their literal and
        // never name a function.
        if (name.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return literal(true);
        if (name.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return literal(false);
        if (name.compare(QLatin1String("nil"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
            return literal(QVariant());
        auto node = std::make_unique<Node>();
        // A name followed by ( is a call, with spaces allowed before the bracket. The function
        // name is lowercased, which is the form isAggregate compares against.
        if (take(QLatin1String("("))) {
            node->kind = Node::Kind::Call;
            node->first = name.toLower();
            if (!take(QLatin1String(")"))) {
                // Each argument is a full expression and adds to the call's depth through adopt.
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

} // namespace

std::unique_ptr<ExpressionNode> parseExpression(const QString& text)
{
    return Parser(text).parseAll();
}
