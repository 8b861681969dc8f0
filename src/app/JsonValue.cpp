#include "app/JsonValue.h"

#include <QHash>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace ondemand = simdjson::ondemand;

namespace {

// Replies nest a few levels at most; this bound keeps a hostile reply from exhausting the
// stack while walking it.
constexpr int kMaxDepth = 64;

std::string_view trimmed(std::string_view token)
{
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r')) {
        token.remove_suffix(1);
    }
    return token;
}

[[noreturn]] void fail(simdjson::error_code error)
{
    switch (error) {
    case simdjson::STRING_ERROR:
        throw JsonError("invalid JSON: a string has a broken escape", JsonProblem::BrokenEscape);
    case simdjson::NUMBER_ERROR:
    case simdjson::NUMBER_OUT_OF_RANGE:
        throw JsonError("invalid JSON: a number JSON does not allow", JsonProblem::BadNumber);
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
        throw JsonError("invalid JSON: a word other than true, false or null",
                        JsonProblem::BadLiteral);
    case simdjson::DEPTH_ERROR:
        throw JsonError("invalid JSON: nested too deeply", JsonProblem::TooDeep);
    default:
        throw JsonError(std::string("invalid JSON: ") + simdjson::error_message(error));
    }
}

// The problems confined to the value they occur in: the parser stops reading it without
// losing its place in the document, so the elements after it are read as usual. Every other
// problem (a structure that does not close, a missing comma) leaves the place unknown.
bool confinedToItsValue(JsonProblem problem)
{
    return problem != JsonProblem::Syntax;
}

void check(simdjson::error_code error)
{
    if (error != simdjson::SUCCESS) {
        fail(error);
    }
}

const std::vector<JsonValue>& noItems()
{
    static const std::vector<JsonValue> empty;
    return empty;
}

const std::vector<JsonValue::Member>& noMembers()
{
    static const std::vector<JsonValue::Member> empty;
    return empty;
}

} // namespace

// Everything one parse produced. Values inside refer to it without owning it; the values
// handed out (the parsed root and any copy) count as its owners.
class JsonValue::Document
{
public:
    explicit Document(size_t sourceSize)
        // Every text kept is a token of the source or, unescaped, shorter than its token, so
        // the source's size always suffices. Pages never written are never resident.
        : m_text(new char[sourceSize + 1]), m_textCapacity(sourceSize + 1)
    {}

    const char* keepText(std::string_view text)
    {
        if (text.size() > m_textCapacity - m_textUsed) {
            throw JsonError("invalid JSON: text longer than the document");
        }
        char* kept = m_text.get() + m_textUsed;
        std::copy(text.begin(), text.end(), kept);
        m_textUsed += text.size();
        return kept;
    }

    std::atomic<int> owners{0};
    std::deque<std::vector<JsonValue>> arrays;
    std::deque<std::vector<JsonValue::Member>> objects;
    std::deque<QString> reasons; // of Unusable values

private:
    std::unique_ptr<char[]> m_text;
    size_t m_textCapacity = 0;
    size_t m_textUsed = 0;
};

class JsonBuilder
{
public:
    // Parses source text followed by padding up to capacity bytes; isolates the elements of
    // the root object's member isolatedKey when it is not empty.
    static JsonValue parse(const char* utf8, size_t size, size_t capacity,
                           const QString& isolatedKey = {});

    explicit JsonBuilder(JsonValue::Document& document, QString isolatedKey = {})
        : m_document(document), m_isolatedKey(std::move(isolatedKey))
    {}

    template <typename V>
    JsonValue build(V& value, int depth)
    {
        if (depth > kMaxDepth) {
            // Thrown before the value is walked: what is past the bound is only ever stepped
            // over, by the parser's own loop that counts brackets without recursing.
            throw JsonError("invalid JSON: nested too deeply", JsonProblem::TooDeep);
        }
        ondemand::json_type type;
        check(value.type().get(type));
        switch (type) {
        case ondemand::json_type::object: {
            // Counted first so that the members take exactly their room, even in a reply
            // that is one huge object.
            size_t count = 0;
            check(value.count_fields().get(count));
            ondemand::object object;
            check(value.get_object().get(object));
            std::vector<JsonValue::Member>& members = m_document.objects.emplace_back();
            members.reserve(count);
            for (auto field : object) {
                std::string_view key;
                check(field.unescaped_key().get(key));
                QString name = keyText(key);
                ondemand::value child;
                check(field.value().get(child));
                if (depth == 0 && !m_isolatedKey.isEmpty() && name == m_isolatedKey) {
                    members.emplace_back(std::move(name), buildIsolated(child, depth + 1));
                    continue;
                }
                members.emplace_back(std::move(name), build(child, depth + 1));
            }
            return node(JsonValue::Kind::Object, &members, 0);
        }
        case ondemand::json_type::array: {
            size_t count = 0;
            check(value.count_elements().get(count));
            ondemand::array array;
            check(value.get_array().get(array));
            std::vector<JsonValue>& items = m_document.arrays.emplace_back();
            items.reserve(count);
            for (auto element : array) {
                ondemand::value child;
                check(element.get(child));
                items.push_back(build(child, depth + 1));
            }
            return node(JsonValue::Kind::Array, &items, 0);
        }
        case ondemand::json_type::string: {
            std::string_view text;
            check(value.get_string().get(text));
            return textNode(JsonValue::Kind::String, text);
        }
        case ondemand::json_type::number: {
            // Validate the number, then keep it as sent.
            double ignored;
            check(value.get_double().get(ignored));
            return textNode(JsonValue::Kind::Number, trimmed(value.raw_json_token()));
        }
        case ondemand::json_type::boolean: {
            bool ignored;
            check(value.get_bool().get(ignored));
            return textNode(JsonValue::Kind::Bool, trimmed(value.raw_json_token()));
        }
        case ondemand::json_type::null:
            break;
        }
        bool isNull = false;
        check(value.is_null().get(isNull));
        if (!isNull) {
            fail(simdjson::N_ATOM_ERROR);
        }
        return node(JsonValue::Kind::Null, nullptr, 0);
    }

    // A scalar document: it cannot be walked as a value, so it is read here.
    JsonValue buildScalar(ondemand::document& document, ondemand::json_type type)
    {
        std::string_view token;
        switch (type) {
        case ondemand::json_type::string:
            check(document.get_string().get(token));
            return textNode(JsonValue::Kind::String, token);
        case ondemand::json_type::number: {
            double ignored;
            check(document.get_double().get(ignored));
            check(document.raw_json_token().get(token));
            return textNode(JsonValue::Kind::Number, trimmed(token));
        }
        case ondemand::json_type::boolean: {
            bool ignored;
            check(document.get_bool().get(ignored));
            check(document.raw_json_token().get(token));
            return textNode(JsonValue::Kind::Bool, trimmed(token));
        }
        default:
            break;
        }
        bool isNull = false;
        check(document.is_null().get(isNull));
        if (!isNull) {
            fail(simdjson::N_ATOM_ERROR);
        }
        return node(JsonValue::Kind::Null, nullptr, 0);
    }

private:
    // An array whose elements are read one by one: an element with a problem confined to it
    // becomes an Unusable value, and the parser's next step skips what is left of it.
    template <typename V>
    JsonValue buildIsolated(V& value, int depth)
    {
        ondemand::json_type type;
        check(value.type().get(type));
        if (type != ondemand::json_type::array) {
            return build(value, depth);
        }
        size_t count = 0;
        check(value.count_elements().get(count));
        ondemand::array array;
        check(value.get_array().get(array));
        std::vector<JsonValue>& items = m_document.arrays.emplace_back();
        items.reserve(count);
        for (auto element : array) {
            ondemand::value child;
            check(element.get(child));
            try {
                items.push_back(build(child, depth + 1));
            } catch (const JsonError& error) {
                if (!confinedToItsValue(error.problem())) {
                    throw;
                }
                items.push_back(unusable(QString::fromUtf8(error.what())));
            }
        }
        return node(JsonValue::Kind::Array, &items, 0);
    }

    JsonValue unusable(const QString& reason)
    {
        QString& kept = m_document.reasons.emplace_back(reason);
        if (kept.startsWith(QStringLiteral("invalid JSON: "))) {
            kept.remove(0, 14);
        }
        return node(JsonValue::Kind::Unusable, &kept, 0);
    }

    JsonValue node(JsonValue::Kind kind, const void* data, size_t size)
    {
        JsonValue value;
        value.m_kind = kind;
        value.m_data = data;
        value.m_size = static_cast<unsigned int>(size);
        value.m_document = &m_document;
        return value;
    }

    JsonValue textNode(JsonValue::Kind kind, std::string_view text)
    {
        if (text.size() > std::numeric_limits<unsigned int>::max()) {
            throw JsonError("invalid JSON: text too long");
        }
        return node(kind, m_document.keepText(text), text.size());
    }

    // Replies repeat the same few keys in every job and ticket; they share one string each.
    QString keyText(std::string_view key)
    {
        const QByteArray probe =
            QByteArray::fromRawData(key.data(), static_cast<qsizetype>(key.size()));
        const auto known = m_keys.constFind(probe);
        if (known != m_keys.constEnd()) {
            return known.value();
        }
        QString name = QString::fromUtf8(probe);
        m_keys.insert(QByteArray(key.data(), static_cast<qsizetype>(key.size())), name);
        return name;
    }

    JsonValue::Document& m_document;
    QString m_isolatedKey;
    QHash<QByteArray, QString> m_keys;
};

JsonValue JsonBuilder::parse(const char* utf8, size_t size, size_t capacity,
                             const QString& isolatedKey)
{
    ondemand::parser parser;
    ondemand::document document;
    check(parser.iterate(utf8, size, capacity).get(document));

    auto kept = std::make_unique<JsonValue::Document>(size);
    JsonBuilder builder(*kept, isolatedKey);
    ondemand::json_type type;
    check(document.type().get(type));
    JsonValue result;
    if (type == ondemand::json_type::object || type == ondemand::json_type::array) {
        ondemand::value root;
        check(document.get_value().get(root));
        result = builder.build(root, 0);
    } else {
        result = builder.buildScalar(document, type);
    }
    // Past the end of a complete document there is no current location.
    const char* rest = nullptr;
    if (document.current_location().get(rest) == simdjson::SUCCESS) {
        throw JsonError("invalid JSON: content after the end of the document");
    }
    // The root becomes the document's first owner.
    JsonValue root(result);
    // From here the owner count frees the document, not the unique_ptr.
    static_cast<void>(kept.release());
    return root;
}

JsonValue::JsonValue(const JsonValue& other)
    : m_data(other.m_data), m_document(other.m_document), m_size(other.m_size),
      m_kind(other.m_kind), m_holdsDocument(other.m_document != nullptr)
{
    if (m_document) {
        m_document->owners.fetch_add(1, std::memory_order_relaxed);
    }
}

JsonValue::JsonValue(JsonValue&& other) noexcept
    : m_data(other.m_data), m_document(other.m_document), m_size(other.m_size),
      m_kind(other.m_kind), m_holdsDocument(other.m_holdsDocument)
{
    other.m_holdsDocument = false;
    other.m_document = nullptr;
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_kind = Kind::Null;
}

JsonValue& JsonValue::operator=(const JsonValue& other)
{
    if (this != &other) {
        JsonValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = other.m_data;
        m_document = other.m_document;
        m_size = other.m_size;
        m_kind = other.m_kind;
        m_holdsDocument = other.m_holdsDocument;
        other.m_holdsDocument = false;
        other.m_document = nullptr;
        other.m_data = nullptr;
        other.m_size = 0;
        other.m_kind = Kind::Null;
    }
    return *this;
}

JsonValue::~JsonValue()
{
    release();
}

void JsonValue::release() noexcept
{
    if (m_holdsDocument && m_document->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete m_document;
    }
    m_holdsDocument = false;
    m_document = nullptr;
}

JsonValue JsonValue::parse(QByteArrayView utf8)
{
    // The parser reads a little past the end of its input, so the bytes go into a padded copy.
    const simdjson::padded_string padded(utf8.data(), static_cast<size_t>(utf8.size()));
    return JsonBuilder::parse(padded.data(), padded.size(),
                              padded.size() + simdjson::SIMDJSON_PADDING);
}

JsonValue JsonValue::parse(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    const qsizetype size = utf8.size();
    // The padding goes onto the converted text itself rather than into another copy.
    utf8.append(static_cast<qsizetype>(simdjson::SIMDJSON_PADDING), '\0');
    return JsonBuilder::parse(utf8.constData(), static_cast<size_t>(size),
                              static_cast<size_t>(utf8.size()));
}

JsonValue JsonValue::parseIsolatingItems(const QString& text, const QString& arrayKey)
{
    QByteArray utf8 = text.toUtf8();
    const qsizetype size = utf8.size();
    utf8.append(static_cast<qsizetype>(simdjson::SIMDJSON_PADDING), '\0');
    return JsonBuilder::parse(utf8.constData(), static_cast<size_t>(size),
                              static_cast<size_t>(utf8.size()), arrayKey);
}

QString JsonValue::reason() const
{
    return m_kind == Kind::Unusable ? *static_cast<const QString*>(m_data) : QString();
}

QString JsonValue::text() const
{
    switch (m_kind) {
    case Kind::String:
    case Kind::Number:
    case Kind::Bool:
        return QString::fromUtf8(static_cast<const char*>(m_data), static_cast<qsizetype>(m_size));
    default:
        return {};
    }
}

const std::vector<JsonValue>& JsonValue::items() const
{
    return m_kind == Kind::Array ? *static_cast<const std::vector<JsonValue>*>(m_data) : noItems();
}

const std::vector<JsonValue::Member>& JsonValue::members() const
{
    return m_kind == Kind::Object ? *static_cast<const std::vector<Member>*>(m_data) : noMembers();
}

const JsonValue* JsonValue::member(const QString& key) const
{
    const JsonValue* found = nullptr;
    for (const auto& [name, value] : members()) {
        if (name == key) {
            found = &value;
        }
    }
    return found;
}

QString JsonValue::memberText(const QString& key) const
{
    const JsonValue* value = member(key);
    return value ? value->text() : QString();
}

namespace {

void appendString(QByteArray& out, const QString& text)
{
    out += '"';
    // Plain runs go to UTF-8 whole: a character outside the basic plane is two UTF-16 units,
    // which converted one by one would each become a replacement character.
    qsizetype plainFrom = 0;
    const auto flush = [&](qsizetype upTo) {
        if (upTo > plainFrom)
            out += QStringView(text).mid(plainFrom, upTo - plainFrom).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u != u'"' && u != u'\\' && u >= 0x20)
            continue;
        flush(i);
        plainFrom = i + 1;
        if (u == u'"' || u == u'\\') {
            out += '\\';
            out += static_cast<char>(u);
        } else {
            out += QByteArrayLiteral("\\u00");
            out += QByteArray::number(u, 16).rightJustified(2, '0');
        }
    }
    flush(text.size());
    out += '"';
}

void appendValue(QByteArray& out, const JsonValue& value)
{
    switch (value.kind()) {
    case JsonValue::Kind::Null:
    // A value the reply could not give is kept as none: a booking holding one is never printed.
    case JsonValue::Kind::Unusable:
        out += "null";
        return;
    case JsonValue::Kind::Bool:
    case JsonValue::Kind::Number:
        out += value.text().toUtf8();
        return;
    case JsonValue::Kind::String:
        appendString(out, value.text());
        return;
    case JsonValue::Kind::Array: {
        out += '[';
        bool first = true;
        for (const JsonValue& item : value.items()) {
            if (!first)
                out += ',';
            first = false;
            appendValue(out, item);
        }
        out += ']';
        return;
    }
    case JsonValue::Kind::Object: {
        out += '{';
        bool first = true;
        for (const JsonValue::Member& member : value.members()) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, member.first);
            out += ':';
            appendValue(out, member.second);
        }
        out += '}';
        return;
    }
    }
}

} // namespace

QByteArray JsonValue::toJsonText() const
{
    QByteArray out;
    appendValue(out, *this);
    return out;
}
