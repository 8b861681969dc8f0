#pragma once

#include <QString>

// The kinds of value a job table column holds.
enum class ColumnType
{
    Integer,    // 32-bit whole number or no value
    AutoNumber, // whole number the table assigns: 1, 2, 3 … per use
    Boolean,    // true or false; never set reads as false
    Text,       // text of at most `size` UTF-16 code units
    Picture     // an image
};

enum class ColumnKind
{
    Data,      // stored with the row
    Calculated // worked out from the row's data columns whenever the row is read
};

struct ColumnDef
{
    QString name;
    ColumnType type = ColumnType::Text;
    int size = 0; // text columns only
    ColumnKind kind = ColumnKind::Data;
};
