/*
 * Implements the shared test helpers: an in-memory dataset whose cursor skips rows a filter
 * rejects, the fixture-path and one-page template builders, a log collector, and an external tool
 * runner. setFilter, first and next all end in skipFiltered, so value and eof see either a row the
 * filter accepts or the end. firstCalls counts every rewind.
 */
#include "ReportTestSupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>

MemoryDataset::MemoryDataset(QStringList fields, std::vector<QVariantList> rows)
    : m_fields(std::move(fields)), m_rows(std::move(rows))
{}

void MemoryDataset::setFilter(std::function<bool(const QVariantList&)> filter)
{
    m_filter = std::move(filter);
    // Rewinds to the first accepted row, so a new filter takes effect at once; this also counts in
    // firstCalls.
    first();
}

void MemoryDataset::skipFiltered()
{
    while (m_row < m_rows.size() && m_filter && !m_filter(m_rows[m_row]))
        ++m_row;
}

void MemoryDataset::first()
{
    ++firstCalls;
    m_row = 0;
    skipFiltered();
}

void MemoryDataset::next()
{
    // Keeps the cursor from passing the end when next() is called at eof.
    if (m_row < m_rows.size())
        ++m_row;
    skipFiltered();
}

bool MemoryDataset::eof() const
{
    return m_row >= m_rows.size();
}

// Counts accepted rows without moving the cursor: 5 rows with 2 rejected give 3.
int MemoryDataset::recordCount() const
{
    int count = 0;
    for (const QVariantList& row : m_rows)
        if (!m_filter || m_filter(row))
            ++count;
    return count;
}

QVariant MemoryDataset::value(const QString& field) const
{
    if (eof())
        return {};
    // Matches field names without regard to case. A row shorter than the field list yields an
    // invalid QVariant through QList::value.
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].compare(field, Qt::CaseInsensitive) == 0)
            return m_rows[m_row].value(i);
    return {};
}

QString fixturePath(const QString& name)
{
    return QStringLiteral(PRINTSERVER_FIXTURES "/report/") + name;
}

QByteArray pageTemplate(const QString& bands, const QString& pageAttributes)
{
    // The two-string arg fills %1 and %2 in one pass, so markers inside the bands text are left
    // alone.
    const QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n"
                       "<TfrxReport Version=\"6.4.1\" PrintOptions.ShowDialog=\"False\">\n"
                       "  <TfrxDataPage Name=\"Data\" Height=\"1000\" Left=\"0\" Top=\"0\" "
                       "Width=\"1000\"/>\n"
                       "  <TfrxReportPage Name=\"Page1\" PaperWidth=\"100\" PaperHeight=\"100\" "
                       "PaperSize=\"256\" LeftMargin=\"0\" RightMargin=\"0\" TopMargin=\"0\" "
                       "BottomMargin=\"0\" %1>\n%2\n  </TfrxReportPage>\n</TfrxReport>\n")
            .arg(pageAttributes, bands);
    return text.toUtf8();
}

void LogCapture::attach(Report& report)
{
    // The sink holds this, so the LogCapture must outlive the report's logging.
    report.setLogSink([this](const QString& line) { lines << line; });
}

int LogCapture::count(const QString& fragment) const
{
    int n = 0;
    for (const QString& line : lines)
        if (line.contains(fragment))
            ++n;
    return n;
}

QString runTool(const QString& program, const QStringList& arguments, bool* ok)
{
    QProcess process;
    process.start(program, arguments);
    // Returns false after 60 s or when the program cannot start. Either way ok is false and the
    // output empty.
    const bool finished = process.waitForFinished(60000);
    const bool success =
        finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ok)
        *ok = success;
    return success ? QString::fromUtf8(process.readAllStandardOutput()) : QString();
}
