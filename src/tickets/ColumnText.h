#pragma once

#include <QString>
#include <optional>

// The value rules of the job table columns.
namespace ColumnText {

// The text as a text column of `size` holds it: its first `size` UTF-16 code units, one fewer
// when the cut would split a surrogate pair.
QString cut(const QString& text, qsizetype size);

// Reads an integer column's text: optionally signed decimal digits within 32 bits. The empty
// text gives no value. Returns false for any other text.
bool readWholeNumber(const QString& text, std::optional<qint32>& value);

} // namespace ColumnText
