#include "tickets/PrinterList.h"

#include "app/AppError.h"
#include "app/Clock.h"
#include "app/Settings.h"
#include "report/Report.h"

#include <QDir>
#include <QFile>
#include <QPrinterInfo>

QStringList availablePrinters()
{
    QStringList printers = QPrinterInfo::availablePrinterNames();
    printers.removeAll(pdfFilePrinterName());
    printers.append(pdfFilePrinterName());
    return printers;
}

QString outputFolder()
{
    return dataFolder() + QStringLiteral("/Output");
}

QString pdfOutputPath(const QString& folder, const QDateTime& when, const QString& reference)
{
    QString safeReference;
    for (const QChar c : reference) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
        safeReference.append(plain ? c : QChar(u'_'));
    }
    QString stem = when.toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
    if (!safeReference.isEmpty())
        stem += u'_' + safeReference;

    const QDir dir(folder);
    QString path = dir.filePath(stem + QStringLiteral(".pdf"));
    for (int n = 2; QFile::exists(path); ++n)
        path = dir.filePath(stem + u'-' + QString::number(n) + QStringLiteral(".pdf"));
    return path;
}

QString printPreparedReport(Report& report, const QString& printer, const QString& reference)
{
    // A job whose pages are all hidden has nothing to print; printing it would only fail and
    // keep the job in the queue for ever.
    if (report.preparedPages().empty())
        return {};
    if (printer != pdfFilePrinterName()) {
        report.print();
        return {};
    }
    const QString folder = outputFolder();
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("Unable to create the folder %1").arg(folder));
    const QString path = pdfOutputPath(folder, Clock::current().now(), reference);
    report.exportPdf(path);
    return path;
}
