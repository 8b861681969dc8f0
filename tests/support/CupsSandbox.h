#pragma once

#include "platform/CupsQueue.h"

#include <QHash>
#include <QString>
#include <QStringList>

// A private cupsd for one test program, with raw capture queues whose jobs arrive as PDF files
// (see cups-sandbox.sh), and on request driverless queues: an IPP Everywhere printer simulator
// (ippeveprinter) with a short media list, reached through a queue made with
// `lpadmin -m everywhere`, that keeps every document it receives. Create it before anything in the
// process asks CUPS for printers: it points this process at the private scheduler through
// CUPS_SERVER, and the CUPS library reads that once.
class CupsSandbox final
{
public:
    explicit CupsSandbox(const QStringList& queues);
    ~CupsSandbox();
    CupsSandbox(const CupsSandbox&) = delete;
    CupsSandbox& operator=(const CupsSandbox&) = delete;

    // False when cupsd could not be started (not root, cupsd missing); errorString() says why.
    bool isRunning() const { return m_running; }
    QString errorString() const { return m_error; }

    QString folder() const { return m_folder; }
    QString server() const; // the scheduler's socket, the value of CUPS_SERVER
    QString outputFolder(const QString& queue) const;

    // The documents printed on `queue` so far, oldest first.
    QStringList jobs(const QString& queue) const;
    // Waits until at least `count` documents have arrived on `queue` and returns them, oldest
    // first; fewer when the time runs out.
    QStringList waitForJobs(const QString& queue, int count, int timeoutMs = 30000) const;
    // user, title, copies and options of a job, from the file beside its document.
    QHash<QString, QString> jobInfo(const QString& documentPath) const;

    // Starts a simulated driverless printer that offers `media` (PWG self-describing names,
    // "na_index-4x6_4x6in", "om_ticket_62x106mm"; the first is loaded and the default) on a free
    // port, and adds the queue `queue` for it. False with errorString() when it cannot start.
    bool addDriverlessPrinter(const QString& queue, const QStringList& media);
    // Takes the simulated printer away (its queue stays, as when a printer is switched off) and
    // brings it back on the same port.
    bool stopDriverlessPrinter(const QString& queue);
    bool restartDriverlessPrinter(const QString& queue);
    // The documents the simulated printer received, oldest first; waits until there are at
    // least `count` or the time runs out.
    QStringList received(const QString& queue) const;
    QStringList waitForReceived(const QString& queue, int count, int timeoutMs = 30000) const;
    // The job `jobId` on `queue` once CUPS has ended it, or as last seen when the time runs out
    // (id 0 when CUPS never listed it).
    static CupsQueue::Job awaitJobEnd(const QString& queue, int jobId, int timeoutMs = 60000);
    // Whether CUPS has ended every job of `queue` (as the printer would) within the time.
    static bool awaitAllJobsEnded(const QString& queue, int timeoutMs = 30000);

    // The media the printer lists, as given to addDriverlessPrinter.
    QStringList printerMedia(const QString& queue) const { return m_printerMedia.value(queue); }

private:
    bool runScript(const QStringList& arguments);

    QString m_folder;
    QHash<QString, int> m_printerPorts;
    QHash<QString, QStringList> m_printerMedia;
    QHash<QString, int> m_printerStarts;
    QString m_script;
    QByteArray m_previousServer;
    bool m_hadServer = false;
    bool m_running = false;
    QString m_error;
};
