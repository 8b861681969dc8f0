#pragma once

#include "tickets/PrinterList.h"

#include <QString>
#include <functional>
#include <utility>

class JobTables;
class JsonValue;
class Report;

// Prints the jobs of the job tables through their ticket templates on the chosen printer.
// The template fetch is handed in (downloadTemplates), so the tickets never call the service.
class JobPrinter final
{
public:
    // Makes sure a template file is in the Templates folder, fetching it when missing; throws
    // when the fetch fails in a way the caller must hear about.
    using FetchTemplate = std::function<void(const QString& fileName)>;

    JobPrinter(Report& report, FetchTemplate fetchTemplate);

    // The print step of a poll cycle: every job of the filled tables, in order, each through
    // the template its job row names. Throws AppError when a job's template file is missing
    // after the fetch (no later job is printed), and the engine's ReportError when a template
    // cannot be loaded, laid out or printed.
    void printJobs(JobTables& tables);

    // Creates the tables, loads the jobs of a poll reply into them, prints them and empties and
    // closes the tables, also when an error ends the run.
    void printReply(JobTables& tables, const JsonValue& reply);

    // How the printer took one job, for the print journal: its booking reference, and in
    // `job` where it went (the CUPS queue and job id to follow, the PDF file, the paper).
    struct Printed
    {
        QString bookingReference;
        QString spooledAs;
        int cupsJobId = 0; // the CUPS job to follow to its end; 0 when printing ended here
        QString queue;     // the CUPS queue that took it
        PrintedJob job;    // where it went and on which paper
    };
    // Runs just before a prepared job goes to the printer, with the job id, booking reference
    // and CUPS job title: the print journal writes its intent row there. When it throws, the
    // job is not sent.
    using BeforeSubmit =
        std::function<void(const QString& jobId, const QString& reference, const QString& title)>;
    // The unattended loop's print step for one job object of a poll reply (its `position` in
    // the job array names it in errors): creates the tables, loads the job, prints it and
    // empties and closes the tables. Returns only once the printer has accepted the job;
    // throws with the reason when it did not print (a malformed job, a missing template, a
    // template the engine cannot use, a refusing printer, a cancelled dialog).
    // A reprint by hand goes the same way under a title (and "PDF file" name) of its own, so
    // that following the job itself never takes the reprint for it.
    enum class Use
    {
        Queued,
        Reprint
    };
    Printed printReplyJob(JobTables& tables, const JsonValue& job, qsizetype position,
                          const BeforeSubmit& beforeSubmit = {}, Use use = Use::Queued);

    Report& report() { return m_report; }
    const FetchTemplate& fetchTemplate() const { return m_fetchTemplate; }

    // Takes over a job's prepared report instead of the printer: the command-line renderer
    // keeps the pages the program would print.
    using PrintPrepared = std::function<void(Report& report, const QString& reference)>;
    void setPrintPrepared(PrintPrepared printPrepared)
    {
        m_printPrepared = std::move(printPrepared);
    }
    // Prints the report prepared for the current job on `printer`, or hands it to the hook.
    // Returns how the printer took it (see printPreparedReport); `title` names the CUPS job.
    PrintedJob printPrepared(const QString& printer, const QString& reference,
                             const QString& title = {});

    // The path of a template file in the Templates folder. Throws AppError for a name that is
    // not a plain file name, so a name from the service never reaches outside that folder.
    static QString templatePath(const QString& fileName);
    // Binds the three tables templates see to the report.
    static void bindDatasets(Report& report, JobTables& tables);

private:
    Printed printCurrentJob(JobTables& tables, const BeforeSubmit& beforeSubmit = {},
                            Use use = Use::Queued);

    Report& m_report;
    FetchTemplate m_fetchTemplate;
    PrintPrepared m_printPrepared;
};

// The booking reference of a job: its first ticket's e-ticket reference up to its first "/",
// empty without tickets.
QString bookingReference(const QString& firstTicketReference);

// The barcode zoom the codes rule sets for a first ticket reference; 0 leaves the template's.
double barcodeZoomFor(const QString& firstTicketReference);
