#pragma once

#include "service/Transport.h"

#include <QString>
#include <QTime>
#include <chrono>
#include <functional>

class JsonValue;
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

// postToService as the poll and the clearing send it: a system-mode failure goes to wpError, an
// application-mode failure runs the link status's failure steps; either way the reply is empty.
std::function<QString(const QString& path, const FormFields& fields)>
pollRequest(ServiceClient& client, LinkStatus& link);

// One poll cycle and the clearing of its jobs. Everything runs on the user-interface thread;
// errors (a malformed job, a template that cannot be fetched or laid out) leave the cycle as
// exceptions after the timer has been started again, and the jobs are not cleared.
class PrintQueuePoll final
{
public:
    struct Collaborators
    {
        // postToService with the error handler wpError: the reply text, empty after a failure.
        std::function<QString(const QString& path, const FormFields& fields)> postToService;
        // The link check.
        std::function<void()> updateDisplay;
        std::function<void()> refreshTemplateList;
        // Loads the jobs of the reply into the job tables, prints them and empties and closes
        // the tables, also when it throws. Empty in configuration mode, where there are no
        // tables: jobs found there are left in the queue for the tray instance.
        std::function<void(const JsonValue& reply)> printJobs;
        // Waits between clearing attempts while the user interface stays alive.
        std::function<void(std::chrono::milliseconds)> pause;
    };

    // Attempts of one clearing step while the service answers "{}".
    static constexpr int kMaxClearAttempts = 10;
    static constexpr std::chrono::milliseconds kClearRetryPause{1000};

    PrintQueuePoll(PollTimer& timer, PrintBusy& busy, Collaborators collaborators);

    // One cycle: pollPrintQueue.
    void pollPrintQueue();
    // Tells the service to remove the jobs of `jobList` ("12,15,") from the queue.
    void clearPrintQueue(const QString& jobList);

    // The default pause: an event loop that runs for the given time.
    static void processEventsFor(std::chrono::milliseconds duration);

private:
    PollTimer& m_timer;
    PrintBusy& m_busy;
    Collaborators m_with;
};
