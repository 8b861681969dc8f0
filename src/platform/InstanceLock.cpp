#include "platform/InstanceLock.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int kMaxSlots = 999;

[[noreturn]] void throwErrno(const QString& what)
{
    throw std::system_error(errno, std::generic_category(), what.toStdString());
}

int openLockFile(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

// Holds the folder's guard lock for the life of the object.
class GuardLock
{
public:
    explicit GuardLock(const QString& folder)
    {
        m_fd = openLockFile(folder + QStringLiteral("/guard"));
        if (m_fd < 0)
            throwErrno(folder);
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                throwErrno(folder);
            }
        }
    }
    ~GuardLock() { ::close(m_fd); }
    GuardLock(const GuardLock&) = delete;
    GuardLock& operator=(const GuardLock&) = delete;

private:
    int m_fd = -1;
};

QString lastFile(const QString& folder)
{
    return folder + QStringLiteral("/last");
}

} // namespace

QString InstanceLock::folderFor(const QString& programFilePath, const QString& runtimeFolder)
{
    // A hash keeps the name short enough for socket paths and free of separators, while two
    // program files in different folders never share it.
    const QByteArray hash =
        QCryptographicHash::hash(programFilePath.toUtf8(), QCryptographicHash::Sha256).toHex();
    return runtimeFolder + QStringLiteral("/printServer-") + QString::fromLatin1(hash.left(20));
}

QString InstanceLock::folderForThisProgram()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || QDir::isRelativePath(runtime)) {
        runtime = QDir::tempPath() + QStringLiteral("/printServer-runtime-") +
                  QString::number(::getuid());
        ::mkdir(QFile::encodeName(runtime).constData(), 0700);
    }
    return folderFor(programFilePath(), runtime);
}

InstanceLock::InstanceLock(QString folder) : m_folder(std::move(folder)) {}

InstanceLock::~InstanceLock()
{
    if (m_slotFd >= 0) {
        QFile::remove(socketPath(m_slot));
        ::close(m_slotFd);
    }
}

QString InstanceLock::slotPath(int slot) const
{
    return m_folder + QStringLiteral("/slot-%1").arg(slot, 3, 10, QLatin1Char('0'));
}

QString InstanceLock::socketPath(int slot) const
{
    return slotPath(slot) + QStringLiteral(".sock");
}

bool InstanceLock::slotHeld(int slot) const
{
    const QString path = slotPath(slot);
    if (!QFileInfo::exists(path))
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool InstanceLock::acquire(int maxInstances)
{
    if (m_slotFd >= 0)
        return true;
    if (::mkdir(QFile::encodeName(m_folder).constData(), 0700) != 0 && errno != EEXIST)
        throwErrno(m_folder);

    const GuardLock guard(m_folder);
    int held = 0;
    int freeFd = -1;
    int freeSlot = -1;
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        const QString path = slotPath(slot);
        if (!QFileInfo::exists(path)) {
            if (freeSlot < 0)
                freeSlot = slot;
            continue;
        }
        const int fd = openLockFile(path);
        if (fd < 0)
            throwErrno(path);
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const int lockError = errno;
        if (locked && freeSlot < 0) {
            // A slot left by an ended or killed instance: keep it locked as ours for now.
            freeFd = fd;
            freeSlot = slot;
            continue;
        }
        if (!locked && lockError == EWOULDBLOCK)
            ++held;
        else if (!locked) {
            errno = lockError;
            throwErrno(path);
        }
        ::close(fd);
    }

    if (held >= maxInstances || freeSlot < 0) {
        if (freeFd >= 0)
            ::close(freeFd);
        return false;
    }
    if (freeFd < 0) {
        freeFd = openLockFile(slotPath(freeSlot));
        if (freeFd < 0 || ::flock(freeFd, LOCK_EX | LOCK_NB) != 0)
            throwErrno(slotPath(freeSlot));
    }
    m_slotFd = freeFd;
    m_slot = freeSlot;

    QFile last(lastFile(m_folder));
    if (last.open(QIODevice::WriteOnly | QIODevice::Truncate))
        last.write(QByteArray::number(m_slot));
    return true;
}

int InstanceLock::runningCount() const
{
    int count = 0;
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        if (slotHeld(slot))
            ++count;
    }
    return count;
}

std::optional<int> InstanceLock::lastRegistered() const
{
    QFile last(lastFile(m_folder));
    if (!last.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int slot = last.readAll().trimmed().toInt(&ok);
    if (!ok || slot < 0 || slot >= kMaxSlots || !slotHeld(slot))
        return std::nullopt;
    return slot;
}

std::optional<int> InstanceLock::instanceToAddress() const
{
    if (const std::optional<int> last = lastRegistered())
        return last;
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        if (slotHeld(slot))
            return slot;
    }
    return std::nullopt;
}

QString programFilePath()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return QString();
    return QFile::decodeName(QByteArray::fromStdString(exe.string()));
}
