#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>
#include <vector>

// The durable record of what went to the printer, what became of it there and what the
// service no longer holds, so that no fault (a lost or ignored clearing, a crash, a power cut)
// prints a booking twice or clears one unprinted. One row per job per printer ID, in an SQLite
// file in the data folder, each change committed before the program goes on.
//
// A job's row goes through these states:
//   Intent     written before the job goes to the printer: after a crash, its title (or its
//              PDF file) tells whether the printer got it;
//   Submitted  CUPS accepted it, under the job id kept in the row;
//   Completed  the printer finished it (for "PDF file": the file is written); only now is it
//              cleared at the service;
//   Failed     CUPS cancelled, aborted or stopped it; it prints again, a bounded number of
//              times, then it needs a person;
//   Unresolved CUPS no longer lists it (or its queue is gone) and the program never saw it
//              end, or a crash cut it off where CUPS keeps no history to tell: whether it
//              printed is unknown, so it is neither cleared nor sent again by itself; it needs a
//              person, who prints it again or marks it printed.
// A clearing counts as confirmed only once a later poll no longer returns the job.
//
// Printer IDs authorise access to an account's queue, so rows carry a digest of the ID, never
// the ID itself.
//
// Each row also keeps the job's object of the poll reply, so that a booking can be printed
// again by hand. It holds customers' names and addresses: it goes after keepJobDataDays (the
// row stays), and what is deleted is overwritten in the file (secure_delete, and the
// write-ahead log emptied after a prune). Reprints by hand have rows of their own, which the
// loop never reads: a reprint is never taken for the job itself, never cleared and never
// printed again by itself.
class PrintJournal final
{
public:
    enum class JobState
    {
        Unknown, // never sent here, or cleared long enough ago to be pruned
        Intent,
        Submitted,
        Completed,
        Failed,
        Unresolved,
    };

    // How often a job is sent to the printer before one that keeps failing there is left
    // queued at the service for a person to decide.
    static constexpr int kMaxPrintAttempts = 3;

    // One row the program printed: a job of the loop (table printed, keyed by printer key and
    // job id) or a reprint by hand (table reprints, keyed by its id). Both are followed at the
    // printer alike; the record… functions that take a row write to its own table.
    struct Entry
    {
        enum class Kind
        {
            Loop,
            Reprint,
        };
        Kind kind = Kind::Loop;
        qint64 reprintId = 0; // the reprint's row, for Kind::Reprint
        QString printerKey;
        QString jobId;
        QString bookingReference;
        QDateTime printedAt; // when it was sent to the printer (the intent was written)
        QString spooledAs;   // "CUPS job 17 on capture", or the PDF file written
        QDateTime clearedAt; // when a poll first no longer returned it after its clearing
        JobState state = JobState::Unknown;
        QString title;   // the CUPS job title, "printServer job <id> <reference>"
        QString printer; // the printer chosen when it was sent (a CUPS queue or "PDF file")
        QString queue;   // the CUPS queue that took it
        int cupsJob = 0;
        QString reason;   // why the printer did not finish it, for Failed
        int failures = 0; // how often the printer did not finish it
        bool clearRequested = false;
        bool hasJobData = false; // its object of the poll reply is still kept
        QDateTime returnedAt;    // when a poll last returned it while it was not printed
        bool byHand = false;     // its last attempt was a person's "Print again"

        // Only a person can settle it: its outcome is unknown, or the printer gave up on it.
        bool needsPerson() const
        {
            return state == JobState::Unresolved ||
                   (state == JobState::Failed && failures >= kMaxPrintAttempts);
        }
    };

    // One line of the print history: a job the loop printed or a reprint by hand.
    struct HistoryRow
    {
        QDateTime at;
        QString time; // `at` in local time, "yyyy-MM-dd hh:mm:ss"
        QString printerKey;
        QString jobId;
        QString bookingReference;
        QString printer;
        QString outcome; // "completed", "failed at the printer: …", …
        bool reprint = false;
        bool canReprint = false; // the job's object of the poll reply is still kept
        bool needsPerson = false;
    };

    // How long a confirmed cleared row, or a failed one nothing happened to, is kept; also how
    // far back the history goes.
    static constexpr int kKeepDays = 30;
    // How long a job's object of the poll reply is kept by default (keepJobDataDays), and the
    // longest it may be kept.
    static constexpr int kDefaultKeepJobDataDays = 7;
    static constexpr int kMaxKeepJobDataDays = kKeepDays;
    // keepJobDataDays of the settings, within 1 … kMaxKeepJobDataDays.
    static int keepJobDataDays();

    // Opens the journal at `path`, creating it and its folder when missing, and tests a write.
    // Throws TicketsError naming the file and what to do when it cannot be read or written:
    // printing without it is not safe. A failed open leaves no database connection behind.
    explicit PrintJournal(const QString& path);
    ~PrintJournal();
    PrintJournal(const PrintJournal&) = delete;
    PrintJournal& operator=(const PrintJournal&) = delete;

    // <data folder>/Journal/printJournal.sqlite
    static QString defaultPath();
    // The key rows are filed under for a printer ID.
    static QString printerKey(const QString& printerGUID);
    // Ends a notice of a job that failed at the printer: the history says more.
    static QString historyHint();

    QString path() const { return m_path; }

    JobState state(const QString& printerKey, const QString& jobId) const;
    std::optional<Entry> entry(const QString& printerKey, const QString& jobId) const;
    // Rows in `state` (any of `states`) of every printer ID, oldest first.
    std::vector<Entry> entriesIn(JobState state) const;
    std::vector<Entry> entriesIn(std::initializer_list<JobState> states) const;
    // Whether any row is in one of `states`, without reading the rows.
    bool anyIn(std::initializer_list<JobState> states) const;
    std::vector<Entry> entries(const QString& printerKey) const;

    // The job is about to go to `printer` titled `title`. Replaces an earlier row of the job,
    // keeping its failure count when it had failed at the printer. `jobData` is the job's
    // object of the poll reply (JSON), kept for a reprint by hand.
    void recordIntent(const QString& printerKey, const QString& jobId,
                      const QString& bookingReference, const QString& title, const QString& printer,
                      const QDateTime& at, const QByteArray& jobData = {});
    // The job's object of the poll reply, empty when it is no longer kept.
    QByteArray jobData(const QString& printerKey, const QString& jobId) const;
    // The newest job whose id or booking reference (in any letter case) is `key`.
    std::optional<Entry> findBooking(const QString& key) const;
    // The job did not reach the printer after all: its intent row goes (a failed job's row
    // returns to Failed, and a person's "Print again" to needing a person).
    void forgetIntent(const QString& printerKey, const QString& jobId);
    void recordSubmitted(const QString& printerKey, const QString& jobId, const QString& spooledAs,
                         const QString& queue, int cupsJob);
    void recordCompleted(const QString& printerKey, const QString& jobId,
                         const QString& spooledAs = {});
    void recordFailed(const QString& printerKey, const QString& jobId, const QString& reason,
                      const QDateTime& at);
    // CUPS lost track of the job, or a crash left it where CUPS cannot tell: its outcome is
    // unknown and a person decides.
    void recordUnresolved(const QString& printerKey, const QString& jobId, const QString& reason,
                          const QDateTime& at);
    // A job that needs a person (or failed at the printer) goes to the printer once more at a
    // person's request, on the job's own row: it is followed and cleared as any printed job,
    // and should it fail again it needs a person again rather than printing by itself.
    void recordPrintAgainIntent(const QString& printerKey, const QString& jobId,
                                const QString& bookingReference, const QString& title,
                                const QString& printer, const QDateTime& at);
    // A person saw that a job which needs a person printed: it counts as completed and is
    // cleared at the service. False when the job is not in a state a person settles.
    bool recordMarkedPrinted(const QString& printerKey, const QString& jobId, const QDateTime& at);
    // A poll returned a job that is not printed (failed, or needing a person): its object of the
    // latest poll is kept for "Print again", and its row is not pruned while the service keeps
    // returning it. Writes nothing when neither changed within the hour.
    void recordStillQueued(const QString& printerKey, const QString& jobId,
                           const QByteArray& jobData, const QDateTime& at);
    // The outcome of a row followed at the printer, written to the row's own table (a loop job
    // or a reprint).
    void recordSubmitted(const Entry& row, const QString& spooledAs, const QString& queue,
                         int cupsJob);
    void recordCompleted(const Entry& row, const QString& spooledAs);
    void recordFailed(const Entry& row, const QString& reason, const QDateTime& at);
    void recordUnresolved(const Entry& row, const QString& reason, const QDateTime& at);
    // A crash's intent that did not reach the printer: a loop job's intent goes (the job prints
    // when the service returns it); a reprint failed, and whoever asked for it decides.
    void recordNeverSent(const Entry& row, const QDateTime& at);

    // Jobs that only a person can settle, of every printer ID, oldest first.
    std::vector<Entry> entriesNeedingPerson() const;

    // Whether this machine's CUPS keeps the history of ended jobs, as learnt from the jobs the
    // program followed: a job seen completed in CUPS' list says it does; a job that vanished
    // unseen puts it in doubt again. Only where it does may a crash's job that CUPS does not
    // list be taken as never sent.
    bool cupsKeepsHistory() const;
    void setCupsKeepsHistory(bool keeps);

    // Printer IDs this computer was linked to before, whose printed jobs still have to be
    // cleared (and confirmed) under their own ID. Kept in the journal, encrypted as the
    // settings file keeps the printer ID, so that a restart does not forget them.
    QStringList previousPrinterIds() const;
    void addPreviousPrinterId(const QString& printerGUID, const QDateTime& at);
    void removePreviousPrinterId(const QString& printerGUID);
    // Whether anything under the printer key is still at the printer, printed and not
    // confirmed cleared, or waiting for a person (who may mark it printed).
    bool hasPendingWork(const QString& printerKey) const;

    // Completed jobs whose clearing is not confirmed yet, in the order they printed.
    QStringList toClear(const QString& printerKey) const;
    void recordClearRequested(const QString& printerKey, const QStringList& jobIds);
    // A poll answered and returned `stillQueued`: every job whose clearing was requested and
    // that is not among them is confirmed cleared at `at`. Returns those jobs.
    QStringList confirmCleared(const QString& printerKey, const QSet<QString>& stillQueued,
                               const QDateTime& at);
    // The service returned a printed job whose clearing was confirmed: it is cleared again and
    // waits for a new confirmation.
    void recordReturned(const QString& printerKey, const QString& jobId);
    // Drops confirmed rows cleared more than kKeepDays before `now`, and failed rows untouched
    // for as long (their booking never printed whole; should the service still hold it, it is
    // tried afresh). Other rows are kept whatever their age: dropping one whose clearing is not
    // confirmed could print its booking again. Reprint rows go after kKeepDays, and the jobs'
    // objects of the poll reply after keepJobDataDays(), overwritten in the file.
    void prune(const QDateTime& now);
    // Only the jobs' objects printed more than `keepDays` before `now`. Returns how many went.
    int pruneJobData(const QDateTime& now, int keepDays);

    // A reprint by hand is about to go to `printer` titled `title`; returns its row's id.
    qint64 recordReprintIntent(const QString& printerKey, const QString& jobId,
                               const QString& bookingReference, const QString& title,
                               const QString& printer, const QDateTime& at);
    // Reprint rows (Kind::Reprint) in `state`, and of one job, oldest first.
    std::vector<Entry> reprintsIn(JobState state) const;
    std::vector<Entry> reprints(const QString& printerKey, const QString& jobId) const;

    // The history since `since`, newest first (the query historySql runs).
    std::vector<HistoryRow> history(const QDateTime& since) const;
    // The same from the journal file at `path`, read without writing to it: a window beside the
    // instance that prints (or a command) must neither make a journal nor hold up its writes.
    // Nothing when no journal exists yet; throws TicketsError when it cannot be read.
    static std::vector<HistoryRow> readHistory(const QString& path, const QDateTime& since);
    // The history's query, for a model of its own: columns time (local, text), job id, booking
    // reference, printer, outcome, reprint (0/1), can reprint (0/1), printer key, time (as
    // stored), needs a person (0/1); the bookings that need a person first, then newest first.
    // Its two bound values are both the earliest time, as sinceValue() gives it.
    static QString historySql();
    static QString sinceValue(const QDateTime& since);

    // A small write, to learn whether the journal can be written again after a fault.
    void testWrite();

private:
    void emptyWriteAheadLog();
    void updateReprint(qint64 id, const QString& state, const QString& reason, const QDateTime& at);

    QString m_connection;
    QString m_path;
};
