#pragma once

#include "report/ReportModel.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <utility>
#include <vector>

class ExpressionEngine;
class ExpressionScope;
struct ExpressionNode;

// The totals (SUM, COUNT, AVG, MIN, MAX) the texts of one template page show. Each is kept
// per band that shows it: the same text in a group footer and in the summary is two totals.
// A total gathers the rows of the data band it names, and starts again when that band starts
// over or once the band showing it has printed, unless it is a running total (flag 2).
class ReportTotals final
{
public:
    // Finds the totals in the texts of `page`; `defaultBand` (lower case) is the data band of
    // a total that names none.
    void collect(const ReportPage& page, ExpressionEngine& expressions, const QString& defaultBand);
    // A row of data band `band` (lower case) prints: the totals over it take in its values,
    // evaluated in `scope`. Values that cannot be taken in are returned as log lines.
    QStringList accumulate(const QString& band, ExpressionScope& scope);
    // Data band `band` starts over.
    void restart(const QString& band);
    // `holder` (null: the page itself) has printed the totals it shows.
    void shown(const ReportBand* holder);
    // The value of the total `node` as `holder` shows it; throws ExpressionError for a total
    // outside any text.
    QVariant value(const ExpressionNode& node, const ReportBand* holder) const;

private:
    struct Total
    {
        const ExpressionNode* node = nullptr;
        const ReportBand* holder = nullptr; // the band that shows it; null: the page
        QString band;                       // the data band it totals, lower case
        bool running = false;
        double sum = 0;
        qint64 count = 0;
        double min = 0;
        double max = 0;

        void clear();
    };

    std::vector<Total> m_totals;
    QHash<std::pair<const ExpressionNode*, const ReportBand*>, std::size_t> m_index;
};
