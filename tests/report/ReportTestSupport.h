#pragma once

#include "report/Report.h"
#include "report/ReportDataset.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

// A table in memory for the engine to walk, with an optional row filter, as the job tables
// offer one.
class MemoryDataset final : public ReportDataset
{
public:
    MemoryDataset(QStringList fields, std::vector<QVariantList> rows);

    void setFilter(std::function<bool(const QVariantList&)> filter);

    QStringList fieldNames() const override { return m_fields; }
    void first() override;
    void next() override;
    bool eof() const override;
    int recordCount() const override;
    QVariant value(const QString& field) const override;

    int firstCalls = 0;

private:
    void skipFiltered();

    QStringList m_fields;
    std::vector<QVariantList> m_rows;
    std::function<bool(const QVariantList&)> m_filter;
    std::size_t m_row = 0;
};

// Reads a fixture of tests/fixtures/report.
QString fixturePath(const QString& name);

// A template of one 100 x 100 mm page (no margins) holding `bands`, as the designer writes it.
QByteArray pageTemplate(const QString& bands, const QString& pageAttributes = QString());

// Log lines a report sends to its sink.
struct LogCapture
{
    QStringList lines;
    void attach(Report& report);
    int count(const QString& fragment) const;
};

// Runs a command and returns its standard output; empty with `ok` false when it fails.
QString runTool(const QString& program, const QStringList& arguments, bool* ok = nullptr);
