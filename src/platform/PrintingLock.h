#pragma once

#include <QString>

// The one printing instance (tray, show or headless) of a data folder: an exclusive lock on the
// file "printing.lock" in the data folder itself, which the kernel releases when the process
// ends, however it ends. It lives beside the journal and the settings it guards rather than in
// the runtime folder, so that starts whose XDG_RUNTIME_DIR or TMPDIR differ (cron, ssh,
// sudo -u, a service) still meet on it.
//
// The holder writes into the file the path of the socket it listens at, so that a refused
// start reaches it wherever its runtime folder is.
class PrintingLock final
{
public:
    // <data folder>/printing.lock
    static QString lockFilePath(const QString& dataFolder);

    explicit PrintingLock(QString dataFolder);
    ~PrintingLock();
    PrintingLock(const PrintingLock&) = delete;
    PrintingLock& operator=(const PrintingLock&) = delete;

    // Takes the lock, creating the data folder when missing; false when another process holds
    // it. Throws std::system_error when the folder or the lock file cannot be used.
    bool acquire();
    bool held() const { return m_fd >= 0; }

    // The holder tells where it listens (empty: nowhere).
    void publishSocket(const QString& socketPath);
    // The socket the holder listens at, waiting up to timeoutMs for a holder that has only just
    // taken the lock. Empty when none is named, or when the named one is not a socket of this
    // user: a refused start never talks to anyone else.
    QString holderSocket(int timeoutMs) const;

private:
    QString m_dataFolder;
    int m_fd = -1;
};
