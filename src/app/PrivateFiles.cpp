#include "app/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kOthersRights = S_IRWXG | S_IRWXO;

// Takes group and others' rights from what `fd` refers to, when this user owns it and it is of
// the kind asked for. Returns whether it changed.
bool narrow(int fd, mode_t kind)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || (info.st_mode & S_IFMT) != kind || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & kOthersRights) == 0)
        return false;
    return ::fchmod(fd, info.st_mode & 07777 & ~kOthersRights) == 0;
}

// Opens `name` in the folder `dir` without following a link, neither blocking on a FIFO nor
// becoming its terminal; -1 when it cannot be opened so.
int openInside(int dir, const char* name, int flags)
{
    int fd = -1;
    do {
        fd = ::openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The regular files directly in the folder `fd`; the folder itself first.
int narrowFolder(int fd)
{
    int changed = narrow(fd, S_IFDIR) ? 1 : 0;
    // fdopendir takes the descriptor over; a duplicate keeps ours for the caller to close.
    const int listing = ::dup(fd);
    if (listing < 0)
        return changed;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return changed;
    }
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info
        {
        };
        // Only regular files: a link is left as it is, wherever it points.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if ((info.st_mode & kOthersRights) == 0)
            continue;
        const int file = openInside(fd, entry->d_name, O_RDONLY);
        if (file < 0)
            continue;
        if (narrow(file, S_IFREG))
            ++changed;
        ::close(file);
    }
    ::closedir(dir);
    return changed;
}

} // namespace

bool makePrivateFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    QDir().mkpath(path);
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QFileInfo(path).isDir(); // a link to a folder: the user's own arrangement
    narrow(fd, S_IFDIR);
    ::close(fd);
    return true;
}

bool makeFileOwnerOnly(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool done = regular && ((info.st_mode & kOthersRights) == 0 || narrow(fd, S_IFREG));
    ::close(fd);
    return done;
}

int narrowDataFolderAccess(const QString& folder)
{
    // The data folder itself may be reached through a link the user made (its parent on another
    // disk); inside it, nothing is followed.
    const int data =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (data < 0)
        return 0;
    int changed = narrow(data, S_IFDIR) ? 1 : 0;
    for (const char* name : {"Settings", "Log", "Templates", "Journal", "Output", "Download"}) {
        const int sub = openInside(data, name, O_RDONLY | O_DIRECTORY);
        if (sub < 0)
            continue;
        changed += narrowFolder(sub);
        ::close(sub);
    }
    const int lock = openInside(data, "printing.lock", O_RDONLY);
    if (lock >= 0) {
        if (narrow(lock, S_IFREG))
            ++changed;
        ::close(lock);
    }
    ::close(data);
    return changed;
}
