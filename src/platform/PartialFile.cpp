#include "platform/PartialFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kMarker = QStringLiteral(".partial-");
constexpr int kSuffixLength = 6;
constexpr int kNameAttempts = 100;

QString randomSuffix()
{
    static const char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < kSuffixLength; ++i)
        suffix +=
            QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof(kAlphabet) - 1))]);
    return suffix;
}

// A whole-file lock that lasts as long as the descriptor; LOCK_NB: never waits.
bool lockNow(int fd)
{
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace

PartialFile::PartialFile(QString targetPath) : m_targetPath(std::move(targetPath)) {}

PartialFile::~PartialFile()
{
    cancel();
}

bool PartialFile::open()
{
    if (m_fd >= 0)
        return true;
    const QFileInfo target(m_targetPath);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString path = target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                             kMarker + randomSuffix();
        // Templates and packages of the data folder are this user's only, as all of it is.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_error = errno;
            if (m_error == EEXIST)
                continue;
            return false;
        }
        // Locked before anything is written. A start cleaning up may have taken the new, empty
        // file for a leftover in the moment between: then it is gone, and another name is
        // tried. Where the file system has no locks, the file is written unlocked; the clean-up
        // cannot lock it either and leaves it alone.
        if (!lockNow(fd) && errno == EWOULDBLOCK) {
            ::close(fd);
            continue;
        }
        struct stat opened
        {
        };
        struct stat named
        {
        };
        if (::fstat(fd, &opened) != 0 ||
            ::lstat(QFile::encodeName(path).constData(), &named) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
        m_temporaryPath = path;
        return true;
    }
    m_error = EEXIST;
    return false;
}

bool PartialFile::write(const char* data, qsizetype size)
{
    if (m_fd < 0)
        return false;
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_error = written < 0 ? errno : ENOSPC;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool PartialFile::commit()
{
    if (m_fd < 0)
        return false;
    // On disk before the rename: after a power cut the target is the old file or the new one,
    // never an empty one.
    if (::fsync(m_fd) != 0) {
        m_error = errno;
        cancel();
        return false;
    }
    if (std::rename(QFile::encodeName(m_temporaryPath).constData(),
                    QFile::encodeName(m_targetPath).constData()) != 0) {
        m_error = errno;
        cancel();
        return false;
    }
    ::close(m_fd); // the lock goes with it, once the file has its final name
    m_fd = -1;
    m_temporaryPath.clear();
    return true;
}

void PartialFile::cancel()
{
    if (m_fd < 0)
        return;
    ::unlink(QFile::encodeName(m_temporaryPath).constData());
    ::close(m_fd);
    m_fd = -1;
    m_temporaryPath.clear();
}

QString PartialFile::errorString() const
{
    return QString::fromLocal8Bit(std::strerror(m_error));
}

bool PartialFile::isPartialName(const QString& fileName)
{
    const qsizetype marker = fileName.lastIndexOf(kMarker);
    return fileName.startsWith(QLatin1Char('.')) && marker > 1 &&
           fileName.size() == marker + kMarker.size() + kSuffixLength;
}

int PartialFile::removeLeftovers(const QString& folder)
{
    int removed = 0;
    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!isPartialName(name))
            continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // Held: a download of a running instance (a configuration window's, say) is under way.
        if (lockNow(fd) && ::unlink(path.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}
