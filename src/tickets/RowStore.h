#pragma once

#include "report/ReportDataset.h"
#include "tickets/ColumnDef.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QVariant>
#include <optional>
#include <unordered_map>
#include <vector>

// A small in-memory table of typed columns, the common machinery of the four job tables.
//
// Rows are appended, filled column by column and posted; they keep the order they were added
// in. A cursor walks the rows that are visible: all of them, or, with the job filter on, only
// those whose job_id equals the job_id of the current row of the filter's source table. Rows
// are indexed by job_id as they are posted, so switching the filter costs nothing in the size
// of the table. Calculated columns are worked out by the subclass (calculateFields) from the
// current row's data columns when the row is read, and cut to their size like data columns.
class RowStore : public ReportDataset
{
public:
    RowStore(QString tableName, QString datasetName, std::vector<ColumnDef> columns);
    ~RowStore() override;
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    // "cdsTicket" and the like; named in error messages.
    const QString& tableName() const { return m_tableName; }
    // The name templates use ("ticket"), or empty for a table templates never see.
    const QString& datasetName() const { return m_datasetName; }
    const std::vector<ColumnDef>& columns() const { return m_columns; }
    // The column's position, matched without regard to letter case, or -1.
    int columnIndex(const QString& name) const;

    // Makes the table empty and open, with the filter off; the auto-number starts again at 1.
    void create();
    // Drops every row and closes the table.
    void emptyAndClose();
    bool isOpen() const { return m_open; }

    // Starts a new row; its columns are then set and post() stores it at the end.
    void append();
    // Sets a data column of the row being appended. Text columns are cut to their size;
    // integer columns read the text as a whole number (empty: no value); Boolean columns
    // take "true"/"false" in any letter case (empty: not set). Throws TicketsError.
    void setText(const QString& column, const QString& text);
    void setBoolean(const QString& column, bool value);
    void setPicture(const QString& column, const QImage& image);
    // The same by column position (the Column enums of the tables), for bulk filling.
    void setText(int column, const QString& text);
    void setBoolean(int column, bool value);
    void setPicture(int column, const QImage& image);
    // Stores the row being appended and makes it the current row.
    void post();
    // Drops the row being appended.
    void cancel();
    bool isAppending() const { return m_appending; }

    // The table whose current job_id selects the visible rows while the filter is on.
    void setFilterSource(const RowStore* source) { m_filterSource = source; }
    // Switches the job filter on or off and moves to the first visible row.
    void setFiltered(bool on);
    bool isFiltered() const { return m_filtered; }

    // ReportDataset: the visible rows in table order.
    QStringList fieldNames() const override;
    void first() override;
    void next() override;
    bool eof() const override;
    int recordCount() const override;
    // Text as QString (never set: empty text), integers as qint64 (no value: invalid),
    // Booleans as bool (never set: false), pictures as QImage (none: invalid).
    QVariant value(const QString& field) const override;

    // The current row's column: integers as decimal text (no value: empty), Booleans as
    // "True"/"False", pictures as empty text. Throws TicketsError for an unknown column.
    QString text(const QString& column) const;
    bool boolean(const QString& column) const;
    std::optional<qint32> integer(const QString& column) const;
    QImage picture(const QString& column) const;
    // Whether the table stands on a row (the row being appended included).
    bool hasCurrentRow() const { return currentRow() != kNoRow; }
    // Every row, whatever the filter.
    int rowCount() const { return m_rowCount; }

protected:
    // Sets every calculated column of the current row with setCalculated(), reading data
    // columns with textAt()/booleanAt().
    virtual void calculateFields() const = 0;

    QString textAt(int column) const;
    bool booleanAt(int column) const;
    // Stores a calculated value through the column's cut and returns the value as stored.
    QString setCalculated(int column, const QString& text) const;

private:
    static constexpr int kNoRow = -2;
    static constexpr int kBufferRow = -1;

    int requireColumn(const QString& name) const;
    void requireDataColumn(int column, ColumnType type) const;
    void requireOpen() const;
    [[noreturn]] void fail(const QString& message) const;
    int viewSize() const;
    int currentRow() const;
    const QVariant& cell(int row, int column) const;
    QVariant cellValue(int column) const;
    static qint64 jobKey(const QVariant& jobId);
    qint64 sourceJobKey() const;
    void selectVisibleRows();

    QString m_tableName;
    QString m_datasetName;
    std::vector<ColumnDef> m_columns;
    QHash<QString, int> m_columnByName;      // as spelt: the usual case, no folding
    QHash<QString, int> m_columnByLowerName; // any letter case
    int m_jobIdColumn = -1;
    int m_autoNumberColumn = -1;

    bool m_open = false;
    std::vector<QVariant> m_cells; // row-major, m_columns.size() per row
    int m_rowCount = 0;
    qint32 m_nextAutoNumber = 1;
    std::unordered_map<qint64, std::vector<int>> m_rowsByJob;

    bool m_appending = false;
    std::vector<QVariant> m_buffer;

    const RowStore* m_filterSource = nullptr;
    bool m_filtered = false;
    qint64 m_filterKey = 0;
    const std::vector<int>* m_visible = nullptr;
    int m_position = 0;
    bool m_eof = true;

    mutable std::vector<QVariant> m_calculated;
    mutable int m_calculatedRow = kNoRow;
    mutable bool m_calculating = false;
};
