#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <memory>
#include <stdexcept>
#include <vector>

// The small Pascal-like expression language of template texts: literals, dataset fields
// (DS."F", <DS."F">), variables, the operators + - * / div mod = <> < > <= >= and or not, and
// the functions real templates call. Scripts are never run.

class ExpressionError : public std::runtime_error
{
public:
    explicit ExpressionError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};

struct ExpressionNode
{
    enum class Kind
    {
        Literal,
        Field,
        Name,
        Unary,
        Binary,
        Call
    };
    Kind kind = Kind::Literal;
    QVariant literal;
    QString first;  // Field: dataset; Name: identifier; Unary/Binary: operator; Call: function
    QString second; // Field: field name
    std::vector<std::unique_ptr<ExpressionNode>> args;

    bool isAggregate() const;
};

// What an expression can see while a report is laid out.
class ExpressionScope
{
public:
    virtual ~ExpressionScope() = default;
    // Throws ExpressionError for an unknown dataset or field.
    virtual QVariant fieldValue(const QString& dataset, const QString& field) = 0;
    // Report and system variables; false when there is no such name.
    virtual bool nameValue(const QString& name, QVariant& value) = 0;
    virtual QVariant aggregateValue(const ExpressionNode& node) = 0;
};

class ExpressionEngine final
{
public:
    // Parsed once per distinct text; throws ExpressionError for bad syntax.
    const ExpressionNode& parse(const QString& text);
    QVariant evaluate(const QString& text, ExpressionScope& scope);
    static QVariant evaluate(const ExpressionNode& node, ExpressionScope& scope);
    qsizetype size() const { return m_cache.size(); }
    static void collectAggregates(const ExpressionNode& node,
                                  std::vector<const ExpressionNode*>& found);

private:
    struct Entry
    {
        std::shared_ptr<ExpressionNode> node;
        QString error;
    };
    QHash<QString, Entry> m_cache;
};
