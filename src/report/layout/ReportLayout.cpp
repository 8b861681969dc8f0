/*
 * Lays out the report's printable template pages into prepared pages. run picks the pages to
 * print, and layoutTemplatePage builds each page's band tree, collects its totals and calls
 * layoutPageOnce once, or once per row of the page's dataset. runData walks a data band's rows and
 * recurses into its detail nodes, sending headers, group bands, the band itself and its footer to
 * printBand. The expression-scope overrides answer the expressions those bands evaluate, reading
 * shared state: the line number, the dataset positions and a pinned row that PinnedRow swaps in
 * for footers. layoutSubreport runs a nested ReportLayout on the same context and shares the
 * built-band counter with it.
 */
#include "report/layout/ReportLayout.h"

#include "report/ReportDataset.h"
#include "report/ReportError.h"
#include "report/layout/BandSplit.h"
#include "report/layout/ObjectPreparer.h"
#include "report/layout/ObjectShift.h"
#include "report/layout/ReportLayoutLimits.h"
#include "report/measure/TextLayout.h"
#include "report/template/TemplateLoading.h"

#include <QScopedValueRollback>
#include <algorithm>
#include <cmath>
#include <utility>

using namespace reportLayoutLimits;

// m_started is read once here, so Date, Time and Now give the same moment for the whole run.
// m_preparer is handed this object as its expression scope.
ReportLayout::ReportLayout(const LayoutContext& context, ExpressionEngine& expressions,
                           int totalPages)
    : m_context(context), m_expressions(expressions), m_preparer(context, expressions, *this),
      m_totalPages(totalPages), m_started(QDateTime::currentDateTime())
{}

ReportLayout::~ReportLayout() = default;

// Works in two passes, because a page may be shown by a subreport placed on a page listed after
// it.
std::vector<PreparedPage> ReportLayout::run()
{
    // A page that a subreport shows prints only there, not on its own.
    QSet<QString> insideSubreports;
    // Subreport page names are stored in lower case, so the skip test below ignores case.
    auto noteSubreports = [&](const std::vector<std::unique_ptr<ReportObject>>& objects) {
        for (const auto& object : objects)
            if (object->kind == ObjectKind::Subreport)
                insideSubreports.insert(object->subreportPage.toLower());
    };
    for (const auto& templatePage : m_context.pages) {
        const ReportPage& page = *templatePage;
        noteSubreports(page.objects);
        for (const auto& band : page.bands)
            noteSubreports(band->objects);
    }
    for (const auto& templatePage : m_context.pages) {
        ReportPage& page = *templatePage;
        // Data pages, hidden pages and pages shown by a subreport produce no sheets of their own.
        if (page.isDataPage || !page.visible || insideSubreports.contains(page.name.toLower()))
            continue;
        // Pages of any other class are skipped without a log entry.
        if (page.className != QLatin1String("TfrxReportPage") &&
            page.className != QLatin1String("TfrxDMPPage"))
            continue;
        layoutTemplatePage(page);
    }
    return std::move(m_pages);
}

// Band tree --------------------------------------------------------------------------------

void ReportLayout::buildBandTree()
{
    // Resets every role and the tree, so a second template page keeps none of the bands of the
    // page before it.
    m_title = m_summary = m_pageHeader = m_pageFooter = m_columnHeader = m_columnFooter = nullptr;
    m_overlays.clear();
    m_bandsByName.clear();
    m_nodes.clear();
    m_roots.clear();

    std::vector<const ReportBand*> sorted;
    for (const auto& band : m_page->bands) {
        sorted.push_back(band.get());
        m_bandsByName.insert(band->name.toLower(), band.get());
    }
    // The tree is built from vertical order, and a stable sort keeps template order among bands
    // with equal Top. Headers and group headers attach to the next data band below them.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ReportBand* a, const ReportBand* b) { return a->top < b->top; });

    // The chain of open data nodes, outermost first. The back is the node that a footer or a
    // deeper data band attaches to.
    std::vector<DataNode*> stack;
    const ReportBand* pendingHeader = nullptr;
    std::vector<const ReportBand*> pendingGroups;
    for (const ReportBand* band : sorted) {
        switch (band->kind) {
        case BandKind::ReportTitle:
            // For each single-role band only the topmost is kept; later bands of the same role are
            // ignored.
            m_title = m_title ? m_title : band;
            break;
        case BandKind::ReportSummary:
            m_summary = m_summary ? m_summary : band;
            break;
        case BandKind::PageHeader:
            m_pageHeader = m_pageHeader ? m_pageHeader : band;
            break;
        case BandKind::PageFooter:
            m_pageFooter = m_pageFooter ? m_pageFooter : band;
            break;
        case BandKind::ColumnHeader:
            m_columnHeader = m_columnHeader ? m_columnHeader : band;
            break;
        case BandKind::ColumnFooter:
            m_columnFooter = m_columnFooter ? m_columnFooter : band;
            break;
        case BandKind::Overlay:
            m_overlays.push_back(band);
            break;
        // Child bands take no place in the tree.
        case BandKind::Child:
            break;
        // A second Header met before any data band replaces the first one, which is then never
        // printed.
        case BandKind::Header:
            pendingHeader = band;
            break;
        case BandKind::GroupHeader:
            pendingGroups.push_back(band);
            break;
        case BandKind::Data: {
            auto node = std::make_unique<DataNode>();
            node->band = band;
            node->header = pendingHeader;
            node->groupHeaders = pendingGroups;
            node->groupFooters.assign(pendingGroups.size(), nullptr);
            pendingHeader = nullptr;
            pendingGroups.clear();
            // Nodes at the same or a deeper level are closed first. For example, with levels 1, 2,
            // 2 the second level-2 band becomes another detail of the level-1 band, and a later
            // level-1 band becomes a new root.
            while (!stack.empty() && stack.back()->band->dataLevel >= band->dataLevel)
                stack.pop_back();
            if (stack.empty())
                m_roots.push_back(node.get());
            else
                stack.back()->details.push_back(node.get());
            stack.push_back(node.get());
            m_nodes.push_back(std::move(node));
            break;
        }
        case BandKind::Footer: {
            // A footer goes to the innermost open node that has no footer yet. With the stack
            // [master, detail] and the detail's footer already set, the master gets it.
            auto it = std::find_if(stack.rbegin(), stack.rend(),
                                   [](const DataNode* n) { return n->footer == nullptr; });
            if (it != stack.rend())
                (*it)->footer = band;
            else
                m_context.logOnce(QStringLiteral("Template %1: footer %2 has no data band above "
                                                 "it and is not printed")
                                      .arg(m_context.templateName, band->name));
            break;
        }
        case BandKind::GroupFooter: {
            bool placed = false;
            // Searches from the innermost node and, within it, from the innermost group level.
            // With groups G1 and G2, the first group footer closes G2 and the next one closes G1.
            for (auto it = stack.rbegin(); it != stack.rend() && !placed; ++it)
                for (std::size_t g = (*it)->groupHeaders.size(); g-- > 0 && !placed;)
                    if (!(*it)->groupFooters[g]) {
                        (*it)->groupFooters[g] = band;
                        placed = true;
                    }
            if (!placed)
                m_context.logOnce(QStringLiteral("Template %1: group footer %2 has no group "
                                                 "header and is not printed")
                                      .arg(m_context.templateName, band->name));
            break;
        }
        }
    }
    // Group headers still pending at this point are dropped without a log entry; only an orphan
    // Header is reported.
    if (pendingHeader)
        m_context.logOnce(QStringLiteral("Template %1: header %2 has no data band below it and is "
                                         "not printed")
                              .arg(m_context.templateName, pendingHeader->name));
    // Totals that name no band count over the first root data band; the name is empty when the
    // page has no data band.
    m_defaultAggregateBand = m_roots.empty() ? QString() : m_roots.front()->band->name.toLower();
}

// Totals -------------------------------------------------------------------------------------

void ReportLayout::accumulate(const QString& band)
{
    // Each problem the totals report for this row is passed to logOnce together with the band
    // name.
    for (const QString& problem : m_totals.accumulate(band, *this))
        m_context.logOnce(QStringLiteral("Template %1: a total over band %2 cannot be "
                                         "evaluated: %3")
                              .arg(m_context.templateName, band, problem));
}

QVariant ReportLayout::aggregateValue(const ExpressionNode& node)
{
    // A total shows its value for the band being built, as m_currentBand records it.
    return m_totals.value(node, m_currentBand);
}

// Expression scope ---------------------------------------------------------------------------

ReportDataset* ReportLayout::resolveDataset(const QString& name) const
{
    return m_context.resolveDataset(name);
}

QVariant ReportLayout::fieldValue(const QString& datasetName, const QString& field)
{
    ReportDataset* dataset = resolveDataset(datasetName);
    // An unbound dataset reads as null only in a preview; otherwise the expression fails.
    if (!dataset && m_context.previewUnboundBands)
        return {};
    if (!dataset)
        throw ExpressionError(QStringLiteral("dataset %1 is not available").arg(datasetName));
    // The pinned row wins over the live dataset. A field missing from it, as when the pinned row
    // is empty, falls through to the dataset's current row.
    if (dataset == m_pinnedDataset && dataset) {
        const auto pinned = m_pinnedRow.constFind(field.toLower());
        if (pinned != m_pinnedRow.constEnd())
            return *pinned;
    }
    // The lower-case field names are gathered once per dataset pointer and kept for the rest of
    // the run.
    auto names = m_fieldNames.find(dataset);
    if (names == m_fieldNames.end()) {
        QSet<QString> lower;
        for (const QString& name : dataset->fieldNames())
            lower.insert(name.toLower());
        names = m_fieldNames.insert(dataset, lower);
    }
    // The field check comes before the eof test, so an unknown field raises an error even past the
    // last row.
    if (!names->contains(field.toLower()))
        throw ExpressionError(QStringLiteral("dataset %1 has no field %2").arg(datasetName, field));
    if (dataset->eof())
        return {};
    return dataset->value(field);
}

QHash<QString, QVariant> ReportLayout::rowValues(ReportDataset& dataset)
{
    QHash<QString, QVariant> values;
    // At eof the snapshot is empty, and a pin made from it falls back to the live dataset.
    if (dataset.eof())
        return values;
    for (const QString& field : dataset.fieldNames())
        values.insert(field.toLower(), dataset.value(field));
    return values;
}

// The member initialisers save the layout's current pin and line before they are overwritten, so
// nested pins unwind in order. With a null dataset nothing changes, and the destructor writes back
// the same values.
ReportLayout::PinnedRow::PinnedRow(ReportLayout& layout, ReportDataset* dataset,
                                   const QHash<QString, QVariant>& row, qint64 line)
    : m_layout(layout), m_dataset(layout.m_pinnedDataset), m_row(layout.m_pinnedRow),
      m_line(layout.m_lineNumber)
{
    if (!dataset)
        return;
    layout.m_pinnedDataset = dataset;
    layout.m_pinnedRow = row;
    layout.m_lineNumber = line;
}

ReportLayout::PinnedRow::~PinnedRow()
{
    m_layout.m_pinnedDataset = m_dataset;
    m_layout.m_pinnedRow = m_row;
    m_layout.m_lineNumber = m_line;
}

bool ReportLayout::nameValue(const QString& name, QVariant& value)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("date")) {
        // Date is the start day at midnight; Time and Now come from the same start moment.
        value = QDateTime(m_started.date(), QTime(0, 0));
        return true;
    }
    if (lower == QLatin1String("time")) {
        value = QVariant(m_started.time());
        return true;
    }
    if (lower == QLatin1String("now")) {
        value = m_started;
        return true;
    }
    if (lower == QLatin1String("page") || lower == QLatin1String("page#")) {
        // m_pages already holds the sheet being filled. With 3 pages before and 2 here, Page is 5.
        value = QVariant(static_cast<qint64>(m_pages.size()) + m_pagesBefore);
        return true;
    }
    if (lower == QLatin1String("totalpages") || lower == QLatin1String("totalpages#")) {
        // TotalPages uses the first run's count when known; otherwise it is the count of pages so
        // far.
        value = QVariant(static_cast<qint64>(m_totalPages > 0 ? m_totalPages : m_pages.size()));
        return true;
    }
    if (lower == QLatin1String("line") || lower == QLatin1String("line#")) {
        value = QVariant(m_lineNumber);
        return true;
    }
    if (lower == QLatin1String("copyname#")) {
        value = QString();
        return true;
    }
    // Variables match case-insensitively and the first match wins. A blank definition is an empty
    // string and is never evaluated.
    for (const ReportVariable& variable : m_context.variables) {
        if (variable.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (variable.value.trimmed().isEmpty()) {
            value = QString();
            return true;
        }
        // Allows up to 17 nested variable evaluations; the rollback lowers the depth again on
        // return or on an exception.
        if (m_variableDepth > 16)
            throw ExpressionError(QStringLiteral("variable %1 refers to itself").arg(name));
        const QScopedValueRollback depth(m_variableDepth, m_variableDepth + 1);
        value = m_expressions.evaluate(variable.value, *this);
        return true;
    }
    return false;
}

bool ReportLayout::rowPasses(const ReportBand& band)
{
    if (band.filter.trimmed().isEmpty())
        return true;
    bool ok = false;
    const QVariant value = m_preparer.evaluateSafely(band.filter, band.name, &ok);
    // A filter that fails to evaluate lets the row pass rather than hiding it.
    return !ok || ObjectPreparer::isTrue(value);
}

bool ReportLayout::hasRows(DataNode& node)
{
    ReportDataset* dataset = resolveDataset(node.band->dataSetName);
    if (!dataset)
        return node.band->rowCount > 0 ||
               (m_context.previewUnboundBands && !node.band->dataSetName.isEmpty());
    // Moves the detail dataset while filtering, so the filter sees each detail row in turn. The
    // dataset is rewound to its first row whether or not a row passes.
    for (dataset->first(); !dataset->eof(); dataset->next())
        if (rowPasses(*node.band)) {
            dataset->first();
            return true;
        }
    dataset->first();
    return false;
}

int ReportLayout::rowsWithoutDataset(const ReportBand& band)
{
    int virtualRows = -1;
    // Named but unbound: one empty row in a preview, none otherwise. Unnamed: RowCount rows,
    // capped at kMaxVirtualRows.
    if (!band.dataSetName.isEmpty() && m_context.previewUnboundBands) {
        m_context.logOnce(QStringLiteral("Template %1: dataset %2 of band %3 is not available; "
                                         "the band prints once with empty fields")
                              .arg(m_context.templateName, band.dataSetName, band.name));
        virtualRows = 1;
    } else if (!band.dataSetName.isEmpty())
        m_context.logOnce(QStringLiteral("Template %1: dataset %2 of band %3 is not available; "
                                         "the band prints no rows")
                              .arg(m_context.templateName, band.dataSetName, band.name));
    else if (band.rowCount > 0)
        virtualRows = std::min(band.rowCount, kMaxVirtualRows);
    // The cap message is logged whenever RowCount exceeds the cap, whichever branch ran.
    if (band.rowCount > kMaxVirtualRows)
        m_context.logOnce(QStringLiteral("Template %1: band %2 prints %3 of its %4 rows")
                              .arg(m_context.templateName, band.name)
                              .arg(kMaxVirtualRows)
                              .arg(band.rowCount));
    return virtualRows;
}

std::size_t ReportLayout::changedGroup(const DataNode& node, bool firstRow,
                                       std::vector<QVariant>& values)
{
    std::size_t changedFrom = node.groupHeaders.size();
    for (std::size_t g = 0; g < node.groupHeaders.size(); ++g) {
        QString condition = node.groupHeaders[g]->condition.trimmed();
        // A bare field reference such as Customers."Name" is wrapped into <Customers."Name">.
        // Conditions that already start with '<', or contain '(', are left as they are.
        if (!condition.isEmpty() && !condition.startsWith(u'<') && condition.contains(u'"') &&
            !condition.contains(u'('))
            condition = u'<' + condition + u'>';
        QVariant value = condition.isEmpty()
                             ? QVariant()
                             : m_preparer.evaluateSafely(condition, node.groupHeaders[g]->name);
        // Every level is evaluated even after a change is found, so all of the new values are
        // stored. With levels [country, city] and only the city changing, the result is 1.
        if (changedFrom == node.groupHeaders.size() && (firstRow || value != values[g]))
            changedFrom = g;
        values[g] = std::move(value);
    }
    return changedFrom;
}

void ReportLayout::runData(DataNode& node)
{
    const ReportBand& band = *node.band;
    ReportDataset* dataset = resolveDataset(band.dataSetName);
    const int virtualRows = dataset ? -1 : rowsWithoutDataset(band);
    if (!dataset && virtualRows < 0)
        return;
    const QString bandKey = band.name.toLower();
    // runData runs once per master row, so a detail band's totals start again for each master row.
    m_totals.restart(bandKey);
    std::vector<QVariant> groupValues(node.groupHeaders.size());
    bool any = false;
    qint64 line = 0;
    // Saves the outer Line; the matching pop at the end restores it after this band's rows have
    // renumbered it.
    m_lineStack.push_back(m_lineNumber);
    int virtualRow = 0;
    if (dataset)
        dataset->first();
    auto atEnd = [&] { return dataset ? dataset->eof() : virtualRow >= virtualRows; };
    auto advance = [&] {
        if (dataset)
            dataset->next();
        else
            ++virtualRow;
    };
    // Footers print after their rows, when the dataset already stands on the next one (or on
    // none): they are shown the last row printed instead.
    const bool keepLastRow =
        dataset && (node.footer || std::any_of(node.groupFooters.begin(), node.groupFooters.end(),
                                               [](const ReportBand* f) { return f != nullptr; }));
    QHash<QString, QVariant> lastRow;
    for (; !atEnd(); advance()) {
        if (!rowPasses(band))
            continue;
        // hasRows moves each detail dataset and rewinds it. A master row with no detail rows is
        // skipped unless PrintIfDetailEmpty is set.
        if (!node.details.empty() && !band.printIfDetailEmpty) {
            const bool allEmpty = std::none_of(node.details.begin(), node.details.end(),
                                               [&](DataNode* d) { return hasRows(*d); });
            if (allEmpty)
                continue;
        }
        // Line counts only rows that print, starting at 1; filtered or skipped rows take no
        // number.
        m_lineNumber = ++line;
        if (!any) {
            any = true;
            printBand(node.header, true);
            // Headers marked for reprinting stay on m_reprintHeaders until this band's rows are
            // done.
            if (node.header && node.header->reprintOnNewPage)
                m_reprintHeaders.push_back(node.header);
        }
        // Groups: on a change at some level, close the inner groups and open them again.
        std::vector<QVariant> values = groupValues;
        const std::size_t changedFrom = changedGroup(node, line == 1, values);
        if (changedFrom < node.groupHeaders.size()) {
            if (line > 1) {
                // The footers close the group of the row before: they read that row.
                const PinnedRow pin(*this, dataset, lastRow, line - 1);
                // Footers close from the innermost level outwards, then headers open from the
                // changed level inwards.
                for (std::size_t g = node.groupHeaders.size(); g-- > changedFrom;)
                    printBand(node.groupFooters[g], true);
            }
            for (std::size_t g = changedFrom; g < node.groupHeaders.size(); ++g)
                printBand(node.groupHeaders[g], true);
        }
        groupValues = std::move(values);
        // The snapshot becomes the row that the next change's footers, or the final footers, are
        // pinned to.
        if (keepLastRow)
            lastRow = rowValues(*dataset);
        // Accumulates before printing, so the band's own totals already include this row.
        accumulate(bandKey);
        printBand(&band, true);
        for (DataNode* detail : node.details)
            runData(*detail);
        m_lineNumber = line;
    }
    if (any) {
        // The dataset has run out: the footers read its last row, as in the designer's preview.
        const PinnedRow pin(*this, dataset, lastRow, line);
        // Runs only if some row printed. Group footers print innermost first, the reprinted header
        // leaves the list, and then the footer prints, all reading the last printed row as Line.
        for (std::size_t g = node.groupHeaders.size(); g-- > 0;)
            printBand(node.groupFooters[g], true);
        if (node.header && node.header->reprintOnNewPage)
            m_reprintHeaders.pop_back();
        printBand(node.footer, true);
    }
    m_lineNumber = m_lineStack.back();
    m_lineStack.pop_back();
}

void ReportLayout::layoutPageOnce()
{
    startSheet(true);
    for (DataNode* root : m_roots)
        runData(*root);
    // The summary prints after every root band has run over all of its rows.
    printBand(m_summary, true);
    finishSheet(true);
}

ReportLayout::Instance ReportLayout::layoutSubreport(const ReportObject& holder)
{
    Instance content;
    ReportPage* page = nullptr;
    // Takes the first non-data page with that name, ignoring case; the page's visibility is not
    // checked.
    for (std::size_t i = 0; i < m_context.pages.size() && !page; ++i) {
        ReportPage& candidate = *m_context.pages[i];
        if (!candidate.isDataPage &&
            candidate.name.compare(holder.subreportPage, Qt::CaseInsensitive) == 0)
            page = &candidate;
    }
    if (!page) {
        m_context.logOnce(QStringLiteral("Template %1: subreport %2 shows page %3, which the "
                                         "template does not have")
                              .arg(m_context.templateName, holder.name, holder.subreportPage));
        return content;
    }
    if (m_subreportDepth >= kMaxSubreportDepth) {
        m_context.logOnce(QStringLiteral("Template %1: subreport %2 is nested more than %3 deep "
                                         "(it may show itself) and is left empty")
                              .arg(m_context.templateName, holder.name)
                              .arg(kMaxSubreportDepth));
        return content;
    }
    ReportLayout nested(m_context, m_expressions, m_totalPages);
    nested.m_subreportDepth = m_subreportDepth + 1;
    // The nested layout points at the same counter, so every level of subreports counts into the
    // top layout's count.
    nested.m_bandsBuilt = m_bandsBuilt;
    // The subreport prints on the page being filled: its page number is that page's.
    nested.m_pagesBefore = m_pagesBefore + static_cast<qint64>(m_pages.size()) - 1;
    nested.m_page = page;
    nested.buildBandTree();
    // The nested layout never sets its margins, so its origin stays at 0 and objects are placed
    // relative to the holder's corner. No finishSheet call follows, and the height is how far the
    // bands reached.
    nested.m_totals.collect(*page, nested.m_expressions, nested.m_defaultAggregateBand);
    nested.startSheet(true);
    for (DataNode* root : nested.m_roots)
        nested.runData(*root);
    nested.printBand(nested.m_summary, true);
    content.width = holder.width;
    content.height = nested.m_y;
    content.objects = std::move(nested.m_pages.front().objects);
    return content;
}

void ReportLayout::layoutTemplatePage(ReportPage& page)
{
    m_page = &page;
    // Margins in millimetres become pixels. A 297 mm page with 10 mm margins top and bottom leaves
    // 277 mm of content height.
    m_originX = page.leftMargin * kPixelsPerMillimetre;
    m_originY = page.topMargin * kPixelsPerMillimetre;
    m_contentHeight =
        (page.paperHeight - page.topMargin - page.bottomMargin) * kPixelsPerMillimetre;
    m_reprintHeaders.clear();
    buildBandTree();
    m_totals.collect(*m_page, m_expressions, m_defaultAggregateBand);
    // Start every dataset on its first row, as the program leaves them.
    for (const ReportDatasetDecl& decl : m_context.declaredDatasets)
        if (ReportDataset* dataset = resolveDataset(decl.dataSetName))
            dataset->first();
    ReportDataset* pageDataset = resolveDataset(page.dataSetName);
    if (!pageDataset) {
        layoutPageOnce();
        return;
    }
    // One pass per page-dataset row; a bound but empty dataset prints nothing for this page.
    for (pageDataset->first(); !pageDataset->eof(); pageDataset->next())
        layoutPageOnce();
}
