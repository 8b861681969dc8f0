#pragma once

#include "report/PreparedPage.h"
#include "report/layout/Expression.h"
#include "report/layout/LayoutContext.h"
#include "report/layout/ObjectPreparer.h"
#include "report/layout/ReportTotals.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <optional>
#include <vector>

class ReportDataset;

// One layout run over the report's visible pages: bands stacked in Top order, data bands
// repeated per row, pages broken when full. Used by Report::prepareReport.
class ReportLayout final : private ExpressionScope
{
public:
    // `totalPages` is the page count of a first run, or 0 when not known yet.
    ReportLayout(const LayoutContext& context, ExpressionEngine& expressions, int totalPages);
    ~ReportLayout() override;
    std::vector<PreparedPage> run();

private:
    // A data band with its header, footer, groups and detail bands, as the band tree holds it.
    struct DataNode
    {
        const ReportBand* band = nullptr;
        const ReportBand* header = nullptr;
        const ReportBand* footer = nullptr;
        std::vector<const ReportBand*> groupHeaders; // outer to inner
        std::vector<const ReportBand*> groupFooters; // matching, may be null
        std::vector<DataNode*> details;
    };
    // One printing of a band: its objects placed relative to its top-left corner.
    struct Instance
    {
        double width = 0;
        double height = 0;
        std::vector<PreparedObject> objects;
    };

    // While it lives, fields of `dataset` read `row` and Line is `line`: a footer printed
    // after the dataset moved on sees the row it closes.
    class PinnedRow final
    {
    public:
        PinnedRow(ReportLayout& layout, ReportDataset* dataset, const QHash<QString, QVariant>& row,
                  qint64 line);
        ~PinnedRow();
        PinnedRow(const PinnedRow&) = delete;
        PinnedRow& operator=(const PinnedRow&) = delete;

    private:
        ReportLayout& m_layout;
        ReportDataset* m_dataset;
        QHash<QString, QVariant> m_row;
        qint64 m_line;
    };
    static QHash<QString, QVariant> rowValues(ReportDataset& dataset);

    void layoutTemplatePage(ReportPage& page);
    // The bands of the page a subreport shows, stacked from its top-left corner without page
    // breaks: objects relative to that corner, and the height they take.
    Instance layoutSubreport(const ReportObject& holder);
    void layoutPageOnce();
    void buildBandTree();
    void startSheet(bool first);
    void finishSheet(bool last);
    void newSheet();
    // Goes on in the page's next column, or on a new sheet after the last one.
    void nextColumnOrSheet();
    double pageColumnX(int column) const;
    bool fits(double height) const;
    double reservedBottom() const;
    void printBand(const ReportBand* band, bool allowBreak, int depth = 0);
    void placeAt(Instance& instance, double x, double y);
    // For a band that may split: places the pieces of `instance` that fill pages, each page
    // to its bottom, and leaves the last piece, which fits, in `instance`.
    void placeAllButLastPiece(Instance& instance, double x);
    // Cuts `instance` at `room`: what lies above stays, the rest moves up into `rest`. False
    // (nothing changed) when nothing would stay, unless `force`.
    bool splitInstance(Instance& instance, double room, Instance& rest, bool force);
    // Prepares an object as it prints; null when it does not print (hidden, not printable, or
    // hidden by a highlight). Returns the design it was prepared from: the object itself, or
    // `highlighted` holding a copy with its highlights applied.
    const ReportObject* prepareObject(const ReportObject& original, ReportObject& highlighted,
                                      PreparedObject& prepared);
    Instance buildInstance(const ReportBand& band);
    void runData(DataNode& node);
    // For a data band without a bound dataset: the rows it prints anyway (its RowCount, or
    // one in a preview), or -1 for none; says why in the log.
    int rowsWithoutDataset(const ReportBand& band);
    // Evaluates the group conditions of `node` for the current row into `values`, which hold
    // those of the row before; returns the outermost level that changed (every level on the
    // first row), or the number of levels when none did.
    std::size_t changedGroup(const DataNode& node, bool firstRow, std::vector<QVariant>& values);
    bool hasRows(DataNode& node);
    bool rowPasses(const ReportBand& band);
    void accumulate(const QString& band);

    ReportDataset* resolveDataset(const QString& name) const;

    QVariant fieldValue(const QString& dataset, const QString& field) override;
    bool nameValue(const QString& name, QVariant& value) override;
    QVariant aggregateValue(const ExpressionNode& node) override;

    const LayoutContext& m_context;
    ExpressionEngine& m_expressions;
    ObjectPreparer m_preparer;
    const int m_totalPages;
    const QDateTime m_started;
    std::vector<PreparedPage> m_pages;
    std::size_t m_placed = 0;

    // The template page being laid out and its bands by role.
    ReportPage* m_page = nullptr;
    double m_originX = 0;
    double m_originY = 0;
    double m_contentHeight = 0;
    const ReportBand* m_title = nullptr;
    const ReportBand* m_summary = nullptr;
    const ReportBand* m_pageHeader = nullptr;
    const ReportBand* m_pageFooter = nullptr;
    const ReportBand* m_columnHeader = nullptr;
    const ReportBand* m_columnFooter = nullptr;
    std::vector<const ReportBand*> m_overlays;
    QHash<QString, const ReportBand*> m_bandsByName; // lower case
    std::vector<std::unique_ptr<DataNode>> m_nodes;
    std::vector<DataNode*> m_roots;

    // The sheet being filled.
    double m_y = 0;
    bool m_sheetHasContent = false;
    bool m_firstSheet = true;
    std::optional<std::size_t> m_backPictureIndex; // among the sheet's objects
    int m_subreportDepth = 0;                      // above 0: laying out a subreport's page
    qint64 m_pagesBefore = 0;                      // pages printed before this layout's first one
    std::size_t m_ownBandsBuilt = 0;
    std::size_t* m_bandsBuilt = &m_ownBandsBuilt; // shared with the subreports' layouts
    int m_pageColumn = 0;
    double m_columnX = 0;   // of the page column being filled
    double m_columnTop = 0; // where every page column of the sheet starts
    // The data band whose records are being set side by side, the next record's column and
    // the top of their row.
    const ReportBand* m_sideBand = nullptr;
    int m_sideColumn = 0;
    double m_sideRowTop = 0;
    std::vector<const ReportBand*> m_reprintHeaders;
    std::vector<qint64> m_lineStack;
    qint64 m_lineNumber = 0;
    int m_variableDepth = 0;

    ReportTotals m_totals;
    const ReportBand* m_currentBand = nullptr; // the band being built, whose totals show
    QString m_defaultAggregateBand;
    QHash<ReportDataset*, QSet<QString>> m_fieldNames;
    ReportDataset* m_pinnedDataset = nullptr;
    QHash<QString, QVariant> m_pinnedRow; // lower-case field names
};
