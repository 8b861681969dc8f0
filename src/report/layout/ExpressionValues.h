#pragma once

#include "report/layout/ExpressionNode.h"

#include <QString>
#include <QVariant>

// The values expressions compute with: the operators and the functions real templates call.
// Every one throws ExpressionError for a value it cannot take.

// "not", "-" and "+" applied to one value.
QVariant applyUnaryOperator(const QString& op, const QVariant& value);
// + - * / div mod = <> < > <= >= and or applied to two values.
QVariant applyBinaryOperator(const QString& op, const QVariant& a, const QVariant& b);
// How the engine evaluates a node; function calls evaluate their arguments with it.
using NodeEvaluator = QVariant (*)(const ExpressionNode& node, ExpressionScope& scope);
// A function call node: its arguments are evaluated in scope, an aggregate is asked of scope.
QVariant callFunction(const ExpressionNode& node, ExpressionScope& scope, NodeEvaluator evaluate);
