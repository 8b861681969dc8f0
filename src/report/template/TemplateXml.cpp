/*
 * Parses a template's XML with a small hand-written reader. Reader walks the text once, tracking a
 * position, a line number for messages and a count of elements. readDocument skips the prolog,
 * reads the root recursively into a TemplateElement tree and requires the root to be TfrxReport or
 * inherited. Character references in attribute values are decoded, while text content, comments,
 * CDATA and processing instructions are skipped and document type declarations are never expanded.
 * parseAttributeList runs the same reader over a bare attribute list, and malformed input throws
 * ReportError.
 */
#include "report/template/TemplateXml.h"

#include "report/ReportError.h"

const QString* TemplateElement::attribute(const QString& key) const
{
    // Names match without regard to case, and the first match wins. The pointer refers to the
    // stored value itself.
    for (const auto& [name, value] : attributes)
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return &value;
    return nullptr;
}

QString TemplateElement::attributeValue(const QString& key) const
{
    const QString* value = attribute(key);
    // A missing attribute gives a null QString.
    return value ? *value : QString();
}

void TemplateElement::setAttribute(const QString& key, const QString& value)
{
    // Replacing keeps the key as first spelled, so setting "left" over "Left" leaves the name
    // "Left". A new key is appended.
    for (auto& [name, existing] : attributes)
        if (name.compare(key, Qt::CaseInsensitive) == 0) {
            existing = value;
            return;
        }
    attributes.emplace_back(key, value);
}

namespace {

bool isNameChar(QChar c)
{
    // Any Unicode letter or digit counts, while whitespace, quotes, '=', '<', '>' and '/' all end
    // a name.
    return c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'-' || c == u':';
}

class Reader
{
public:
    Reader(const QString& text, const QString& templateName) : m_text(text), m_name(templateName) {}

    // Only the root element is read; whatever follows its close is never looked at.
    TemplateElement readDocument()
    {
        skipProlog();
        if (atEnd() || peek() != u'<')
            fail(QStringLiteral("it is not a report template (no root element)"));
        TemplateElement root;
        readElement(root, 1);
        if (root.name != QLatin1String("TfrxReport") && root.name != QLatin1String("inherited"))
            fail(QStringLiteral("it is not a report template (root element <%1>)").arg(root.name));
        return root;
    }

    std::vector<std::pair<QString, QString>> readAttributesOnly()
    {
        std::vector<std::pair<QString, QString>> attributes;
        // Stops quietly at the first text that is not name = value and returns the pairs read so
        // far, so ` Left="1" Top="2" x` gives two pairs. A value with no quotes or no closing
        // quote still throws.
        while (true) {
            skipSpace();
            if (atEnd() || !isNameChar(peek()))
                return attributes;
            const QString key = readName();
            skipSpace();
            if (atEnd() || peek() != u'=')
                return attributes;
            ++m_pos;
            skipSpace();
            attributes.emplace_back(key, readQuoted());
        }
    }

private:
    [[noreturn]] void fail(const QString& cause) const
    {
        throw ReportError(QStringLiteral("Template %1: %2").arg(m_name, cause));
    }
    [[noreturn]] void failAt(const QString& cause) const
    {
        fail(QStringLiteral("%1 at line %2").arg(cause).arg(m_line));
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return m_text.at(m_pos); }
    bool lookingAt(QLatin1String s) const { return QStringView(m_text).mid(m_pos).startsWith(s); }

    // Every move that may cross a newline goes through here so m_line stays right for messages.
    // readName steps m_pos directly because no name character is a line break.
    void advance(qsizetype n)
    {
        for (qsizetype k = 0; k < n && m_pos < m_text.size(); ++k)
            if (m_text.at(m_pos++) == u'\n')
                ++m_line;
    }

    void skipSpace()
    {
        while (!atEnd() && peek().isSpace())
            advance(1);
    }

    void skipUntil(QLatin1String end, const QString& what)
    {
        // Moves past the end marker itself; a missing marker fails, naming what was left open.
        const qsizetype found = m_text.indexOf(end, m_pos);
        if (found < 0)
            failAt(QStringLiteral("the file ends inside %1").arg(what));
        advance(found + end.size() - m_pos);
    }

    // Processing instructions, comments and a document type declaration before the root.
    void skipProlog()
    {
        while (true) {
            skipSpace();
            // Comments are tested before the general "<!" case; otherwise a comment would be read
            // as a document type declaration.
            if (lookingAt(QLatin1String("<?")))
                skipUntil(QLatin1String("?>"), QStringLiteral("the XML declaration"));
            else if (lookingAt(QLatin1String("<!--")))
                skipUntil(QLatin1String("-->"), QStringLiteral("a comment"));
            else if (lookingAt(QLatin1String("<!")))
                skipDoctype();
            else
                return;
        }
    }

    // Skipped whole, internal subset included: its entity declarations are never honoured.
    void skipDoctype()
    {
        // Brackets are counted so that a '>' inside the internal subset does not end the
        // declaration. In <!DOCTYPE r [<!ENTITY a 'b'>]> only the last '>' does.
        int depth = 0;
        while (!atEnd()) {
            const QChar c = peek();
            advance(1);
            if (c == u'[')
                ++depth;
            else if (c == u']')
                --depth;
            else if (c == u'>' && depth <= 0)
                return;
        }
        failAt(QStringLiteral("the file ends inside the document type declaration"));
    }

    QString readName()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && isNameChar(peek()))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

    QString readQuoted()
    {
        if (atEnd() || (peek() != u'"' && peek() != u'\''))
            failAt(QStringLiteral("an attribute value has no quotes"));
        const QChar quote = peek();
        advance(1);
        // The value ends at the next quote of the same kind, so the other kind may appear inside
        // it. Line breaks within the value are counted by advance.
        const qsizetype end = m_text.indexOf(quote, m_pos);
        if (end < 0)
            failAt(QStringLiteral("the file ends inside an attribute value"));
        const QString raw = m_text.mid(m_pos, end - m_pos);
        advance(end + 1 - m_pos);
        return decodeReferences(raw);
    }

    static QString decodeReferences(const QString& raw)
    {
        // Values without '&' are returned unchanged.
        if (!raw.contains(u'&'))
            return raw;
        QString out;
        out.reserve(raw.size());
        qsizetype i = 0;
        while (i < raw.size()) {
            const QChar c = raw.at(i);
            if (c != u'&') {
                out += c;
                ++i;
                continue;
            }
            const qsizetype semi = raw.indexOf(u';', i + 1);
            // A reference must close within 12 characters. Without that, or without any ';', the
            // '&' is kept as text and scanning resumes after it, so "a&b" stays "a&b".
            if (semi < 0 || semi - i > 12) {
                out += c;
                ++i;
                continue;
            }
            const QStringView ref = QStringView(raw).mid(i + 1, semi - i - 1);
            bool ok = false;
            char32_t code = 0;
            // Hex and decimal numeric references and the five predefined entities are understood:
            // "&#x41;" and "&#65;" both give "A", while "&nbsp;" stays literal.
            if (ref.startsWith(u"#x") || ref.startsWith(u"#X"))
                code = ref.mid(2).toUInt(&ok, 16);
            else if (ref.startsWith(u'#'))
                code = ref.mid(1).toUInt(&ok, 10);
            else if (ref == u"quot")
                code = u'"', ok = true;
            else if (ref == u"amp")
                code = u'&', ok = true;
            else if (ref == u"lt")
                code = u'<', ok = true;
            else if (ref == u"gt")
                code = u'>', ok = true;
            else if (ref == u"apos")
                code = u'\'', ok = true;
            if (!ok || code > 0x10FFFF) {
                // Unknown entities stay literal text: nothing is looked up or expanded.
                out += c;
                ++i;
                continue;
            }
            // fromUcs4 turns a code point above U+FFFF into a surrogate pair.
            out += QString::fromUcs4(&code, 1);
            i = semi + 1;
        }
        return out;
    }

    void readElement(TemplateElement& element, int depth)
    {
        // Depth and the running total are checked before anything is read, so deep nesting stops
        // before the recursion grows further. The count covers the whole document, not one parent.
        if (depth > kMaxElementDepth)
            failAt(QStringLiteral("elements nest deeper than %1 levels").arg(kMaxElementDepth));
        if (++m_elements > kMaxElements)
            fail(QStringLiteral("it has more than %1 elements").arg(kMaxElements));
        // Recorded at the element's '<', so later messages about the element point there.
        element.line = m_line;
        advance(1); // '<'
        element.name = readName();
        if (element.name.isEmpty())
            failAt(QStringLiteral("an element has no name"));
        while (true) {
            skipSpace();
            if (atEnd())
                failAt(QStringLiteral("the file ends inside <%1>").arg(element.name));
            // A self-closing element has no content and no close tag.
            if (lookingAt(QLatin1String("/>"))) {
                advance(2);
                return;
            }
            if (peek() == u'>') {
                advance(1);
                break;
            }
            const QString key = readName();
            if (key.isEmpty())
                failAt(QStringLiteral("unexpected character '%1' in <%2>")
                           .arg(peek())
                           .arg(element.name));
            skipSpace();
            if (atEnd() || peek() != u'=')
                failAt(QStringLiteral("attribute %1 of <%2> has no value").arg(key, element.name));
            advance(1);
            skipSpace();
            element.attributes.emplace_back(key, readQuoted());
        }
        // Content: child elements; text, comments and CDATA are skipped.
        while (true) {
            // Text between tags is skipped with a single search for the next '<'.
            const qsizetype next = m_text.indexOf(u'<', m_pos);
            if (next < 0)
                fail(QStringLiteral("the file is truncated: <%1> is never closed")
                         .arg(element.name));
            advance(next - m_pos);
            if (lookingAt(QLatin1String("<!--"))) {
                skipUntil(QLatin1String("-->"), QStringLiteral("a comment"));
            } else if (lookingAt(QLatin1String("<![CDATA["))) {
                skipUntil(QLatin1String("]]>"), QStringLiteral("a CDATA section"));
            } else if (lookingAt(QLatin1String("<?"))) {
                skipUntil(QLatin1String("?>"), QStringLiteral("a processing instruction"));
            } else if (lookingAt(QLatin1String("</"))) {
                advance(2);
                const QString name = readName();
                skipSpace();
                // The close tag must repeat the name exactly, letter case included, and may have
                // spaces before its '>'.
                if (atEnd() || peek() != u'>' || name != element.name)
                    failAt(QStringLiteral("</%1> does not close <%2>").arg(name, element.name));
                advance(1);
                return;
            } else if (lookingAt(QLatin1String("<!"))) {
                failAt(QStringLiteral("a declaration inside <%1>").arg(element.name));
            } else {
                // The child is first added empty and then filled in place, one nesting level
                // deeper.
                element.children.emplace_back();
                readElement(element.children.back(), depth + 1);
            }
        }
    }

    const QString& m_text;
    const QString& m_name;
    qsizetype m_pos = 0;
    int m_line = 1;
    int m_elements = 0;
};

} // namespace

TemplateElement parseTemplateXml(const QString& text, const QString& templateName)
{
    return Reader(text, templateName).readDocument();
}

std::vector<std::pair<QString, QString>> parseAttributeList(const QString& text)
{
    // The reader keeps a reference to this name, which lives until the call returns; errors carry
    // it as the template name.
    const QString name;
    return Reader(text, name).readAttributesOnly();
}
