#pragma once

#include "service/Transport.h"
#include "tickets/JobPrinter.h"

#include <QString>
#include <QStringList>
#include <QTime>
#include <chrono>
#include <functional>
#include <vector>

class JsonValue;
class LinkStatus;
class PrintBusy;
class PrintJournal;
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

// postToService as the poll and the clearing send it: a system-mode failure goes to
// LinkStatus::requestError, an application-mode failure runs the link status's failure steps;
// either way the reply is empty.
std::function<ServiceReply(const QString& path, const FormFields& fields)>
pollRequest(ServiceClient& client, LinkStatus& link);

// One poll cycle and the clearing of its jobs. Everything runs on the user-interface thread.
//
// Each booking prints once and is cleared once, whatever fails: a job the print journal holds
// as printed is not printed again but cleared; a job that cannot print (its template, the
// printer, the engine) is logged with its reason and left in the queue while the others print;
// only jobs that printed are cleared, and a clearing counts only when the service confirmed it.
class PrintQueuePoll final
{
public:
    using Printed = JobPrinter::Printed;

    struct Collaborators
    {
        // postToService with the error handler requestError.
        std::function<ServiceReply(const QString& path, const FormFields& fields)> postToService;
        // The link check.
        std::function<void()> updateDisplay;
        std::function<void()> refreshTemplateList;
        // Prints one job object of the reply (its position in the job array names it in
        // errors) and returns once the printer accepted it; throws with the reason when it did
        // not print. Empty in configuration mode, where there are no job tables: jobs found
        // there are left in the queue for the tray instance.
        std::function<Printed(const JsonValue& job, qsizetype position)> printJob;
        // Why the chosen printer cannot take jobs now; empty when it can.
        std::function<QString(const QString& printer)> printerProblem;
        // Shows a problem to whoever may be watching, without waiting for them.
        std::function<void(const QString& text)> notify;
        // Shows the printer's problem (empty: none) in the tray tip and the window.
        std::function<void(const QString& problem)> showPrinterState;
        // Waits between clearing attempts while the user interface stays alive.
        std::function<void(std::chrono::milliseconds)> pause;
    };

    // Attempts of one clearing step while the service answers "{}".
    static constexpr int kMaxClearAttempts = 10;
    static constexpr std::chrono::milliseconds kClearRetryPause{1000};

    // The print journal, opened when a cycle first needs it (the data folder exists by
    // then); throws when it cannot be opened. Empty only where nothing is printed
    // (configuration mode).
    using JournalAccess = std::function<PrintJournal&()>;

    PrintQueuePoll(PollTimer& timer, PrintBusy& busy, JournalAccess journal,
                   Collaborators collaborators);

    // One cycle: pollPrintQueue.
    void pollPrintQueue();
    // Tells the service to remove the jobs of `jobList` ("12,15,") from the queue. Returns
    // true when the service confirmed it: a whole 2xx reply other than "{}".
    bool clearPrintQueue(const QString& jobList);

    // The default pause: an event loop that runs for the given time.
    static void processEventsFor(std::chrono::milliseconds duration);

private:
    struct Job;
    std::vector<Job> readJobs(const JsonValue& reply);
    bool printerReady(const QString& printer);
    void printJobs(const std::vector<Job>& jobs, const QString& printerKey);
    // Clears every job the journal holds as printed and not yet confirmed cleared.
    void clearPrinted(const QString& printerKey);
    // Logs and shows a reason a job did not print, once while it lasts: a cause seen in the
    // previous cycle is not reported again.
    void reportCause(const QString& text);
    void beginCauses();
    void endCauses();

    PollTimer& m_timer;
    PrintBusy& m_busy;
    JournalAccess m_journal;
    Collaborators m_with;
    QStringList m_causesBefore;
    QStringList m_causesNow;
    QString m_printerProblem;
    bool m_printerProblemKnown = false;
};
