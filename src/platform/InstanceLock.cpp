/*
 * Gives each running instance of one data folder a numbered slot in a private runtime folder, and
 * a socket path named after that slot. A slot is one byte of the folder's instances file under an
 * open-file-description write lock, so it lasts while the descriptor stays open and the kernel
 * drops it when the process ends. A guard file serialises acquire, so two starts scan and take
 * slots one after the other. The last file records the slot taken most recently; readers check it
 * against the lock, since its holder may have ended.
 */
#include "platform/InstanceLock.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Slots run from 0 to 998, which socketPath pads to three digits.
constexpr int kMaxSlots = 999;

// Uses the current errno, so callers must keep it unchanged until this call.
[[noreturn]] void throwErrno(const QString& what)
{
    throw std::system_error(errno, std::generic_category(), what.toStdString());
}

int openLockFile(const QString& path)
{
    // Created when absent, readable and writable by the owner only.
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
        // Blocks until no other process holds the guard; a signal interrupt retries, any other
        // error closes and throws.
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                throwErrno(folder);
            }
        }
    }
    // Closing the descriptor releases the flock.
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

QString InstanceLock::canonicalFolderPath(const QString& path)
{
    // Resolves links in the part of the path that exists and appends the not-yet-created rest
    // unchanged, so a folder has the same key before and after it is made: for /home/u/link/new,
    // where only link exists and points to /data, the result is /data/new.
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    while (!QFileInfo::exists(existing) && existing != QStringLiteral("/")) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        missing.prepend(existing.mid(slash + 1));
        // A slash at index 0 means the parent is the root.
        existing = slash > 0 ? existing.left(slash) : QStringLiteral("/");
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    for (const QString& part : std::as_const(missing)) {
        if (!canonical.endsWith(QLatin1Char('/')))
            canonical += QLatin1Char('/');
        canonical += part;
    }
    return canonical;
}

QString InstanceLock::folderFor(const QString& dataFolder, const QString& runtimeFolder)
{
    // A hash keeps the name short enough for socket paths and free of separators, while two
    // data folders never share it.
    const QByteArray hash = QCryptographicHash::hash(canonicalFolderPath(dataFolder).toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex();
    // Only the first 20 hex digits, 80 bits of the digest, go into the name.
    return runtimeFolder + QStringLiteral("/printServer-") + QString::fromLatin1(hash.left(20));
}

QString InstanceLock::folderForDataFolder(const QString& dataFolder)
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative XDG_RUNTIME_DIR is ignored like a missing one.
    if (runtime.isEmpty() || QDir::isRelativePath(runtime)) {
        // The shared temporary folder is open to every user: the fallback must be this user's
        // own, or another user could plant the lock files and the socket a "show" start talks to.
        runtime = QDir::tempPath() + QStringLiteral("/printServer-runtime-") +
                  QString::number(::geteuid());
        ensurePrivateFolder(runtime);
    }
    return folderFor(dataFolder, runtime);
}

void InstanceLock::ensurePrivateFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // An existing folder is accepted here and checked below.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        throwErrno(path);
    const auto refuse = [&path](const char* why) {
        throw std::runtime_error(QStringLiteral("refusing the instance folder %1: %2")
                                     .arg(path, QLatin1String(why))
                                     .toStdString());
    };
    // Opened without following a link, and checked through that very descriptor, so nothing
    // can be swapped in between the check and the use.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept because lstat may change errno.
        const int openError = errno;
        struct stat link
        {
        };
        // O_NOFOLLOW makes open fail with ELOOP on a link; the lstat also catches a link reported
        // with another error.
        if (openError == ELOOP || (::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode)))
            refuse("it is a symbolic link");
        if (openError == ENOTDIR)
            refuse("it is not a folder");
        errno = openError;
        throwErrno(path);
    }
    struct stat info
    {
    };
    const int statResult = ::fstat(fd, &info);
    // Read right after fstat, before close can change errno.
    const int statError = errno;
    ::close(fd);
    if (statResult != 0) {
        errno = statError;
        throwErrno(path);
    }
    if (info.st_uid != ::geteuid())
        refuse("it belongs to another user");
    // Any group or other permission bit refuses the folder: mode 0750 fails, 0700 passes.
    if ((info.st_mode & 077) != 0)
        refuse("other users have access to it");
}

InstanceLock::InstanceLock(QString folder) : m_folder(std::move(folder)) {}

InstanceLock::~InstanceLock()
{
    // The socket is removed while the slot is still held, so no later instance can have taken the
    // slot and its socket path yet.
    if (m_slotFd >= 0) {
        QFile::remove(socketPath(m_slot));
        ::close(m_slotFd);
    }
}

QString InstanceLock::socketPath(int slot) const
{
    // Slot 7 gives slot-007.sock.
    return m_folder + QStringLiteral("/slot-%1.sock").arg(slot, 3, 10, QLatin1Char('0'));
}

int InstanceLock::openSlotsFile(bool create) const
{
    const QByteArray path = QFile::encodeName(m_folder + QStringLiteral("/instances"));
    // Readers pass create false, so a missing file reads as no instance running.
    return ::open(path.constData(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
}

bool InstanceLock::slotHeld(int fd, int slot)
{
    // Asked through an open file description that holds no lock, so every holder conflicts.
    struct flock query
    {
    };
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = slot;
    query.l_len = 1;
    // F_OFD_GETLK leaves l_type at F_UNLCK when nothing conflicts; a failing fcntl counts as not
    // held.
    return ::fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
}

bool InstanceLock::acquire(int maxInstances)
{
    // An object that already holds a slot keeps it and takes no second one.
    if (m_slotFd >= 0)
        return true;
    if (::mkdir(QFile::encodeName(m_folder).constData(), 0700) != 0 && errno != EEXIST)
        throwErrno(m_folder);

    // Held until return, so counting the slots and locking one happen as one step among starts.
    const GuardLock guard(m_folder);
    const int fd = openSlotsFile(true);
    if (fd < 0)
        throwErrno(m_folder);
    int held = 0;
    int freeSlot = -1;
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        if (slotHeld(fd, slot))
            ++held;
        else if (freeSlot < 0)
            freeSlot = slot;
    }
    // With maxInstances 999 and 999 slots held, or with no free slot left, the start is refused.
    if (held >= maxInstances || freeSlot < 0) {
        ::close(fd);
        return false;
    }

    // One byte of the file per slot, locked through this description: the kernel releases it
    // when the process ends, however it ends.
    struct flock take
    {
    };
    take.l_type = F_WRLCK;
    take.l_whence = SEEK_SET;
    take.l_start = freeSlot;
    take.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &take) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        throwErrno(m_folder);
    }
    // The descriptor stays open for the object's life; the slot lock lasts as long as this open
    // file description.
    m_slotFd = fd;
    m_slot = freeSlot;

    // Written under the guard; a failed write is ignored, so lastRegistered may then name an older
    // slot or none.
    QFile last(lastFile(m_folder));
    if (last.open(QIODevice::WriteOnly | QIODevice::Truncate))
        last.write(QByteArray::number(m_slot));
    return true;
}

int InstanceLock::runningCount() const
{
    const int fd = openSlotsFile(false);
    if (fd < 0)
        return 0;
    int count = 0;
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        if (slotHeld(fd, slot))
            ++count;
    }
    ::close(fd);
    return count;
}

std::optional<int> InstanceLock::lastRegistered() const
{
    QFile last(lastFile(m_folder));
    if (!last.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    // Text that is no number, or a slot outside 0 to 998, reads as none.
    const int slot = last.readAll().trimmed().toInt(&ok);
    if (!ok || slot < 0 || slot >= kMaxSlots)
        return std::nullopt;
    const int fd = openSlotsFile(false);
    if (fd < 0)
        return std::nullopt;
    const bool held = slotHeld(fd, slot);
    ::close(fd);
    // A recorded slot whose holder has ended counts as none.
    return held ? std::optional<int>(slot) : std::nullopt;
}

std::optional<int> InstanceLock::instanceToAddress() const
{
    // Prefers the last registered slot; otherwise the lowest held slot, or none.
    if (const std::optional<int> last = lastRegistered())
        return last;
    const int fd = openSlotsFile(false);
    if (fd < 0)
        return std::nullopt;
    std::optional<int> first;
    for (int slot = 0; slot < kMaxSlots && !first; ++slot) {
        if (slotHeld(fd, slot))
            first = slot;
    }
    ::close(fd);
    return first;
}
