#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class Report;

// The virtual printer that saves each printed job as a PDF in the data folder's Output folder,
// so the program can be tried without a ticket printer.
inline QString pdfFilePrinterName()
{
    return QStringLiteral("PDF file");
}

// The printers the user can choose: the system's printers in their own order, then "PDF file".
QStringList availablePrinters();

// The data folder's Output folder.
QString outputFolder();

// A new file name in `folder` for a job printed at `when`: "yyyy-MM-dd_HHmmss_<reference>.pdf",
// with "-2", "-3" … before ".pdf" when that name is taken. Characters of the reference other
// than letters, digits, "-" and "_" become "_" (the reference comes from the service and must
// not steer the path); an empty reference is left out.
QString pdfOutputPath(const QString& folder, const QDateTime& when, const QString& reference);

// How a printer took a job, for the print journal and the user.
struct PrintedJob
{
    // In words, for the journal: "CUPS job 17 on capture", the PDF file's path, or "nothing to
    // print".
    QString spooledAs;
    // Where it went: the CUPS queue (a template's print dialog may have changed it) or
    // "PDF file"; empty when there was nothing to print.
    QString printer;
    // The job CUPS accepted (follow it with CupsQueue::jobs(printer)); 0 when it did not go
    // to CUPS.
    int cupsJobId = 0;
    // The PDF file printer's file, whole and closed; empty otherwise.
    QString file;
    // The paper chosen among what the queue offers, in words ("na_index-4x6_4x6in (101.6 x
    // 152.4 mm) for the template's 62 x 106 mm page, scaled to fit (144 %)"); empty where the
    // queue lists no media and the pages went at their own size.
    QString media;
    // The template's page is not a size the printer offers, so it was scaled.
    bool mediaMismatch = false;
};

// Prints the prepared report on `printer` and returns how the printer took it: the virtual
// printer writes a PDF into the Output folder (under a temporary name, renamed only once whole
// and closed); a CUPS queue gets the pages as one PDF job titled `title`, on the paper the queue
// offers that suits the template's page best (CupsQueue::chooseMedia), scaled to fit when that
// is not the page's size. A report without pages prints nothing and says so. Throws
// TicketsError with the reason when the job was not printed: CUPS refused it, the print dialog
// was cancelled, the file could not be written whole.
PrintedJob printPreparedReport(Report& report, const QString& printer, const QString& reference,
                               const QString& title = {});

// Writes `bytes` as the new file `path` of its folder: under a temporary name, flushed to disk,
// then renamed to `path` without replacing a file of that name (the next free name "-2", "-3" …
// is taken instead). Returns the path written; throws TicketsError naming the file and the
// reason when it could not be written whole, leaving nothing behind.
QString writeNewFile(const QString& path, const QByteArray& bytes);

// Why the chosen printer cannot take a job now (stopped, not accepting jobs, offline, out of
// paper, door open, not installed), empty when it can. The virtual "PDF file" printer always
// can.
QString printerProblem(const QString& printer);
