#pragma once

#include "tickets/AddressTable.h"
#include "tickets/JobTable.h"
#include "tickets/SundryTable.h"
#include "tickets/TicketTable.h"

class ReportDataset;

// The four job tables of one poll cycle or test print, linked by job_id. They are closed and
// empty between uses; one use at a time creates, fills, prints and empties them.
class JobTables final
{
public:
    JobTables();
    JobTables(const JobTables&) = delete;
    JobTables& operator=(const JobTables&) = delete;

    // Creates and opens all four tables, empty, in the order cdsJob, cdsAddress, cdsTicket,
    // cdsSundry. Throws TicketsError while they are already in use.
    void create();
    // Drops every row and closes all four, in the same order.
    void emptyAndClose();
    bool isOpen() const { return cdsJob.isOpen(); }

    // Moves the tables to their first rows: cdsAddress, cdsTicket, cdsSundry, then cdsJob.
    void first();
    // Switches the job filters of cdsAddress, cdsTicket and cdsSundry, in that order, so that
    // with the filters on they yield only the rows of the current job of cdsJob.
    void setJobFilters(bool on);

    // The table templates see under this name ("address", "ticket", "sundry", matched without
    // regard to letter case), or nullptr.
    ReportDataset* dataset(const QString& name);

    JobTable cdsJob;
    AddressTable cdsAddress;
    TicketTable cdsTicket;
    SundryTable cdsSundry;
};

// Holds the job tables open for one use: creates them on construction and empties and closes
// them on destruction, also when an error ends the use early.
class JobTablesUse final
{
public:
    explicit JobTablesUse(JobTables& tables) : m_tables(tables) { m_tables.create(); }
    ~JobTablesUse() { m_tables.emptyAndClose(); }
    JobTablesUse(const JobTablesUse&) = delete;
    JobTablesUse& operator=(const JobTablesUse&) = delete;

private:
    JobTables& m_tables;
};
