/*
 * Keeps the aggregates written in a template page's memo texts. collect scans each memo's
 * bracketed expressions and registers each aggregate node once per band that shows it. As rows
 * print, accumulate feeds each row of the named data band into its totals, and restart and shown
 * clear the totals that do not run. value reads a total back while a text is evaluated; its index
 * is keyed by node and holder, so it finds only the nodes collect registered.
 */
#include "report/layout/ReportTotals.h"

#include "report/layout/Expression.h"
#include "report/layout/ReportFormat.h"

#include <QStringList>
#include <algorithm>

// Empties a total; its node, holder, band and running flag stay as they are.
void ReportTotals::Total::clear()
{
    sum = 0;
    count = 0;
    min = max = 0;
}

void ReportTotals::collect(const ReportPage& page, ExpressionEngine& expressions,
                           const QString& defaultBand)
{
    m_totals.clear();
    m_index.clear();
    // A text with no '(' cannot contain a call, so it is skipped before any bracket search.
    auto scan = [&](const ReportObject& object, const ReportBand* holder) {
        if (object.kind != ObjectKind::Memo || !object.text.contains(u'('))
            return;
        const QString& text = object.text;
        const QString& open = object.expressionOpen;
        const QString& close = object.expressionClose;
        qsizetype from = 0;
        // end is the last closing bracket: a span starting at or after it cannot be closed, and
        // the scan ends there.
        const qsizetype end = text.lastIndexOf(close);
        while (true) {
            const qsizetype start = text.indexOf(open, from);
            if (start < 0 || end <= start)
                return;
            // Parse every bracketed span; nested ones are part of the outer expression.
            int depth = 0;
            // Example with "[" and "]": in "[SUM([x])]" depth goes to 1, then 2, back to 1, and
            // reaches 0 at the final "]", so the whole SUM expression is one span. An unclosed
            // span ends the scan.
            qsizetype pos = start;
            qsizetype stop = -1;
            while (pos < text.size()) {
                if (QStringView(text).mid(pos).startsWith(open)) {
                    ++depth;
                    pos += open.size();
                } else if (QStringView(text).mid(pos).startsWith(close)) {
                    if (--depth == 0) {
                        stop = pos;
                        break;
                    }
                    pos += close.size();
                } else
                    ++pos;
            }
            if (stop < 0)
                return;
            const QString content = text.mid(start + open.size(), stop - start - open.size());
            try {
                std::vector<const ExpressionNode*> found;
                ExpressionEngine::collectAggregates(expressions.parse(content), found);
                for (const ExpressionNode* node : found) {
                    Total total;
                    total.node = node;
                    total.holder = holder;
                    total.band = defaultBand;
                    // A name in the second argument picks the data band, in lower case. In the
                    // third argument, a literal with flag 2 set makes the total running. Example:
                    // SUM(x, masterdata1, 3) totals masterdata1 and is never cleared.
                    if (node->args.size() >= 2 && node->args[1]->kind == ExpressionNode::Kind::Name)
                        total.band = node->args[1]->first.toLower();
                    if (node->args.size() >= 3 &&
                        node->args[2]->kind == ExpressionNode::Kind::Literal)
                        total.running = (node->args[2]->literal.toLongLong() & 2) != 0;
                    const std::pair<const ExpressionNode*, const ReportBand*> key(node, holder);
                    // The same node shown by the same holder is registered only once.
                    if (!m_index.contains(key)) {
                        m_index.insert(key, m_totals.size());
                        m_totals.push_back(total);
                    }
                }
            } catch (const ExpressionError&) {
                // Reported when the text is printed.
            }
            from = stop + close.size();
        }
    };
    for (const auto& band : page.bands)
        for (const auto& object : band->objects)
            scan(*object, band.get());
    for (const auto& object : page.objects)
        scan(*object, nullptr);
}

QStringList ReportTotals::accumulate(const QString& band, ExpressionScope& scope)
{
    QStringList problems;
    for (Total& total : m_totals) {
        if (total.band != band)
            continue;
        const ExpressionNode& node = *total.node;
        // COUNT, and any aggregate with no arguments, only counts rows and evaluates nothing.
        if (node.first == QLatin1String("count") || node.args.empty()) {
            ++total.count;
            continue;
        }
        try {
            double value = 0;
            const QVariant v = ExpressionEngine::evaluate(*node.args[0], scope);
            if (!v.isValid() || v.isNull())
                continue; // nulls do not count
            if (!valueToNumber(v, value))
                throw ExpressionError(QStringLiteral("'%1' is not a number").arg(valueToText(v)));
            // The first counted value seeds min and max, so the zeros left by clear never win.
            total.min = total.count == 0 ? value : std::min(total.min, value);
            total.max = total.count == 0 ? value : std::max(total.max, value);
            total.sum += value;
            ++total.count;
        } catch (const ExpressionError& error) {
            // A value that fails is logged and skipped, and the other totals still take in the
            // row.
            problems << error.message();
        }
    }
    return problems;
}

// Running totals keep their values when their band starts over.
void ReportTotals::restart(const QString& band)
{
    for (Total& total : m_totals)
        if (total.band == band && !total.running)
            total.clear();
}

void ReportTotals::shown(const ReportBand* holder)
{
    // A group footer shows its group's total, a page footer its page's.
    for (Total& total : m_totals)
        if (total.holder == holder && !total.running)
            total.clear();
}

// Example: AVG over the values 2 and 4 gives 3. With no rows, AVG, MIN and MAX give 0. Any name
// other than count, sum, avg and min is read as max.
QVariant ReportTotals::value(const ExpressionNode& node, const ReportBand* holder) const
{
    const auto it = m_index.constFind(std::make_pair(&node, holder));
    if (it == m_index.constEnd())
        throw ExpressionError(
            QStringLiteral("%1 is only known in the text of an object").arg(node.first));
    const Total& total = m_totals[*it];
    if (node.first == QLatin1String("count"))
        return QVariant(total.count);
    if (node.first == QLatin1String("sum"))
        return total.sum;
    if (total.count == 0)
        return 0.0;
    if (node.first == QLatin1String("avg"))
        return total.sum / static_cast<double>(total.count);
    if (node.first == QLatin1String("min"))
        return total.min;
    return total.max;
}
