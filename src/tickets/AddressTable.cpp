/*
 * Describes the address rows to RowStore, under the names cdsAddress and address, and fills the
 * two calculated columns from the text columns they derive from, through DerivedFields.
 */
#include "tickets/AddressTable.h"

#include "tickets/DerivedFields.h"

namespace {

// Columns in the order RowStore receives them; only contactName and contactAdd are marked
// calculated, so every other column holds stored values.
std::vector<ColumnDef> addressColumns()
{
    using T = ColumnType;
    const ColumnKind calculated = ColumnKind::Calculated;
    return {
        {QStringLiteral("job_id"), T::Integer},
        {QStringLiteral("contactName"), T::Text, 82, calculated},
        {QStringLiteral("contactTitle"), T::Text, 10},
        {QStringLiteral("contactFirstname"), T::Text, 30},
        {QStringLiteral("contactSurname"), T::Text, 50},
        {QStringLiteral("contactAdd"), T::Text, 512, calculated},
        {QStringLiteral("contactAdd1"), T::Text, 100},
        {QStringLiteral("contactAdd2"), T::Text, 70},
        {QStringLiteral("contactAdd3"), T::Text, 50},
        {QStringLiteral("contactAdd4"), T::Text, 50},
        {QStringLiteral("contactPostcode"), T::Text, 10},
        {QStringLiteral("patron_id"), T::Integer},
        {QStringLiteral("receipt"), T::Text, 512},
    };
}

} // namespace

AddressTable::AddressTable()
    : RowStore(QStringLiteral("cdsAddress"), QStringLiteral("address"), addressColumns())
{}

// Recomputes both calculated columns from the row's current text: contactName from title, first
// name and surname, contactAdd from the four address lines and postcode.
void AddressTable::calculateFields() const
{
    setCalculated(contactName,
                  DerivedFields::contactName(textAt(contactTitle), textAt(contactFirstname),
                                             textAt(contactSurname)));
    setCalculated(contactAdd, DerivedFields::contactAdd(textAt(contactAdd1), textAt(contactAdd2),
                                                        textAt(contactAdd3), textAt(contactAdd4),
                                                        textAt(contactPostcode)));
}
