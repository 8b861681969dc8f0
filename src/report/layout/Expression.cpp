/*
 * Caches each parsed expression text together with any parse failure. A text is parsed only once,
 * and its error is thrown again with the same type on every later use. Evaluation walks the tree
 * recursively against an ExpressionScope. A thread-local counter bounds the total recursion when a
 * variable's value leads into further evaluations. collectAggregates gathers the outermost
 * aggregate calls of a tree.
 */
#include "report/layout/Expression.h"

#include "report/layout/ExpressionParser.h"
#include "report/layout/ExpressionValues.h"

const ExpressionNode& ExpressionEngine::parse(const QString& text)
{
    // Failures are cached as well, so a bad text is never parsed twice.
    auto it = m_cache.find(text);
    if (it == m_cache.end()) {
        Entry entry;
        try {
            entry.node = parseExpression(text);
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
    // This guard counts one level on construction and releases it on destruction, whether evaluate
    // returns or throws. When the limit is passed, the constructor undoes its own increment before
    // throwing, because the destructor of a half-built guard never runs.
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
        // Copying is deleted so a level can never be released twice.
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
        // A name the scope does not know is an error, not an empty value.
        if (scope.nameValue(node.first, value))
            return value;
        throw ExpressionError(QStringLiteral("unknown name %1").arg(node.first));
    }
    case ExpressionNode::Kind::Unary:
        return applyUnaryOperator(node.first, evaluate(*node.args[0], scope));
    case ExpressionNode::Kind::Binary:
        // Both operands are evaluated before the operator sees them, so and and or always evaluate
        // both sides here.
        return applyBinaryOperator(node.first, evaluate(*node.args[0], scope),
                                   evaluate(*node.args[1], scope));
    case ExpressionNode::Kind::Call:
        // callFunction receives the evaluator itself, so it decides how to evaluate its own
        // arguments.
        return callFunction(node, scope, &ExpressionEngine::evaluate);
    }
    // Reached only for a kind outside the enum; it yields an invalid QVariant.
    return {};
}

void ExpressionEngine::collectAggregates(const ExpressionNode& node,
                                         std::vector<const ExpressionNode*>& found)
{
    // The walk does not descend into an aggregate's arguments. For sum(count(x)), only the sum
    // node is found.
    if (node.isAggregate()) {
        found.push_back(&node);
        return;
    }
    for (const auto& arg : node.args)
        collectAggregates(*arg, found);
}
