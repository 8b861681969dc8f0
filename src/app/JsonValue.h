#pragma once

#include <QByteArrayView>
#include <QString>

#include <stdexcept>
#include <utility>
#include <vector>

// Thrown when a reply is not strict JSON; what() names the cause.
class JsonError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A parsed service reply, kept as the service sent it: members in their order, and every
// number and truth value as its exact JSON text ("12.50" stays "12.50"). This is how the
// program reads replies: a string unchanged, a number or true/false as its JSON text, null and
// a missing key as empty text.
class JsonValue
{
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };
    using Member = std::pair<QString, JsonValue>;

    JsonValue() = default;

    // Parses a whole document strictly (trailing content is an error). Throws JsonError.
    static JsonValue parse(QByteArrayView utf8);
    static JsonValue parse(const QString& text);

    Kind kind() const { return m_kind; }
    bool isObject() const { return m_kind == Kind::Object; }
    bool isArray() const { return m_kind == Kind::Array; }

    // The value read as text: a string unchanged, a number or truth value as sent, anything
    // else (null, array, object) as empty text.
    QString text() const;

    // Array elements (empty unless an array).
    const std::vector<JsonValue>& items() const { return m_items; }
    // Object members in the order sent (empty unless an object).
    const std::vector<Member>& members() const { return m_members; }

    // The member with this key (exact letter case; the last one when a key repeats), or
    // nullptr when absent or when this is not an object.
    const JsonValue* member(const QString& key) const;
    bool has(const QString& key) const { return member(key) != nullptr; }
    // member(key)->text(), or empty text when absent.
    QString memberText(const QString& key) const;

private:
    friend class JsonBuilder;

    Kind m_kind = Kind::Null;
    QString m_text;
    std::vector<JsonValue> m_items;
    std::vector<Member> m_members;
};
