#pragma once

#include <QString>
#include <optional>

// Counts the running instances on one data folder that share a runtime folder, through
// kernel-released locks: each instance holds a lock on its own byte (its slot) of the file
// "instances" in a folder named after the data folder's canonical path, and listens at its
// slot's socket there; the check-and-take runs under a lock on the folder's guard file. So two
// starts at the same moment count exactly, and a killed instance never blocks a later start.
// Which instance prints is not decided here but by the data folder's PrintingLock, which holds
// whatever the runtime folder is.
class InstanceLock final
{
public:
    // The folder for a data folder inside a runtime folder (XDG_RUNTIME_DIR).
    static QString folderFor(const QString& dataFolder, const QString& runtimeFolder);
    // The folder for a data folder in the user's runtime folder (XDG_RUNTIME_DIR; without it,
    // a private folder of this user in the temporary folder). Throws as ensurePrivateFolder.
    static QString folderForDataFolder(const QString& dataFolder);
    // Creates the folder with access for this user only when it is missing. Refuses (throws
    // std::runtime_error) a symbolic link, something that is not a folder, a folder of another
    // user and one that others may enter; throws std::system_error when it cannot be made.
    static void ensurePrivateFolder(const QString& path);
    // The absolute path with links and "." / ".." resolved; the part of it that does not exist
    // yet (a data folder before the first start) is appended as it stands.
    static QString canonicalFolderPath(const QString& path);

    explicit InstanceLock(QString folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes a slot when fewer than maxInstances instances hold one; false when refused.
    // Throws std::system_error when the folder or its lock files cannot be used.
    bool acquire(int maxInstances);

    // The slot this process holds (-1 before a successful acquire).
    int slot() const { return m_slot; }
    const QString& folder() const { return m_folder; }
    // The local socket of a slot's instance.
    QString socketPath(int slot) const;

    // How many instances hold a slot now.
    int runningCount() const;
    // The slot of the instance that registered last, when it still runs.
    std::optional<int> lastRegistered() const;
    // The running instance a refused start should address: the last registered one, or else
    // the first running one.
    std::optional<int> instanceToAddress() const;

private:
    int openSlotsFile(bool create) const;
    static bool slotHeld(int fd, int slot);

    QString m_folder;
    int m_slotFd = -1;
    int m_slot = -1;
};
