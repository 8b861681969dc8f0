/*
 * Defines the cdsSundry table: its column list is handed to RowStore, and its single calculated
 * column is derived from two data columns whenever a row is read.
 */
#include "tickets/SundryTable.h"

#include "tickets/DerivedFields.h"

namespace {

// The order must match SundryTable::Column, because the subclass addresses columns by those enum
// values. The sizes are the cut lengths RowStore applies.
std::vector<ColumnDef> sundryColumns()
{
    using T = ColumnType;
    return {
        {QStringLiteral("sundry_id"), T::Integer},
        {QStringLiteral("job_id"), T::Integer},
        {QStringLiteral("transactionETicketRef"), T::Text, 10},
        {QStringLiteral("eventTitle"), T::Text, 200},
        {QStringLiteral("performanceDateTime"), T::Text, 100},
        {QStringLiteral("eventTitlePerformanceDateTime"), T::Text, 300, ColumnKind::Calculated},
        {QStringLiteral("sundryDescription"), T::Text, 1000},
    };
}

} // namespace

SundryTable::SundryTable()
    : RowStore(QStringLiteral("cdsSundry"), QStringLiteral("sundry"), sundryColumns())
{}

void SundryTable::calculateFields() const
{
    // Both data columns are read as text, and the combined result is stored cut to the column's
    // 300 characters.
    setCalculated(eventTitlePerformanceDateTime,
                  DerivedFields::eventTitlePerformanceDateTime(textAt(eventTitle),
                                                               textAt(performanceDateTime)));
}
