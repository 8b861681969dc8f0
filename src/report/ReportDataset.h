#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// A read-only table the report engine walks: the job tables implement it and are bound to a
// report under the names "address", "ticket" and "sundry". The rows seen are those of the
// table's current job filter.
class ReportDataset
{
public:
    virtual ~ReportDataset() = default;

    virtual QStringList fieldNames() const = 0;
    virtual void first() = 0;
    virtual void next() = 0;
    virtual bool eof() const = 0;
    virtual int recordCount() const = 0;
    // The current row's value of a field, matched without regard to letter case. Text is a
    // QString, whole numbers qint64, truth values bool, amounts double, dates QDateTime,
    // pictures QImage; an unset value or an unknown field is an invalid QVariant.
    virtual QVariant value(const QString& field) const = 0;
};
