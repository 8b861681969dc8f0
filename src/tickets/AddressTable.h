#pragma once

#include "tickets/RowStore.h"

// cdsAddress, seen by templates as "address": one row per print job with the lead booker's
// name and address and the receipt text. Its job filter follows the current row of cdsJob.
class AddressTable final : public RowStore
{
public:
    enum Column : int
    {
        job_id,
        contactName,
        contactTitle,
        contactFirstname,
        contactSurname,
        contactAdd,
        contactAdd1,
        contactAdd2,
        contactAdd3,
        contactAdd4,
        contactPostcode,
        patron_id,
        receipt,
    };

    AddressTable();

protected:
    // cdsAddressCalcFields
    void calculateFields() const override;
};
