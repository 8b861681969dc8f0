#pragma once

#include <QByteArray>
#include <QSizeF>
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
        // Why a job that did not complete ended, in CUPS' own words: "CUPS job 17 on capture
        // was aborted: <reasons>; <message>" (the queue given, as a job list may lack it).
        QString failureReason(const QString& onQueue) const;
    };
    // "CUPS job 17 on capture": how the journal and the log name a job at the printer.
    static QString spooledAs(int cupsJob, const QString& queue);
    struct JobList
    {
        std::vector<Job> jobs;
        QString error; // why the scheduler could not be asked; empty on success
        // The scheduler does not know the queue asked about (deleted, or deleted and added
        // again): what it held is gone with it, whatever became of it.
        bool queueMissing = false;
        // The job with that id; null when the scheduler does not list it (never sent, or
        // dropped from its history).
        const Job* find(int id) const
        {
            for (const Job& job : jobs)
                if (job.id == id)
                    return &job;
            return nullptr;
        }
        // The newest job of that title made at or after `since` (seconds since the epoch); an
        // earlier one of the same title is an earlier attempt. Null when there is none.
        const Job* newestTitled(const QString& title, qint64 since) const
        {
            const Job* found = nullptr;
            for (const Job& job : jobs)
                if (job.title == title && job.createdAt >= since && (!found || job.id > found->id))
                    found = &job;
            return found;
        }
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

    // A paper size the queue lists, in hundredths of a millimetre as CUPS gives them.
    struct Media
    {
        QByteArray keyword; // the `media` value the queue takes for it: "na_index-4x6_4x6in"
        int width = 0;      // as listed (portrait: width is the shorter side)
        int length = 0;
        int margin = 0;     // the widest unprintable margin the printer reports for it
        bool ready = false; // loaded in the printer now
    };
    // What the queue offers for a page: its listed media, and the keyword of a custom size of
    // the page when the queue takes one (driver queues with custom page sizes).
    struct MediaOffer
    {
        std::vector<Media> media;
        QByteArray customKeyword;
    };
    // Reads the queue's supported and ready media (cupsCopyDestInfo). Empty when the queue
    // lists none (a raw queue) or cannot be asked.
    MediaOffer mediaOffer(const QSizeF& pageMm) const;

    // The paper a job goes on.
    struct MediaChoice
    {
        enum class Fit
        {
            Unlisted, // the queue lists no media: nothing is asked, pages keep their own size
            Exact,    // a listed size within kMediaToleranceMm of the page
            Custom,   // the page's own size, as a custom size the queue takes
            Larger,   // the smallest listed size that holds the page; the page is scaled to fit
            Smaller,  // no listed size holds the page; the page is scaled down to fit
        };
        Fit fit = Fit::Unlisted;
        QByteArray keyword; // the `media` option to send; empty: none
        QSizeF paperMm;     // the paper as listed (portrait); empty when Unlisted
        double marginMm = 0;
        QSizeF pageMm; // the template's page, as oriented
        bool scaled() const { return fit == Fit::Larger || fit == Fit::Smaller; }
        // The factor the page is drawn at on the paper (1 unless scaled): the page, turned as
        // it is, fitted into the paper's printable area.
        double scale() const;
        // "na_index-4x6_4x6in (101.6 x 152.4 mm) for the template's 62 x 106 mm page, scaled
        // to fit"; empty when Unlisted.
        QString describe() const;
    };
    static constexpr double kMediaToleranceMm = 1.0;
    // Picks the paper for a page of `pageMm` among what the queue offers: a listed size that
    // matches, else the page's custom size where the queue takes one, else the smallest listed
    // size that holds it, else the one that shrinks it least. Loaded media come first among
    // sizes that serve equally.
    static MediaChoice chooseMedia(const QSizeF& pageMm, const MediaOffer& offer);
    MediaChoice mediaFor(const QSizeF& pageMm) const
    {
        return chooseMedia(pageMm, mediaOffer(pageMm));
    }

private:
    QString m_name;
};
