/*
 * Takes a blocking exclusive flock on the path, opened read-only, and holds it until the
 * destructor closes the descriptor; a failed open or lock leaves m_handle at -1.
 */
#include "platform/FileLock.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FileLock::FileLock(const QString& path)
{
    const int handle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return;
    int result;
    // Retries only when a signal interrupts the wait.
    do {
        result = ::flock(handle, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(handle);
        return;
    }
    m_handle = handle;
}

FileLock::~FileLock()
{
    if (m_handle >= 0)
        ::close(m_handle); // releases the lock
}
