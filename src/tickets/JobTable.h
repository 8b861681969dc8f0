#pragma once

#include "tickets/RowStore.h"

// cdsJob: one row per print job, with the choices the job was sent with. Templates never see
// it; the other three tables follow its current row through their job filters.
class JobTable final : public RowStore
{
public:
    enum Column : int
    {
        job_id,
        ticketTemplate,
        includeAddress,
        includeReceipt,
        promoterDoBarcode2D,
        promoterDoBarcode,
    };

    JobTable();

protected:
    void calculateFields() const override {}
};
