#pragma once

#include "report/layout/Expression.h"

#include <QString>
#include <QVariant>

// The values expressions compute with: the operators and the functions real templates call.
// Every one throws ExpressionError for a value it cannot take.

// "not", "-" and "+" applied to one value.
QVariant applyUnaryOperator(const QString& op, const QVariant& value);
// + - * / div mod = <> < > <= >= and or applied to two values.
QVariant applyBinaryOperator(const QString& op, const QVariant& a, const QVariant& b);
// A function call node: its arguments are evaluated in scope, an aggregate is asked of scope.
QVariant callFunction(const ExpressionNode& node, ExpressionScope& scope);
