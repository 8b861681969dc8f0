#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// A private cupsd for one test program, with raw capture queues whose jobs arrive as PDF files
// (see cups-sandbox.sh). Create it before anything in the process asks CUPS for printers: it
// points this process at the private scheduler through CUPS_SERVER, and the CUPS library reads
// that once.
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

private:
    QString m_folder;
    QString m_script;
    QByteArray m_previousServer;
    bool m_hadServer = false;
    bool m_running = false;
    QString m_error;
};
