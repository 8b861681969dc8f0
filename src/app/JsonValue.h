#pragma once

#include <QByteArrayView>
#include <QString>

#include <stdexcept>
#include <utility>
#include <vector>

// What is wrong with a reply that cannot be read.
enum class JsonProblem : unsigned char
{
    Syntax,       // not JSON at all, or cut off
    TooDeep,      // arrays and objects nested deeper than the parser walks
    BrokenEscape, // a string with an escape that is not JSON's (or an unpaired surrogate)
    BadNumber,    // a number JSON does not allow
    BadLiteral,   // a word other than true, false or null
};

// Thrown when a reply is not strict JSON; what() names the cause.
class JsonError : public std::runtime_error
{
public:
    explicit JsonError(const std::string& what, JsonProblem problem = JsonProblem::Syntax)
        : std::runtime_error(what), m_problem(problem)
    {}
    JsonProblem problem() const { return m_problem; }

private:
    JsonProblem m_problem;
};

// A parsed service reply, kept as the service sent it: members in their order, and every
// number and truth value as its exact JSON text ("12.50" stays "12.50"). This is how the
// program reads replies: a string unchanged, a number or true/false as its JSON text, null and
// a missing key as empty text.
//
// A parse builds one compact document: the texts sit in a single UTF-8 block and every value
// is a small handle into it, so a reply of the largest accepted size costs a few times its
// size rather than a tree of strings. A value copied out of a document shares it and keeps it
// alive; nothing is copied deeply.
class JsonValue
{
public:
    enum class Kind : unsigned char
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object,
        // An element that could not be read (isolated parses only): its reason() says why.
        Unusable
    };
    using Member = std::pair<QString, JsonValue>;

    JsonValue() = default;
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    // Parses a whole document strictly (trailing content is an error). Throws JsonError.
    static JsonValue parse(QByteArrayView utf8);
    static JsonValue parse(const QString& text);
    // As parse, except inside the elements of the array that is the root object's member
    // `arrayKey` (the bookings of a poll reply): an element nested too deeply, or holding a
    // string, number or word that cannot be read, becomes an Unusable value naming why, and
    // the other elements are read as usual. One bad booking so never hides the others. The
    // depth bound holds as everywhere (a value past it is stepped over, never walked), and the
    // rest of the document must be strict JSON.
    static JsonValue parseIsolatingItems(const QString& text, const QString& arrayKey);
    // The value written back as compact JSON text (UTF-8), numbers and truth values as the text
    // gave them; an Unusable value as null. parse() reads it back to an equal value.
    QByteArray toJsonText() const;

    Kind kind() const { return m_kind; }
    bool isObject() const { return m_kind == Kind::Object; }
    bool isArray() const { return m_kind == Kind::Array; }
    bool isUnusable() const { return m_kind == Kind::Unusable; }
    // Why an Unusable value could not be read (empty for every other kind).
    QString reason() const;

    // The value read as text: a string unchanged, a number or truth value as sent, anything
    // else (null, array, object) as empty text.
    QString text() const;

    // Array elements (empty unless an array).
    const std::vector<JsonValue>& items() const;
    // Object members in the order sent (empty unless an object).
    const std::vector<Member>& members() const;

    // The member with this key (exact letter case; the last one when a key repeats), or
    // nullptr when absent or when this is not an object.
    const JsonValue* member(const QString& key) const;
    bool has(const QString& key) const { return member(key) != nullptr; }
    // member(key)->text(), or empty text when absent.
    QString memberText(const QString& key) const;

private:
    friend class JsonBuilder;
    class Document;

    void release() noexcept;

    // The text (scalars), the element vector (arrays) or the member vector (objects), all
    // owned by m_document.
    const void* m_data = nullptr;
    Document* m_document = nullptr;
    unsigned int m_size = 0; // bytes of text
    Kind m_kind = Kind::Null;
    // Values inside a document do not own it (it owns them); a value handed out does.
    bool m_holdsDocument = false;
};
