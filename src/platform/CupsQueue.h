#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

// A CUPS print queue as the unattended loop needs it: whether it can take a job now, and a
// job handed over in a way that says whether CUPS accepted it and under which job id.
// Reaches the scheduler named by CUPS_SERVER or the system's default.
class CupsQueue final
{
public:
    struct State
    {
        bool installed = false;
        bool stopped = false;
        bool acceptingJobs = true;
        QString reasons; // printer-state-reasons, "none" when there are none
        // Why no job should be sent now, in the user's words; empty when the queue is ready.
        QString problem;
    };

    struct Submission
    {
        int jobId = 0; // non-zero once CUPS accepted the whole document
        QString error; // CUPS' reason when it did not
    };

    using Options = std::vector<std::pair<QByteArray, QByteArray>>;

    // One job as the scheduler reports it.
    struct Job
    {
        enum class Stage
        {
            Waiting,   // pending or held
            Printing,  // processing
            Stopped,   // processing stopped: it may go on, or never
            Cancelled, // ended at someone's request (or the printer's, for some drivers)
            Aborted,   // ended by the system: a failing filter or backend, a printer that
                       // cannot print it
            Completed,
        };
        int id = 0;
        QString queue;
        QString title; // job-name
        Stage stage = Stage::Waiting;
        QString reasons;      // job-state-reasons, comma-separated
        QString message;      // job-printer-state-message, often empty
        qint64 createdAt = 0; // time-at-creation, seconds since the epoch
        int documents = -1;   // number-of-documents: 0 while a job is still being sent; -1 unknown
        bool ended() const { return stage >= Stage::Cancelled; }
    };
    struct JobList
    {
        std::vector<Job> jobs;
        QString error; // why the scheduler could not be asked; empty on success
    };

    explicit CupsQueue(QString name) : m_name(std::move(name)) {}

    // Reads printer-state, printer-state-reasons and printer-is-accepting-jobs.
    State state() const;

    // Sends one PDF document as a job titled `title`; a job CUPS opened but could not finish
    // is cancelled again, so nothing half-sent prints.
    Submission submitPdf(const QString& title, const QByteArray& pdf, const Options& options) const;

    // The jobs of this user on the queue named `queue`, or on every queue when it is empty,
    // ended ones included as far as the scheduler keeps its history (one Get-Jobs request).
    static JobList jobs(const QString& queue);
    // Cancels a job that has not ended; false with CUPS' reason in *error when it could not.
    static bool cancelJob(int jobId, QString* error = nullptr);

    // The user's words for a queue state; empty when the queue is ready.
    static QString describeProblem(const QString& name, const State& state);

private:
    QString m_name;
};
