#pragma once

#include "app/PrintServerError.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

// The parsed form of an expression and what it is evaluated against, shared by the parser,
// the values and the engine (Expression.h), so none of them needs another's header.

class ExpressionError : public PrintServerError
{
public:
    using PrintServerError::PrintServerError;
};

// An expression beyond the engine's limits (too long, nested or chained too deeply). Unlike a
// plain mistake it is not printed as empty text: the template cannot be used.
class ExpressionLimitError : public ExpressionError
{
public:
    using ExpressionError::ExpressionError;
};

// Expressions longer than this are refused before they are parsed.
inline constexpr qsizetype kMaxExpressionLength = 10000;
// Brackets, parentheses and chains of operators (a + b + c ...) deeper than this are refused,
// so evaluating and freeing an expression never recurses further.
inline constexpr int kMaxExpressionDepth = 256;
// The same for one evaluation, through variables whose values name further variables.
inline constexpr int kMaxEvaluationDepth = 1024;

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
    int depth = 1; // levels of this node and its deepest argument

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
