#include "app/JsonValue.h"

#include <simdjson.h>

#include <string>

namespace ondemand = simdjson::ondemand;

namespace {

// Replies nest a few levels at most; this bound keeps a hostile reply from exhausting the
// stack while walking it.
constexpr int kMaxDepth = 64;

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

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
    throw JsonError(std::string("invalid JSON: ") + simdjson::error_message(error));
}

void check(simdjson::error_code error)
{
    if (error != simdjson::SUCCESS) {
        fail(error);
    }
}

} // namespace

class JsonBuilder
{
public:
    template <typename V>
    static JsonValue build(V& value, int depth)
    {
        if (depth > kMaxDepth) {
            throw JsonError("invalid JSON: nested too deeply");
        }
        ondemand::json_type type;
        check(value.type().get(type));
        JsonValue result;
        switch (type) {
        case ondemand::json_type::object: {
            result.m_kind = JsonValue::Kind::Object;
            ondemand::object object;
            check(value.get_object().get(object));
            for (auto field : object) {
                std::string_view key;
                check(field.unescaped_key().get(key));
                QString name = fromUtf8(key);
                ondemand::value child;
                check(field.value().get(child));
                result.m_members.emplace_back(std::move(name), build(child, depth + 1));
            }
            break;
        }
        case ondemand::json_type::array: {
            result.m_kind = JsonValue::Kind::Array;
            ondemand::array array;
            check(value.get_array().get(array));
            for (auto element : array) {
                ondemand::value child;
                check(element.get(child));
                result.m_items.push_back(build(child, depth + 1));
            }
            break;
        }
        case ondemand::json_type::string: {
            result.m_kind = JsonValue::Kind::String;
            std::string_view text;
            check(value.get_string().get(text));
            result.m_text = fromUtf8(text);
            break;
        }
        case ondemand::json_type::number: {
            result.m_kind = JsonValue::Kind::Number;
            // Validate the number, then keep it as sent.
            double ignored;
            check(value.get_double().get(ignored));
            result.m_text = fromUtf8(trimmed(value.raw_json_token()));
            break;
        }
        case ondemand::json_type::boolean: {
            result.m_kind = JsonValue::Kind::Bool;
            bool ignored;
            check(value.get_bool().get(ignored));
            result.m_text = fromUtf8(trimmed(value.raw_json_token()));
            break;
        }
        case ondemand::json_type::null: {
            bool isNull = false;
            check(value.is_null().get(isNull));
            if (!isNull) {
                fail(simdjson::N_ATOM_ERROR);
            }
            result.m_kind = JsonValue::Kind::Null;
            break;
        }
        }
        return result;
    }
};

JsonValue JsonValue::parse(QByteArrayView utf8)
{
    ondemand::parser parser;
    simdjson::padded_string padded(utf8.data(), static_cast<size_t>(utf8.size()));
    ondemand::document document;
    check(parser.iterate(padded).get(document));

    // Scalar documents cannot be walked as values; replies of interest are objects or
    // arrays, and a scalar is read as its text.
    ondemand::json_type type;
    check(document.type().get(type));
    JsonValue result;
    if (type == ondemand::json_type::object || type == ondemand::json_type::array) {
        ondemand::value root;
        check(document.get_value().get(root));
        result = JsonBuilder::build(root, 0);
    } else {
        switch (type) {
        case ondemand::json_type::string: {
            std::string_view text;
            check(document.get_string().get(text));
            result.m_kind = Kind::String;
            result.m_text = fromUtf8(text);
            break;
        }
        case ondemand::json_type::number: {
            double ignored;
            check(document.get_double().get(ignored));
            std::string_view token;
            check(document.raw_json_token().get(token));
            result.m_kind = Kind::Number;
            result.m_text = fromUtf8(trimmed(token));
            break;
        }
        case ondemand::json_type::boolean: {
            bool ignored;
            check(document.get_bool().get(ignored));
            std::string_view token;
            check(document.raw_json_token().get(token));
            result.m_kind = Kind::Bool;
            result.m_text = fromUtf8(trimmed(token));
            break;
        }
        default: {
            bool isNull = false;
            check(document.is_null().get(isNull));
            if (!isNull) {
                fail(simdjson::N_ATOM_ERROR);
            }
            break;
        }
        }
    }
    // Past the end of a complete document there is no current location.
    const char* rest = nullptr;
    if (document.current_location().get(rest) == simdjson::SUCCESS) {
        throw JsonError("invalid JSON: content after the end of the document");
    }
    return result;
}

JsonValue JsonValue::parse(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return parse(QByteArrayView(utf8));
}

QString JsonValue::text() const
{
    switch (m_kind) {
    case Kind::String:
    case Kind::Number:
    case Kind::Bool:
        return m_text;
    default:
        return {};
    }
}

const JsonValue* JsonValue::member(const QString& key) const
{
    const JsonValue* found = nullptr;
    for (const auto& [name, value] : m_members) {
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
