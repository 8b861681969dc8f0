/*
 * Tells whether a node is a call to sum, count, avg, min or max, compared in lowercase as the
 * parser stores call names.
 */
#include "report/layout/ExpressionNode.h"

bool ExpressionNode::isAggregate() const
{
    return kind == Kind::Call &&
           (first == QLatin1String("sum") || first == QLatin1String("count") ||
            first == QLatin1String("avg") || first == QLatin1String("min") ||
            first == QLatin1String("max"));
}
