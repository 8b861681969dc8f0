/*
 * Links the four job tables into a chain of filters and applies each whole-set operation to every
 * table. cdsAddress follows cdsJob, and cdsTicket and cdsSundry follow cdsAddress, so moving
 * cdsJob to a job narrows the other three once their filters are on.
 */
#include "tickets/JobTables.h"

#include "tickets/TicketsError.h"

JobTables::JobTables()
{
    // The filter chain is set up once here; setJobFilters only switches it on or off.
    cdsAddress.setFilterSource(&cdsJob);
    cdsTicket.setFilterSource(&cdsAddress);
    cdsSundry.setFilterSource(&cdsAddress);
}

void JobTables::create()
{
    // isOpen looks only at cdsJob, which create opens first and emptyAndClose closes first.
    if (isOpen()) {
        throw TicketsError(
            QStringLiteral("The job tables are in use: a print run is already in progress."));
    }
    cdsJob.create();
    cdsAddress.create();
    cdsTicket.create();
    cdsSundry.create();
}

void JobTables::emptyAndClose()
{
    cdsJob.emptyAndClose();
    cdsAddress.emptyAndClose();
    cdsTicket.emptyAndClose();
    cdsSundry.emptyAndClose();
}

void JobTables::first()
{
    cdsAddress.first();
    cdsTicket.first();
    cdsSundry.first();
    cdsJob.first();
}

void JobTables::setJobFilters(bool on)
{
    cdsAddress.setFiltered(on);
    cdsTicket.setFiltered(on);
    cdsSundry.setFiltered(on);
}

ReportDataset* JobTables::dataset(const QString& name)
{
    // cdsJob is not searched, so templates cannot reach it. The casts give the initializer list a
    // single element type.
    for (RowStore* table : {static_cast<RowStore*>(&cdsAddress), static_cast<RowStore*>(&cdsTicket),
                            static_cast<RowStore*>(&cdsSundry)}) {
        if (table->datasetName().compare(name, Qt::CaseInsensitive) == 0) {
            return table;
        }
    }
    return nullptr;
}
