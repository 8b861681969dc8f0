#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The durable record of what the printer took and what the service confirmed as cleared, so
// that no fault (a lost clearing reply, a crash, a power cut) prints a booking twice or clears
// one unprinted. One row per job per printer ID, in an SQLite file in the data folder, written
// synchronously before the next job starts.
//
// Printer IDs authorise access to an account's queue, so rows carry a digest of the ID, never
// the ID itself.
class PrintJournal final
{
public:
    enum class JobState
    {
        Unknown, // never printed here, or printed and cleared long enough ago to be pruned
        Printed, // the printer took it; its clearing is not confirmed yet
        Cleared, // printed and confirmed cleared: a later appearance is a genuine reprint
    };

    struct Entry
    {
        QString jobId;
        QString bookingReference;
        QDateTime printedAt;
        QString spooledAs; // "CUPS job 17 on capture", or the PDF file written
        QDateTime clearedAt;
    };

    // How long a cleared row is kept.
    static constexpr int kKeepDays = 30;

    // Opens the journal at `path`, creating it and its folder when missing. Throws
    // TicketsError when it cannot be opened or written: printing without it is not safe.
    explicit PrintJournal(const QString& path);
    ~PrintJournal();
    PrintJournal(const PrintJournal&) = delete;
    PrintJournal& operator=(const PrintJournal&) = delete;

    // <data folder>/Journal/printJournal.sqlite
    static QString defaultPath();
    // The key rows are filed under for a printer ID.
    static QString printerKey(const QString& printerGUID);

    JobState state(const QString& printerKey, const QString& jobId) const;
    // The printer took the job. A row of an earlier, cleared print of the same job id (a
    // reprint) is replaced. Throws TicketsError when the row cannot be written.
    void recordPrinted(const QString& printerKey, const QString& jobId,
                       const QString& bookingReference, const QString& spooledAs,
                       const QDateTime& at);
    // Job ids printed and not yet confirmed cleared, in the order they printed.
    QStringList unconfirmed(const QString& printerKey) const;
    void recordCleared(const QString& printerKey, const QStringList& jobIds, const QDateTime& at);
    // Drops rows cleared more than kKeepDays before `now`. Rows still waiting for their
    // clearing are kept whatever their age: dropping one could print its booking again.
    void prune(const QDateTime& now);

    std::vector<Entry> entries(const QString& printerKey) const;

private:
    QString m_connection;
};
