/*
 * Lists and cancels CUPS jobs through CupsQueue, and finds the PDF that the "PDF file" printer
 * wrote for a job by scanning the Output folder's file names. The search matches each name against
 * the timestamp-reference-job pattern and keeps the newest timestamp that is not before `since`.
 */
#include "tickets/PrinterJobs.h"

#include "tickets/PrinterList.h"

#include <QDir>
#include <QRegularExpression>

CupsQueue::JobList printerJobs(const QString& queue)
{
    return CupsQueue::jobs(queue);
}

bool cancelPrinterJob(int cupsJobId, QString* error)
{
    return CupsQueue::cancelJob(cupsJobId, error);
}

QString findPdfOutput(const QString& jobId, const QDateTime& since)
{
    // "yyyy-MM-dd_HHmmss_<reference>_job<id>.pdf", "-2" … before ".pdf" when the name was taken.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d_\\d{6})_(?:.*_)?job([^_]+?)(?:-\\d+)?\\.pdf$"));
    // The name carries the job id as the PDF printer writes it: only these characters stay.
    QString written;
    // The id is rewritten the same way the name was: digits and '-' stay and every other character
    // becomes '_'. So id "12-3" is looked for as "12-3".
    for (const QChar c : jobId)
        written.append(c.isDigit() || c == u'-' ? c : QChar(u'_'));
    const QDir dir(outputFolder());
    QString newest;
    qint64 newestTime = 0;
    // Names are sorted, so when two names carry the same timestamp the one that sorts last is
    // kept.
    const QStringList names = dir.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch() || match.captured(2) != written)
            continue;
        const QDateTime when =
            QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd_HHmmss"));
        const qint64 seconds = when.toSecsSinceEpoch();
        // Times are compared in whole seconds. A timestamp that does not parse is skipped. Using
        // '<' rather than '<=' against newestTime lets a later name replace an earlier one with an
        // equal time.
        if (!when.isValid() || seconds < since.toSecsSinceEpoch() || seconds < newestTime)
            continue;
        newest = dir.filePath(name);
        newestTime = seconds;
    }
    return newest;
}
