#pragma once

#include "tickets/RowStore.h"

// cdsSundry, seen by templates as "sundry": one row per extra sold with a booking. Its job
// filter follows the current row of cdsAddress.
class SundryTable final : public RowStore
{
public:
    enum Column : int
    {
        sundry_id,
        job_id,
        transactionETicketRef,
        eventTitle,
        performanceDateTime,
        eventTitlePerformanceDateTime,
        sundryDescription,
    };

    SundryTable();

protected:
    // cdsSundryCalcFields
    void calculateFields() const override;
};
