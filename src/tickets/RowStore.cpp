/*
 * Implements an in-memory table that keeps posted rows row-major in one flat vector, plus a buffer
 * for the row being built. Setters check and convert values into that buffer. post() moves the
 * buffer onto the cells, stamps the auto-number and files the row under its job key in
 * m_rowsByJob. The cursor walks either every row or, while filtered, the index list that
 * selectVisibleRows() picks from the source table's current job_id on first(). Calculated columns
 * are filled lazily by the subclass's calculateFields() into a cache tied to the current row, and
 * every write marks that cache stale.
 */
#include "tickets/RowStore.h"

#include "tickets/ColumnText.h"
#include "tickets/TicketsError.h"

#include <QScopedValueRollback>
#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Index keys beside the 32-bit job numbers: a row without job_id, and a source table that
// stands on no row (which matches nothing).
constexpr qint64 kNullJob = std::numeric_limits<qint64>::min();
// Both keys lie below the qint32 range that jobKey() can produce from a job_id, so neither
// collides with a real job. post() never files a row under kNoJob, so a filter on it finds no list
// and shows nothing.
constexpr qint64 kNoJob = std::numeric_limits<qint64>::min() + 1;

// Puts double quotes around text in error messages, so empty or space-only input stays visible.
QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

RowStore::RowStore(QString tableName, QString datasetName, std::vector<ColumnDef> columns)
    : m_tableName(std::move(tableName)), m_datasetName(std::move(datasetName)),
      m_columns(std::move(columns))
{
    // QHash::insert replaces an earlier entry, so if two columns share a name, or two are
    // AutoNumber, the later column index wins.
    for (int i = 0; i < static_cast<int>(m_columns.size()); ++i) {
        m_columnByName.insert(m_columns[i].name, i);
        m_columnByLowerName.insert(m_columns[i].name.toLower(), i);
        if (m_columns[i].type == ColumnType::AutoNumber) {
            m_autoNumberColumn = i;
        }
    }
    // This runs after the maps are filled because columnIndex reads them. A result of -1 means the
    // table has no job_id column, and post() then files every row under kNullJob.
    m_jobIdColumn = columnIndex(QStringLiteral("job_id"));
    // There is one cache slot per column so calculated values can be stored by column index; the
    // slots of data columns stay unused.
    m_calculated.resize(m_columns.size());
}

RowStore::~RowStore() = default;

int RowStore::columnIndex(const QString& name) const
{
    // The exact spelling is tried first and case is folded only on a miss. For example, "Job_ID"
    // misses the first map and finds job_id in the lower-case map; a name found in neither gives
    // -1.
    const auto exact = m_columnByName.constFind(name);
    if (exact != m_columnByName.constEnd()) {
        return *exact;
    }
    return m_columnByLowerName.value(name.toLower(), -1);
}

void RowStore::create()
{
    // Resetting through emptyAndClose() drops rows, index, buffer and filter state from an earlier
    // use. The filter source pointer is kept.
    emptyAndClose();
    m_open = true;
    m_nextAutoNumber = 1;
}

void RowStore::emptyAndClose()
{
    m_open = false;
    m_appending = false;
    m_buffer.clear();
    m_cells.clear();
    // This asks for the cell storage itself to be released, not just the elements, so a large
    // earlier table does not keep its memory.
    m_cells.shrink_to_fit();
    m_rowCount = 0;
    m_rowsByJob.clear();
    m_filtered = false;
    // m_visible points into m_rowsByJob, which was just cleared, so it must be nulled here.
    m_visible = nullptr;
    m_position = 0;
    m_eof = true;
    m_calculatedRow = kNoRow;
}

void RowStore::append()
{
    requireOpen();
    // A pending row is posted, not dropped, when a new one starts, so two append() calls keep the
    // first row.
    if (m_appending) {
        post();
    }
    // Every column starts as an invalid QVariant, which the readers treat as not set.
    m_buffer.assign(m_columns.size(), QVariant());
    m_appending = true;
    // While a row is being appended, currentRow() is the buffer, so the cached calculated values
    // no longer apply to it.
    m_calculatedRow = kNoRow;
}

void RowStore::setText(const QString& column, const QString& text)
{
    setText(requireColumn(column), text);
}

void RowStore::setBoolean(const QString& column, bool value)
{
    setBoolean(requireColumn(column), value);
}

void RowStore::setPicture(const QString& column, const QImage& image)
{
    setPicture(requireColumn(column), image);
}

void RowStore::setText(int column, const QString& text)
{
    const ColumnDef& def = m_columns.at(column);
    // Each branch checks through requireDataColumn that the column is a data column of that type
    // and that a row is pending. m_columns.at throws std::out_of_range for a bad index.
    switch (def.type) {
    case ColumnType::Text:
        requireDataColumn(column, ColumnType::Text);
        // Over-long text is cut to the column size rather than refused.
        m_buffer[column] = ColumnText::cut(text, def.size);
        break;
    case ColumnType::Integer: {
        requireDataColumn(column, ColumnType::Integer);
        std::optional<qint32> number;
        // A false return throws TicketsError; an empty optional, from blank text, is stored as no
        // value.
        if (!ColumnText::readWholeNumber(text, number)) {
            fail(QStringLiteral("%1 is not a whole number for the column %2")
                     .arg(quoted(text), def.name));
        }
        m_buffer[column] = number ? QVariant(*number) : QVariant();
        break;
    }
    case ColumnType::Boolean:
        requireDataColumn(column, ColumnType::Boolean);
        // Empty text clears the column to not set. Otherwise only true or false in any letter case
        // is accepted, so "1" or "yes" throws.
        if (text.isEmpty()) {
            m_buffer[column] = QVariant();
        } else if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
            m_buffer[column] = true;
        } else if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            m_buffer[column] = false;
        } else {
            fail(QStringLiteral("%1 is not a truth value for the column %2")
                     .arg(quoted(text), def.name));
        }
        break;
    // Both remaining cases throw through the noreturn fail(), so neither falls into the next case
    // or reaches the cache reset.
    case ColumnType::AutoNumber:
        fail(QStringLiteral("the column %1 is numbered by the table and cannot be set")
                 .arg(def.name));
    case ColumnType::Picture:
        fail(QStringLiteral("the column %1 holds a picture, not text").arg(def.name));
    }
    m_calculatedRow = kNoRow;
}

void RowStore::setBoolean(int column, bool value)
{
    requireDataColumn(column, ColumnType::Boolean);
    m_buffer[column] = value;
    m_calculatedRow = kNoRow;
}

void RowStore::setPicture(int column, const QImage& image)
{
    requireDataColumn(column, ColumnType::Picture);
    // A null image is stored as not set, so picture() and value() report it like an unfilled
    // column.
    m_buffer[column] = image.isNull() ? QVariant() : QVariant(image);
    m_calculatedRow = kNoRow;
}

void RowStore::post()
{
    requireOpen();
    if (!m_appending) {
        fail(QStringLiteral("no row is being appended"));
    }
    // The number is given only at post, so a cancelled row uses none. For example, after rows
    // numbered 1 and 2, a cancel followed by another post gives 3.
    if (m_autoNumberColumn >= 0) {
        m_buffer[m_autoNumberColumn] = m_nextAutoNumber++;
    }
    // Rows are numbered in posting order, and a row's cells start at row times the column count in
    // m_cells.
    const int row = m_rowCount;
    const qint64 key = m_jobIdColumn >= 0 ? jobKey(m_buffer[m_jobIdColumn]) : kNullJob;
    // Moving the buffer adds exactly one row of m_columns.size() cells, which keeps the row-major
    // layout.
    std::move(m_buffer.begin(), m_buffer.end(), std::back_inserter(m_cells));
    m_buffer.clear();
    m_appending = false;
    ++m_rowCount;
    // operator[] creates the job's list on first use. References to unordered_map elements stay
    // valid across rehashing, which m_visible relies on.
    std::vector<int>& jobRows = m_rowsByJob[key];
    jobRows.push_back(row);

    // The posted row becomes the current row when the filter lets it through.
    if (!m_filtered) {
        m_position = row;
        m_eof = false;
    } else if (key == m_filterKey) {
        m_visible = &jobRows;
        m_position = static_cast<int>(jobRows.size()) - 1;
        m_eof = false;
    }
    m_calculatedRow = kNoRow;
}

void RowStore::cancel()
{
    // Unlike the other mutators, cancel() does not require an open table and does nothing harmful
    // when no row is pending.
    m_appending = false;
    m_buffer.clear();
    m_calculatedRow = kNoRow;
}

void RowStore::setFiltered(bool on)
{
    // A pending row is posted first so it counts in the new view. first() then recomputes the
    // visible list if the filter is now on.
    if (m_appending) {
        post();
    }
    m_filtered = on;
    first();
}

QStringList RowStore::fieldNames() const
{
    QStringList names;
    names.reserve(static_cast<qsizetype>(m_columns.size()));
    for (const ColumnDef& def : m_columns) {
        names.append(def.name);
    }
    return names;
}

void RowStore::first()
{
    if (m_appending) {
        post();
    }
    // The visible list is recomputed only here. A filtered table follows its source's current row
    // only after first(); moving the source alone does not change the view.
    if (m_filtered) {
        selectVisibleRows();
    }
    m_position = 0;
    // If no rows match the filter key, viewSize is 0 and eof is set at once.
    m_eof = viewSize() == 0;
}

void RowStore::next()
{
    if (m_appending) {
        post();
    }
    // At the last row, next() only sets eof and leaves m_position, so currentRow() keeps returning
    // that row.
    if (m_position + 1 < viewSize()) {
        ++m_position;
    } else {
        m_eof = true;
    }
}

bool RowStore::eof() const
{
    // A closed table always reports eof, whatever m_eof holds.
    return !m_open || m_eof;
}

int RowStore::recordCount() const
{
    return m_open ? viewSize() : 0;
}

QVariant RowStore::value(const QString& field) const
{
    const int index = columnIndex(field);
    // An unknown field name, or a table with no current row, gives an invalid QVariant instead of
    // throwing.
    if (index < 0 || currentRow() == kNoRow) {
        return QVariant();
    }
    const QVariant stored = cellValue(index);
    switch (m_columns[index].type) {
    case ColumnType::Text:
        return stored.isValid() ? stored : QVariant(QString());
    case ColumnType::Integer:
    case ColumnType::AutoNumber:
        // Integers widen to qint64; for example, a stored 42 comes back as qint64 42.
        return stored.isValid() ? QVariant(qint64(stored.toInt())) : QVariant();
    case ColumnType::Boolean:
        // An unset Boolean reads as false, so a caller of value() cannot tell it apart from a
        // stored false.
        return stored.isValid() && stored.toBool();
    case ColumnType::Picture:
        return stored;
    }
    return QVariant();
}

QString RowStore::text(const QString& column) const
{
    return textAt(requireColumn(column));
}

bool RowStore::boolean(const QString& column) const
{
    const int index = requireColumn(column);
    if (m_columns[index].type != ColumnType::Boolean) {
        fail(QStringLiteral("the column %1 is not a Boolean column").arg(m_columns[index].name));
    }
    return booleanAt(index);
}

std::optional<qint32> RowStore::integer(const QString& column) const
{
    const int index = requireColumn(column);
    const ColumnType type = m_columns[index].type;
    if (type != ColumnType::Integer && type != ColumnType::AutoNumber) {
        fail(QStringLiteral("the column %1 is not a whole-number column")
                 .arg(m_columns[index].name));
    }
    // The type check comes before the row check, so a wrong column throws even on an empty table.
    if (currentRow() == kNoRow) {
        return std::nullopt;
    }
    const QVariant stored = cellValue(index);
    return stored.isValid() ? std::optional<qint32>(stored.toInt()) : std::nullopt;
}

QImage RowStore::picture(const QString& column) const
{
    const int index = requireColumn(column);
    if (m_columns[index].type != ColumnType::Picture) {
        fail(QStringLiteral("the column %1 is not a picture column").arg(m_columns[index].name));
    }
    if (currentRow() == kNoRow) {
        return QImage();
    }
    return cellValue(index).value<QImage>();
}

// This converts by column type without any type check, for subclasses reading data columns. For
// example, Integer 7 gives "7", true gives "True", and an unset cell gives empty text.
QString RowStore::textAt(int column) const
{
    if (currentRow() == kNoRow) {
        return QString();
    }
    const QVariant stored = cellValue(column);
    if (!stored.isValid()) {
        return QString();
    }
    switch (m_columns[column].type) {
    case ColumnType::Text:
        return stored.toString();
    case ColumnType::Integer:
    case ColumnType::AutoNumber:
        return QString::number(stored.toInt());
    case ColumnType::Boolean:
        return stored.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case ColumnType::Picture:
        return QString();
    }
    return QString();
}

bool RowStore::booleanAt(int column) const
{
    if (currentRow() == kNoRow) {
        return false;
    }
    const QVariant stored = cellValue(column);
    return stored.isValid() && stored.toBool();
}

QString RowStore::setCalculated(int column, const QString& text) const
{
    // The method is const and writes to the mutable m_calculated, so calculateFields(), itself
    // const, can fill the cache during a read.
    QString stored = ColumnText::cut(text, m_columns[column].size);
    m_calculated[column] = stored;
    return stored;
}

int RowStore::requireColumn(const QString& name) const
{
    const int index = columnIndex(name);
    if (index < 0) {
        fail(QStringLiteral("there is no column %1").arg(name));
    }
    return index;
}

void RowStore::requireDataColumn(int column, ColumnType type) const
{
    // The checks run in the order calculated, wrong type, not appending. Setting a calculated
    // column therefore reports that cause even when no row is pending.
    const ColumnDef& def = m_columns.at(column);
    if (def.kind == ColumnKind::Calculated) {
        fail(QStringLiteral("the column %1 is calculated and cannot be set").arg(def.name));
    }
    if (def.type != type) {
        fail(QStringLiteral("the column %1 cannot be set that way").arg(def.name));
    }
    if (!m_appending) {
        fail(QStringLiteral("the column %1 can only be set on a row being appended").arg(def.name));
    }
}

void RowStore::requireOpen() const
{
    if (!m_open) {
        fail(QStringLiteral("the table is closed"));
    }
}

void RowStore::fail(const QString& message) const
{
    throw TicketsError(m_tableName + QStringLiteral(": ") + message);
}

int RowStore::viewSize() const
{
    if (!m_filtered) {
        return m_rowCount;
    }
    // With the filter on and no matching list, the view is empty rather than the whole table.
    return m_visible ? static_cast<int>(m_visible->size()) : 0;
}

int RowStore::currentRow() const
{
    // The append buffer takes precedence over the cursor, so reads during an append see the row
    // being built, calculated columns included.
    if (m_appending) {
        return kBufferRow;
    }
    const int size = viewSize();
    if (!m_open || size == 0) {
        return kNoRow;
    }
    // Past the last row the cursor stays on it, as a reader that went one step too far expects.
    const int position = std::min(m_position, size - 1);
    // Filtered positions go through the visible list to table rows. For example, with the list {1,
    // 4, 7}, position 1 is table row 4.
    return m_filtered ? (*m_visible)[position] : position;
}

const QVariant& RowStore::cell(int row, int column) const
{
    if (row == kBufferRow) {
        return m_buffer[column];
    }
    // In a 7-column table, row 2 column 1 is cell 2*7+1 = 15. The size_t cast keeps the product
    // from overflowing int.
    return m_cells[static_cast<size_t>(row) * m_columns.size() + column];
}

QVariant RowStore::cellValue(int column) const
{
    const int row = currentRow();
    if (m_columns[column].kind == ColumnKind::Data) {
        return cell(row, column);
    }
    // The cache is rebuilt only when the row changes. m_calculating stops the rebuild from
    // recursing when calculateFields() reads a calculated column; such a read gets the partly
    // filled cache.
    if (!m_calculating && m_calculatedRow != row) {
        // The cache is cleared first, so a calculated column that calculateFields() leaves unset
        // reads as invalid instead of keeping the previous row's value.
        std::fill(m_calculated.begin(), m_calculated.end(), QVariant());
        {
            // The rollback restores m_calculating even if calculateFields() throws.
            // m_calculatedRow is then not updated, so the next read tries again.
            const QScopedValueRollback calculating(m_calculating, true);
            calculateFields();
        }
        m_calculatedRow = row;
    }
    return m_calculated[column];
}

qint64 RowStore::jobKey(const QVariant& jobId)
{
    // A missing job_id maps to kNullJob, so rows without a job share one list, and a source row
    // with no job_id selects those rows.
    return jobId.isValid() ? qint64(jobId.toInt()) : kNullJob;
}

qint64 RowStore::sourceJobKey() const
{
    // With no source, or a source without a job_id column, the key is kNoJob, which matches no
    // row, so the filtered view is empty.
    if (!m_filterSource || m_filterSource->m_jobIdColumn < 0) {
        return kNoJob;
    }
    // The source's currentRow() is used, so a source that is still appending filters by the job_id
    // in its buffer.
    const int row = m_filterSource->currentRow();
    if (row == kNoRow) {
        return kNoJob;
    }
    return jobKey(m_filterSource->cell(row, m_filterSource->m_jobIdColumn));
}

void RowStore::selectVisibleRows()
{
    m_filterKey = sourceJobKey();
    const auto found = m_rowsByJob.find(m_filterKey);
    // A pointer to the index list is kept, not a copy. It is null when no row carries the key.
    m_visible = found != m_rowsByJob.end() ? &found->second : nullptr;
}
