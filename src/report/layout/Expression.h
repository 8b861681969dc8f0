#pragma once

#include "report/layout/ExpressionNode.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

// The small Pascal-like expression language of template texts: literals, dataset fields
// (DS."F", <DS."F">), variables, the operators + - * / div mod = <> < > <= >= and or not, and
// the functions real templates call. Scripts are never run.

class ExpressionEngine final
{
public:
    // Parsed once per distinct text; throws ExpressionError for bad syntax and
    // ExpressionLimitError for an expression beyond the limits above.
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
        bool beyondLimits = false;
    };
    QHash<QString, Entry> m_cache;
};
