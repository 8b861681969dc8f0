/*
 * Produces JSON text. jsonQuoted escapes a UTF-8 string into a quoted literal, and toJsonText
 * writes a JsonValue recursively, reusing each number's and truth value's own text and each
 * object's member order.
 */
#include "JsonText.h"

#include <cstdio>

std::string jsonQuoted(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string jsonQuoted(const QString& text)
{
    return jsonQuoted(text.toStdString());
}

std::string toJsonText(const JsonValue& value)
{
    switch (value.kind()) {
    case JsonValue::Kind::Null:
    // An unusable value is written as null, so the output remains JSON.
    case JsonValue::Kind::Unusable:
        return "null";
    case JsonValue::Kind::Bool:
    case JsonValue::Kind::Number:
        return value.text().toStdString();
    case JsonValue::Kind::String:
        return jsonQuoted(value.text());
    case JsonValue::Kind::Array: {
        std::string out = "[";
        for (const JsonValue& item : value.items()) {
            // Anything past the opening bracket means an earlier item exists, so a comma goes
            // before every item except the first.
            if (out.size() > 1) {
                out += ',';
            }
            out += toJsonText(item);
        }
        return out + ']';
    }
    case JsonValue::Kind::Object: {
        std::string out = "{";
        for (const JsonValue::Member& member : value.members()) {
            if (out.size() > 1) {
                out += ',';
            }
            out += jsonQuoted(member.first);
            out += ':';
            out += toJsonText(member.second);
        }
        return out + '}';
    }
    }
    return "null";
}
