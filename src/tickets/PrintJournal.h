#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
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
//              times.
// A clearing counts as confirmed only once a later poll no longer returns the job.
//
// Printer IDs authorise access to an account's queue, so rows carry a digest of the ID, never
// the ID itself.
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
    };

    struct Entry
    {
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
    };

    // How long a confirmed cleared row, or a failed one nothing happened to, is kept.
    static constexpr int kKeepDays = 30;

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

    QString path() const { return m_path; }

    JobState state(const QString& printerKey, const QString& jobId) const;
    std::optional<Entry> entry(const QString& printerKey, const QString& jobId) const;
    // Rows in `state` of every printer ID, oldest first.
    std::vector<Entry> entriesIn(JobState state) const;
    std::vector<Entry> entries(const QString& printerKey) const;

    // The job is about to go to `printer` titled `title`. Replaces an earlier row of the job,
    // keeping its failure count when it had failed at the printer.
    void recordIntent(const QString& printerKey, const QString& jobId,
                      const QString& bookingReference, const QString& title, const QString& printer,
                      const QDateTime& at);
    // The job did not reach the printer after all: its intent row goes (a failed job's row
    // returns to Failed).
    void forgetIntent(const QString& printerKey, const QString& jobId);
    void recordSubmitted(const QString& printerKey, const QString& jobId, const QString& spooledAs,
                         const QString& queue, int cupsJob);
    void recordCompleted(const QString& printerKey, const QString& jobId,
                         const QString& spooledAs = {});
    void recordFailed(const QString& printerKey, const QString& jobId, const QString& reason,
                      const QDateTime& at);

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
    // confirmed could print its booking again.
    void prune(const QDateTime& now);

    // A small write, to learn whether the journal can be written again after a fault.
    void testWrite();

private:
    QString m_connection;
    QString m_path;
};
