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

    explicit CupsQueue(QString name) : m_name(std::move(name)) {}

    // Reads printer-state, printer-state-reasons and printer-is-accepting-jobs.
    State state() const;

    // Sends one PDF document as a job titled `title`; a job CUPS opened but could not finish
    // is cancelled again, so nothing half-sent prints.
    Submission submitPdf(const QString& title, const QByteArray& pdf, const Options& options) const;

    // The user's words for a queue state; empty when the queue is ready.
    static QString describeProblem(const QString& name, const State& state);

private:
    QString m_name;
};
