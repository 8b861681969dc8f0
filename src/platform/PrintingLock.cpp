#include "platform/PrintingLock.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// A socket path never comes near this; anything longer is not ours.
constexpr qsizetype kMaxContent = 4096;
constexpr int kRereadMs = 20;

[[noreturn]] void throwErrno(const QString& what)
{
    throw std::system_error(errno, std::generic_category(), what.toStdString());
}

struct flock wholeFile(short type)
{
    struct flock lock
    {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

QByteArray readAll(int fd)
{
    QByteArray content(kMaxContent, '\0');
    qsizetype total = 0;
    while (total < content.size()) {
        const ssize_t got =
            ::pread(fd, content.data() + total, static_cast<size_t>(content.size() - total), total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += got;
    }
    content.truncate(total);
    return content;
}

// Only a socket of this user, so that a planted path leads a refused start nowhere.
bool isOwnSocket(const QByteArray& path)
{
    struct stat info
    {
    };
    return ::lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_uid == ::geteuid();
}

} // namespace

QString PrintingLock::lockFilePath(const QString& dataFolder)
{
    return QDir::cleanPath(dataFolder) + QStringLiteral("/printing.lock");
}

PrintingLock::PrintingLock(QString dataFolder) : m_dataFolder(std::move(dataFolder)) {}

PrintingLock::~PrintingLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

bool PrintingLock::acquire()
{
    if (m_fd >= 0)
        return true;
    if (!QFileInfo(m_dataFolder).isDir() && !QDir().mkpath(m_dataFolder))
        throw std::runtime_error(
            QStringLiteral("Unable to create folder %1").arg(m_dataFolder).toStdString());
    const QString path = lockFilePath(m_dataFolder);
    // Close-on-exec: a program the instance starts (the package installer) must not inherit
    // the lock and keep it after the instance ends.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throwErrno(path);
    // An open-file-description lock: released when this descriptor closes or the process
    // ends, and never shared with a child the way a process-wide lock would be mixed up.
    struct flock take = wholeFile(F_WRLCK);
    int result;
    do {
        result = ::fcntl(fd, F_OFD_SETLK, &take);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EAGAIN || error == EACCES)
            return false;
        errno = error;
        throwErrno(path);
    }
    m_fd = fd;
    // What an earlier holder published is void now.
    if (::ftruncate(m_fd, 0) != 0)
        throwErrno(path);
    return true;
}

void PrintingLock::publishSocket(const QString& socketPath)
{
    if (m_fd < 0)
        return;
    const QByteArray content = QFile::encodeName(socketPath) + '\n';
    // Best effort: without it a refused "show" start only fails to bring the window up.
    if (::ftruncate(m_fd, 0) == 0)
        (void)!::pwrite(m_fd, content.constData(), static_cast<size_t>(content.size()), 0);
}

QString PrintingLock::holderSocket(int timeoutMs) const
{
    const int fd = ::open(QFile::encodeName(lockFilePath(m_dataFolder)).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    QElapsedTimer waited;
    waited.start();
    QByteArray path;
    for (;;) {
        const QByteArray content = readAll(fd);
        // Only a whole line counts: the holder may be writing it right now.
        if (content.endsWith('\n')) {
            path = content.trimmed();
            break;
        }
        // A holder that took the lock a moment ago has not named its socket yet.
        struct flock query = wholeFile(F_WRLCK);
        const bool someoneHolds = ::fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
        if (!someoneHolds || waited.elapsed() >= timeoutMs)
            break;
        QThread::msleep(kRereadMs);
    }
    ::close(fd);
    if (path.isEmpty() || path.contains('\n') || !isOwnSocket(path))
        return {};
    return QFile::decodeName(path);
}
