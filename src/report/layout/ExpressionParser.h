#pragma once

#include "report/layout/ExpressionNode.h"

#include <QString>
#include <memory>

// Parses the text of one expression into its tree. Throws ExpressionError for bad syntax and
// ExpressionLimitError for an expression beyond the engine's limits.
std::unique_ptr<ExpressionNode> parseExpression(const QString& text);
