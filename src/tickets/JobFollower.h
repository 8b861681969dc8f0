#pragma once

#include "platform/CupsQueue.h"
#include "tickets/PrintJournal.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

// What became of the jobs sent to the printer: one follower for the loop's jobs and for
// reprints by hand, so that both recover from a crash and end at the printer by the same rules.
//
// After a crash, a row still at its intent is looked up in CUPS by its title: never sent (only
// where CUPS is known to keep ended jobs), sent (then followed), cut off while it was being sent
// (cancelled: it holds no document and would wait for one), or unknown (a person decides). A row
// at CUPS ends as completed, failed or unknown: CUPS forgot it unseen, or its queue was removed.
// The journal row gets the outcome; the caller says what it means, and to whom.
class JobFollower
{
public:
    struct Collaborators
    {
        // What CUPS lists for a queue (every queue for an empty name), how a job is cancelled
        // there, and which PDF file "PDF file" wrote for a job since a time; the functions of
        // PrinterJobs.h when left empty.
        std::function<CupsQueue::JobList(const QString& queue)> printerJobs;
        std::function<bool(int cupsJobId, QString* error)> cancelPrinterJob;
        std::function<QString(const QString& jobId, const QDateTime& since)> findPdfOutput;
    };

    // What the follower found for one row, and wrote to the journal.
    struct Event
    {
        enum class Kind
        {
            NeverSent,     // a crash's intent that did not reach the printer
            Reached,       // a crash's intent CUPS got: followed from now on
            CutOff,        // a crash's job that CUPS holds without its document: cancelled
            WrittenToFile, // a crash's intent whose PDF file was written: completed
            Waiting,       // at the printer, no outcome yet
            Completed,
            Failed,
            Unresolved, // whether it printed is unknown: a person decides
        };
        Kind kind = Kind::Waiting;
        PrintJournal::Entry row; // as it was before the event
        CupsQueue::Job job;      // the job CUPS listed, where it listed one
        QString detail;          // the failure or the unknown's reason, the PDF file written
    };
    struct Result
    {
        std::vector<Event> events;
        // Why CUPS could not be asked (the first such answer); those rows wait for the next look.
        QString problem;
        // Whether CUPS was asked and answered every time.
        bool answered = false;
    };

    explicit JobFollower(Collaborators collaborators = {});

    // Settles the rows a crash left at their intent (loop jobs or reprints).
    Result resolveIntents(PrintJournal& journal, const std::vector<PrintJournal::Entry>& rows);
    // Asks CUPS what became of the rows it took. A stopped loop job is cancelled and failed (it
    // could go on after its booking printed again); a stopped reprint waits for the printer, as
    // the person who asked for it expects.
    Result followSubmitted(PrintJournal& journal, const std::vector<PrintJournal::Entry>& rows);

private:
    Collaborators m_with;
};
