#pragma once

#include "platform/CupsQueue.h"
#include "tickets/JobFollower.h"
#include "tickets/JobPrinter.h"
#include "tickets/PrintJournal.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class JsonValue;
class QTimer;

// Printing a booking again by hand, from the job's object of the poll reply that the journal
// kept: the same template, printer and paper as the loop, recorded in the journal's reprint
// rows and followed at the printer until it is known how it went. A reprint never touches what
// the loop holds of the job: it is not cleared at the service, and when it fails at the printer
// it is said, never printed again by itself.
class Reprint final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Reprint)

public:
    struct Collaborators
    {
        // Prints one job object through the loop's printer and job tables, titled as a reprint
        // or, for a booking the loop had not printed, as the job itself; `beforeSubmit`
        // records the intent.
        std::function<JobPrinter::Printed(const JsonValue& job,
                                          const JobPrinter::BeforeSubmit& beforeSubmit,
                                          JobPrinter::Use use)>
            printJob;
        // Whether the job tables are in use (a poll cycle or a test ticket).
        std::function<bool()> busy;
        // Shows a reprint that failed at the printer to whoever may be watching.
        std::function<void(const QString& text)> notify;
        // What CUPS says of its jobs, how one is cancelled there, and which PDF file a job
        // wrote; the functions of PrinterJobs.h when left empty.
        std::function<CupsQueue::JobList(const QString& queue)> printerJobs;
        std::function<bool(int cupsJobId, QString* error)> cancelPrinterJob;
        std::function<QString(const QString& jobId, const QDateTime& since)> findPdfOutput;
        // Fetches the template files a print needs without waiting for the content host, then
        // runs `then`, whose print meets a fetch's error. Without it the print fetches what it
        // misses itself.
        std::function<void(const QStringList& files, std::function<void()> then)> fetchTemplates;
        // A booking the loop had not printed went to the printer on the loop's own row: the
        // loop follows it from now on (and clears it once it completed).
        std::function<void()> followLoopJobs;
    };

    enum class Result
    {
        Printed, // the printer took it
        Busy,    // the job tables are in use; try again in a moment
        Refused, // not printed; the text says why
    };
    struct Outcome
    {
        Result result = Result::Refused;
        QString text;
    };

    using JournalAccess = std::function<PrintJournal&()>;

    Reprint(JournalAccess journal, Collaborators collaborators, QObject* parent = nullptr);
    ~Reprint() override;

    // Prints the newest job whose booking reference or job id is `key` once more, its template
    // fetched first; `done` gets the outcome, at once when the booking cannot be printed.
    using Done = std::function<void(const Outcome&)>;
    void reprint(const QString& key, Done done);

    // Why the job in `entry` cannot be printed again (empty: it can).
    static QString unavailableReason(const PrintJournal::Entry& entry);

    // A person says the ticket of a booking that needs a person (or failed at the printer) came
    // out: it counts as printed and is cleared at the service at the next poll.
    Outcome markPrinted(const QString& key);

    // Asks CUPS what became of the reprints sent to it, and settles the reprints a crash left
    // without an outcome, by the loop's own rules (JobFollower). Runs on its own timer while
    // any are waiting.
    void follow();
    static constexpr int kFollowInterval = 2000; // ms

    // Removes the jobs' ticket data older than the settings keep it. Runs at start and hourly:
    // a box office that prints nothing for days must not keep its customers' data longer.
    void pruneJobData();
    static constexpr int kPruneInterval = 3600 * 1000; // ms

private:
    Outcome printKept(const PrintJournal::Entry& entry, const JsonValue& job, const QString& name,
                      const QString& printer);
    // "Print again" of a booking the loop had not printed: on the loop's own row, so that the
    // loop stops trying it, follows it and clears it once it completed.
    Outcome printForLoop(const PrintJournal::Entry& entry, const JsonValue& job,
                         const QString& name, const QString& printer);
    void followSoon();
    // Says what the follower found that a person should know.
    void report(const JobFollower::Result& result);
    void reportFailure(const PrintJournal::Entry& row, const QString& reason);

    JournalAccess m_journal;
    Collaborators m_with;
    QTimer* m_followTimer;
    QTimer* m_pruneTimer;
    bool m_printing = false;
};
