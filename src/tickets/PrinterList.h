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

// Prints the prepared report on `printer` and returns how the printer took it, for the print
// journal: the virtual printer writes a PDF into the Output folder and returns its path; a CUPS
// queue gets the pages as one PDF job titled `title` and the result names the job CUPS
// accepted ("CUPS job 17 on capture"). A report without pages prints nothing and says so.
// Throws TicketsError with the reason when the job was not printed: CUPS refused it, the print
// dialog was cancelled, the file could not be written. The CUPS job's id and queue go to
// *cupsJob.
// The CUPS job a print went to, when it went to CUPS.
struct CupsJobRef
{
    int id = 0;
    QString queue;
};
QString printPreparedReport(Report& report, const QString& printer, const QString& reference,
                            const QString& title = {}, CupsJobRef* cupsJob = nullptr);

// Why the chosen printer cannot take a job now (stopped, not accepting jobs, offline, out of
// paper, door open, not installed), empty when it can. The virtual "PDF file" printer always
// can.
QString printerProblem(const QString& printer);
