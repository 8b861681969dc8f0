/*
 * Defines the cdsJob table: its store name and the six columns each print-job row holds, listed in
 * the same order as JobTable::Column.
 */
#include "tickets/JobTable.h"

namespace {

std::vector<ColumnDef> jobColumns()
{
    using T = ColumnType;
    return {
        {QStringLiteral("job_id"), T::Integer},
        {QStringLiteral("ticketTemplate"), T::Text, 200},
        {QStringLiteral("includeAddress"), T::Boolean},
        {QStringLiteral("includeReceipt"), T::Boolean},
        {QStringLiteral("promoterDoBarcode2D"), T::Boolean},
        {QStringLiteral("promoterDoBarcode"), T::Boolean},
    };
}

} // namespace

JobTable::JobTable() : RowStore(QStringLiteral("cdsJob"), QString(), jobColumns()) {}
