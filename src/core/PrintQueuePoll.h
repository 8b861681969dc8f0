#pragma once

#include "service/Transport.h"
#include "tickets/JobFollower.h"
#include "tickets/JobPrinter.h"
#include "tickets/PrintJournal.h"
#include "tickets/PrinterJobs.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class JsonValue;
class QObject;
class LinkStatus;
class PrintBusy;
class ServiceClient;
class QTimer;

// The poll timer as the cycle sees it: stopped while a cycle polls and prints, started again
// (a fresh interval) when the cycle ends.
class PollTimer
{
public:
    virtual ~PollTimer() = default;
    virtual void stop() = 0;
    virtual void start() = 0;
};

// tmrPoll itself.
class QTimerPollTimer final : public PollTimer
{
public:
    explicit QTimerPollTimer(QTimer& timer) : m_timer(timer) {}
    void stop() override;
    void start() override;

private:
    QTimer& m_timer;
};

// Whether a time of day lies in the daily polling window; both ends belong to it, and a window
// whose start is later than its end holds no time at all.
bool insidePollWindow(const QTime& time, const QTime& from, const QTime& to);

// A reply as the poll and the clearing see it.
struct ServiceReply
{
    QString text;           // empty after a failure
    bool delivered = false; // a whole reply with a 2xx status arrived
};

// How the poll and the clearing send a request: the reply comes to `done` later, on this
// thread, while the event loop goes on (at once with a transport that answers at once).
using PostToService = std::function<void(const QString& path, const FormFields& fields,
                                         std::function<void(const ServiceReply& reply)> done)>;

// postToService as the poll and the clearing send it, without waiting for the reply: a
// system-mode failure goes to LinkStatus::requestError, an application-mode failure runs the
// link status's failure steps; either way the reply is empty. A reply that arrives once
// `context` is gone is dropped.
PostToService pollRequest(ServiceClient& client, LinkStatus& link, QObject* context = nullptr);

// One poll cycle and the clearing of its jobs, and the following of printed jobs to their end
// at the printer. Everything runs on the thread of the event loop, which never waits for the
// service: a request goes out, and the cycle goes on when its reply arrives.
//
// Each booking prints once and is cleared once, whatever fails: a job is journalled before it
// goes to the printer and followed there until it completed or failed; only a completed job is
// cleared, and a clearing counts as confirmed only once a later poll no longer returns it. A job
// the journal holds as printed never prints again by itself, whatever the service replies; one
// that failed at the printer prints again, a bounded number of times. A job that cannot print
// (its template, the printer, the engine) is logged with its reason and left in the queue while
// the others print. When the journal cannot be written, nothing more prints until it can.
class PrintQueuePoll final
{
public:
    using Printed = JobPrinter::Printed;
    using BeforeSubmit = JobPrinter::BeforeSubmit;

    struct Collaborators
    {
        // postToService with the error handler requestError.
        PostToService postToService;
        // The link check and the template list, each running `done` once it ended, the event
        // loop going on meanwhile.
        std::function<void(std::function<void()> done)> updateDisplay;
        std::function<void(std::function<void()> done)> refreshTemplateList;
        // Prints one job object of the reply (its position in the job array names it in
        // errors) and returns once the printer accepted it; throws with the reason when it did
        // not print. Empty in configuration mode, where there are no job tables: jobs found
        // there are left in the queue for the tray instance.
        // `beforeSubmit` runs just before the job goes to the printer (the journal's intent).
        std::function<Printed(const JsonValue& job, qsizetype position,
                              const BeforeSubmit& beforeSubmit)>
            printJob;
        // Makes sure the template files are in place without waiting for the content host,
        // then runs `then`, in which the jobs print; when left empty, the jobs print at once.
        std::function<void(const QStringList& files, std::function<void()> then)> fetchTemplates;
        // Why the chosen printer cannot take jobs now; empty when it can.
        std::function<QString(const QString& printer)> printerProblem;
        // Shows a problem to whoever may be watching, without waiting for them.
        std::function<void(const QString& text)> notify;
        // The same for a job that failed at the printer (notify when left empty).
        std::function<void(const QString& text)> notifyFailedJob;
        // Shows the printer's problem (empty: none) in the tray tip and the window.
        std::function<void(const QString& problem)> showPrinterState;
        // Runs `then` after the pause between clearing attempts, the event loop going on
        // meanwhile (a single-shot timer when left empty).
        std::function<void(std::chrono::milliseconds, std::function<void()> then)> pause;
        // What CUPS says of its jobs (printerJobs), how a job is cancelled there
        // (cancelPrinterJob) and which PDF file "PDF file" wrote for a job (findPdfOutput);
        // those functions when left empty.
        std::function<CupsQueue::JobList(const QString& queue)> printerJobs;
        std::function<bool(int cupsJobId, QString* error)> cancelPrinterJob;
        std::function<QString(const QString& jobId, const QDateTime& since)> findPdfOutput;
    };

    // How often a job is sent to the printer before one that keeps failing there is left
    // queued at the service for a person to decide.
    static constexpr int kMaxPrintAttempts = PrintJournal::kMaxPrintAttempts;
    // How long a job may wait at the printer before its waiting is said: a ticket printer takes
    // seconds, so two minutes is a printer or queue that needs looking at.
    static constexpr std::chrono::seconds kWaitLimit{120};

    // Attempts of one clearing step while the service answers "{}".
    static constexpr int kMaxClearAttempts = 10;
    // The most jobs one clearing request names (some 1 KiB of form data).
    static constexpr int kMaxClearJobs = 100;
    static constexpr std::chrono::milliseconds kClearRetryPause{1000};
    // The pause between those attempts (kClearRetryPause unless set).
    void setClearRetryPause(std::chrono::milliseconds pause) { m_clearRetryPause = pause; }

    // The print journal, opened when a cycle first needs it (the data folder exists by
    // then); throws when it cannot be opened. Empty only where nothing is printed
    // (configuration mode).
    using JournalAccess = std::function<PrintJournal&()>;

    PrintQueuePoll(PollTimer& timer, PrintBusy& busy, JournalAccess journal,
                   Collaborators collaborators);
    ~PrintQueuePoll();
    PrintQueuePoll(const PrintQueuePoll&) = delete;
    PrintQueuePoll& operator=(const PrintQueuePoll&) = delete;

    // The end of a cycle: empty, or the error that ended it.
    using Done = std::function<void(const QString& error)>;
    // One cycle: pollPrintQueue. It returns when the poll request went out; `done` runs when
    // the cycle has ended, its clearing included. Without `done` an error that ends the cycle
    // is thrown (where the transport answers at once, as in tests).
    void pollPrintQueue(Done done = {});
    // Tells the service to remove the jobs of `jobList` ("12,15,") from the queue; `done`
    // learns whether a whole 2xx reply other than "{}" came back. That proves only that the
    // request arrived: the clearing is confirmed by a later poll that no longer returns the
    // jobs.
    void clearPrintQueue(const QString& jobList, std::function<void(bool delivered)> done = {});

    // Polls with a printer ID this computer was linked to before, only to learn which of the
    // jobs printed for it the service no longer holds: their clearing is confirmed as for the
    // current ID. Nothing of that ID is printed. `done` learns whether a real answer came.
    void confirmForPreviousPrinter(const QString& printerGUID, std::function<void(bool)> done);

    // Between cycles (a timer): asks CUPS what became of the jobs sent to it, settles the jobs
    // a crash left without a known outcome, and tries a journal that could not be written
    // again. Does nothing while a cycle runs, and nothing in configuration mode.
    void followPrintedJobs();
    // Whether jobs are waiting at the printer, or the journal waits to be written again: the
    // caller keeps calling followPrintedJobs until it is false.
    bool following() const { return m_following; }

private:
    struct Job;
    struct Cycle;
    // The start of a cycle up to its poll request; false when it ended before one went out.
    bool beginCycle(const std::shared_ptr<Cycle>& cycle);
    void pollReplied(const std::shared_ptr<Cycle>& cycle, const ServiceReply& reply);
    // Reads the reply and prints; then clears what printed and ends the cycle.
    void handleReply(const std::shared_ptr<Cycle>& cycle, const ServiceReply& reply);
    void endCycle(const std::shared_ptr<Cycle>& cycle, const QString& error);
    void clearAttempt(const FormFields& fields, int attempt,
                      const std::function<void(bool delivered)>& done);
    // A job the printer took while the journal could not say so: kept here, as printed, until
    // the journal can be written again.
    struct Unjournalled
    {
        QString printerKey;
        QString jobId;
        Printed printed;
    };
    std::vector<Job> readJobs(const JsonValue& reply);
    // The jobs of the reply that are to be printed now.
    std::vector<Job> jobsToPrint(const std::vector<Job>& jobs, const QString& printerKey);
    // Whether the chosen printer (empty: none chosen) can print now; its state is shown at each
    // change, and said once in a notice while `jobsWaiting`.
    bool printerReady(const QString& printer, bool jobsWaiting);
    void printJobs(const std::vector<Job>& jobs, const QString& printerKey);
    // Clears every job the journal holds as completed and not yet confirmed cleared, then
    // runs `then`.
    void clearPrinted(const QString& printerKey, std::function<void()> then);
    // A poll that answered with `queued` confirms the clearing of every requested job not
    // among them.
    void confirmClearing(const QString& printerKey, const QSet<QString>& queued);

    // Following jobs at the printer (PrintQueuePollFollow.cpp).
    void follow();
    bool recoverJournal(PrintJournal& journal);
    // The rows' outcomes come from the follower shared with reprints; these say them.
    JobFollower follower() const;
    void resolveIntents(PrintJournal& journal, const std::vector<PrintJournal::Entry>& intents);
    void followSubmitted(PrintJournal& journal, const std::vector<PrintJournal::Entry>& submitted);
    // A job failed at the printer: the log, and a notice while it prints again by itself.
    void reportFailure(const PrintJournal::Entry& entry, const QString& reason);
    void logUnresolved(const PrintJournal::Entry& entry, const QString& reason);
    // Why a job at the printer waits unseen (held, a queue that does not print, or longer than
    // kWaitLimit); empty when it moves on as it should.
    QString waitingProblem(const PrintJournal::Entry& entry, const CupsQueue::Job& job,
                           const QString& queueProblem) const;
    // Shows a job waiting unseen (empty: none does), said once when it begins and ends.
    void reportWaiting(const QString& problem);
    // What the state shows: the journal's fault, else the printer's, else a job waiting unseen.
    QString shownProblem() const;
    // "Booking A12BCD", or "Job 12" for a booking without a reference.
    static QString bookingName(const PrintJournal::Entry& entry);
    void updateFollowing();
    // The journal cannot be written: printing stops, said once.
    void enterJournalFault(const QString& text);
    // The text of the journal fault being handled (call inside a catch block).
    QString currentJournalFault() const;
    // CUPS cannot be asked about its jobs (empty: it can again), said once while it lasts.
    void reportFollowProblem(const QString& text);

    // Logs and shows a reason a job did not print, once while it lasts: a cause seen in the
    // previous cycle is not reported again.
    // `toHistory`: the notice leads to Print History, where a person settles the booking.
    void reportCause(const QString& text, bool toHistory = false);
    // What a booking that needs a person is said with: which booking, why, and what to do.
    static QString needsPersonText(const PrintJournal::Entry& entry);
    void beginCauses();
    void endCauses();

    PollTimer& m_timer;
    PrintBusy& m_busy;
    JournalAccess m_journal;
    Collaborators m_with;
    std::chrono::milliseconds m_clearRetryPause = kClearRetryPause;
    QStringList m_causesBefore;
    QStringList m_causesNow;
    QString m_printerProblem;
    bool m_printerProblemKnown = false;
    bool m_printerProblemSaid = false;
    QString m_waitProblem;
    bool m_inCycle = false;
    bool m_following = false;
    QString m_journalFault;
    QString m_followProblem;
    std::vector<Unjournalled> m_unjournalled;
    // Printed jobs the service returned again, logged once each.
    QSet<QString> m_returnedLogged;
    // False once this object is gone: a reply or a pause that ends later finds nothing to do.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
