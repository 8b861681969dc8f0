#include "tickets/PrinterList.h"

#include "app/AppError.h"
#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/PrivateFiles.h"
#include "app/Settings.h"
#include "platform/CupsQueue.h"
#include "report/Report.h"
#include "tickets/TicketsError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>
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

namespace {

// The name with "-2", "-3" … before its extension.
QString numberedName(const QString& path, int n)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    return info.dir().filePath(info.completeBaseName() + u'-' + QString::number(n) + suffix);
}

} // namespace

QString writeNewFile(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    // A hidden name without the final extension: a file cut short never looks like a ticket.
    const QString part = target.dir().filePath(u'.' + target.fileName() + QStringLiteral(".part"));
    const auto fail = [&](const QString& reason) {
        QFile::remove(part);
        throw TicketsError(QStringLiteral("%1 could not be written (%2)").arg(path, reason));
    };
    {
        // QSaveFile syncs the file to disk and renames it into place only when every byte was
        // written, so a full disk or a failing write ends here with nothing left behind.
        QSaveFile file(part);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly))
            fail(file.errorString());
        // A ticket holds a customer's name and address and a barcode that lets its holder in.
        // A disk that keeps no permissions refuses this, and then has none to give away.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (file.write(bytes) != bytes.size()) {
            const QString reason = file.errorString();
            file.cancelWriting();
            fail(reason);
        }
        if (!file.commit())
            fail(file.errorString());
    }
    // Renaming never replaces a file of that name: another job's file keeps its name.
    QString name = path;
    for (int n = 2; !QFile::rename(part, name); ++n) {
        if (!QFile::exists(part))
            fail(QStringLiteral("the written file went missing"));
        if (!QFile::exists(name) || n > 1000)
            fail(QStringLiteral("it could not be renamed from %1").arg(part));
        name = numberedName(path, n);
    }
    return name;
}

PrintedJob printPreparedReport(Report& report, const QString& printer, const QString& reference,
                               const QString& title)
{
    PrintedJob printed;
    // A job whose pages are all hidden has nothing to print; printing it would only fail and
    // keep the job in the queue for ever.
    if (report.preparedPages().empty()) {
        printed.spooledAs = QStringLiteral("nothing to print");
        return printed;
    }
    if (printer == pdfFilePrinterName()) {
        const QString folder = outputFolder();
        if (!makePrivateFolder(folder))
            throw AppError(QStringLiteral("Unable to create the folder %1").arg(folder));
        // Printed means the whole file is on disk under its final name; until then nothing is.
        printed.file = writeNewFile(pdfOutputPath(folder, Clock::current().now(), reference),
                                    report.printablePdf(1));
        printed.spooledAs = printed.file;
        printed.printer = printer;
        return printed;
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

    // Only paper the queue lists is asked for: a driverless printer cancels a job that asks
    // for a size it does not have. A queue that lists none (a raw queue) is asked for none and
    // gets the pages at their own size.
    const CupsQueue cups(queue);
    const CupsQueue::MediaChoice media = cups.mediaFor(report.firstPaperSize());
    CupsQueue::Options options;
    Report::Paper paper;
    if (!media.keyword.isEmpty()) {
        options.emplace_back("media", media.keyword);
        // On a listed size the pages are drawn on that paper, so no filter rescales them.
        if (media.fit != CupsQueue::MediaChoice::Fit::Custom)
            paper = {media.paperMm, media.marginMm, media.scaled()};
    }
    printed.media = media.describe();
    printed.mediaMismatch = media.scaled();
    if (!printed.media.isEmpty())
        writeDebugLog(
            QStringLiteral("Ticket printer %1: printing on media %2").arg(queue, printed.media));

    // Spooled through CUPS itself rather than QPrinter, which cannot tell whether the queue
    // took the job: only a job CUPS accepted may be journalled as printed and cleared.
    const QByteArray pdf = report.printablePdf(copies, paper);
    const CupsQueue::Submission submission =
        cups.submitPdf(title.isEmpty() ? report.templateName() : title, pdf, options);
    if (submission.jobId == 0)
        throw TicketsError(QStringLiteral("the printer %1 did not accept the job: %2")
                               .arg(queue, submission.error));
    printed.printer = queue;
    printed.cupsJobId = submission.jobId;
    printed.spooledAs = CupsQueue::spooledAs(submission.jobId, queue);
    return printed;
}

QString printerProblem(const QString& printer)
{
    if (printer.isEmpty() || printer == pdfFilePrinterName())
        return {};
    return CupsQueue(printer).state().problem;
}
