#include "tickets/PrinterList.h"

#include "app/AppError.h"
#include "app/Clock.h"
#include "app/Settings.h"
#include "platform/CupsQueue.h"
#include "report/Report.h"
#include "tickets/TicketsError.h"

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>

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

QString printPreparedReport(Report& report, const QString& printer, const QString& reference,
                            const QString& title, CupsJobRef* cupsJob)
{
    // A job whose pages are all hidden has nothing to print; printing it would only fail and
    // keep the job in the queue for ever.
    if (report.preparedPages().empty())
        return QStringLiteral("nothing to print");
    if (printer == pdfFilePrinterName()) {
        const QString folder = outputFolder();
        if (!QDir().mkpath(folder))
            throw AppError(QStringLiteral("Unable to create the folder %1").arg(folder));
        const QString path = pdfOutputPath(folder, Clock::current().now(), reference);
        report.exportPdf(path);
        return path;
    }

    // The dialog a template may ask for can change the printer and the copies.
    QString queue = printer;
    int copies = std::max(1, report.printOptions().copies);
    if (report.printOptions().showDialog) {
        QPrinter dialogPrinter(QPrinterInfo::printerInfo(printer), QPrinter::HighResolution);
        if (!report.confirmPrintDialog(dialogPrinter))
            throw TicketsError(QStringLiteral("printing was cancelled in the print dialog"));
        queue = dialogPrinter.printerName();
        copies = std::max(1, dialogPrinter.copyCount());
    }

    // Spooled through CUPS itself rather than QPrinter, which cannot tell whether the queue
    // took the job: only a job CUPS accepted may be journalled as printed and cleared.
    const QByteArray pdf = report.printablePdf(copies);
    const QSizeF paper = report.firstPaperSize();
    const CupsQueue::Options options{{"media", QStringLiteral("Custom.%1x%2mm")
                                                   .arg(paper.width(), 0, 'g', 6)
                                                   .arg(paper.height(), 0, 'g', 6)
                                                   .toLatin1()}};
    const CupsQueue::Submission submission =
        CupsQueue(queue).submitPdf(title.isEmpty() ? report.templateName() : title, pdf, options);
    if (submission.jobId == 0)
        throw TicketsError(QStringLiteral("the printer %1 did not accept the job: %2")
                               .arg(queue, submission.error));
    if (cupsJob)
        *cupsJob = {submission.jobId, queue};
    return QStringLiteral("CUPS job %1 on %2").arg(submission.jobId).arg(queue);
}

QString printerProblem(const QString& printer)
{
    if (printer.isEmpty() || printer == pdfFilePrinterName())
        return {};
    return CupsQueue(printer).state().problem;
}
