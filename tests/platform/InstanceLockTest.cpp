/*
 * Tests how starts are kept apart. InstanceLock hands out numbered slots in one folder up to a
 * maximum each caller names and counts every holder; PrintingLock admits one printing instance per
 * data folder, however its path is spelled, and lets a refused start find a socket the holder
 * published; InstanceClaim is checked as a start would take it, across two runtime folders.
 * Several tests fork children that take a lock and then wait to be killed, to show that a lock
 * ends with its process. The folder helpers are tested for mapping equivalent paths to one name
 * and for refusing a runtime folder that is not private.
 */
#include "platform/InstanceLock.h"

#include "EnvironmentValue.h"

#include "platform/InstanceClaim.h"
#include "platform/PrintingLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

class InstanceLockTest : public ::testing::Test
{
protected:
    // The instances folder is not made here; each InstanceLock gets the path as it is.
    QString folder() const { return m_dir.path() + QStringLiteral("/instances"); }
    QTemporaryDir m_dir;
};

// The maximum passed to acquire is checked against all holders in the folder, whatever maximum
// they used: with a tray holder present, a second acquire(1) is refused and reports slot -1, while
// acquire(999) succeeds and raises the count to 2.
TEST_F(InstanceLockTest, CountsInstancesAcrossModes)
{
    InstanceLock tray(folder());
    ASSERT_TRUE(tray.acquire(1));
    EXPECT_EQ(tray.runningCount(), 1);

    InstanceLock secondTray(folder());
    EXPECT_FALSE(secondTray.acquire(1));
    EXPECT_EQ(secondTray.slot(), -1);

    auto config = std::make_unique<InstanceLock>(folder());
    ASSERT_TRUE(config->acquire(999));
    EXPECT_EQ(tray.runningCount(), 2);
    EXPECT_EQ(tray.lastRegistered(), config->slot());
    EXPECT_EQ(tray.instanceToAddress(), config->slot());

    // With the tray instance gone, the configuration instance still refuses a tray start.
    const int traySlot = tray.slot();
    {
        InstanceLock ended(folder());
        // Refused because two holders are running and the limit asked for is 1.
        EXPECT_FALSE(ended.acquire(1));
    }
    config.reset();
    EXPECT_EQ(tray.runningCount(), 1);
    // The last registered instance has ended: a refused start addresses the first running one.
    EXPECT_EQ(tray.lastRegistered(), std::nullopt);
    // With the last registered holder gone, lastRegistered is empty, and instanceToAddress falls
    // back to the tray's own slot.
    EXPECT_EQ(tray.instanceToAddress(), traySlot);
}

TEST_F(InstanceLockTest, AKilledInstanceNeverBlocksALaterStart)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The pipe is a handshake: the parent blocks on read until the child has tried its acquire, so
    // the refusal below is tested while the child really holds the slot.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock lock(folder());
        const char ok = lock.acquire(1) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    InstanceLock refused(folder());
    // SIGKILL runs no destructor in the child, so the later acquire succeeds only if the slot is
    // freed by the process ending itself.
    EXPECT_FALSE(refused.acquire(1));

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    InstanceLock later(folder());
    EXPECT_TRUE(later.acquire(1));
    ::close(ready[0]);
    ::close(ready[1]);
}

// Starts `starters` processes that try to register at the same moment; returns how many did.
int simultaneousStarts(const QString& folder, int starters, int maxInstances)
{
    // go is a start barrier and results carries one 'y' or 'n' byte from each child; -1 is
    // returned if either pipe cannot be made.
    int go[2];
    int results[2];
    if (::pipe(go) != 0 || ::pipe(results) != 0)
        return -1;
    std::vector<pid_t> children;
    for (int i = 0; i < starters; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(go[1]);
            char start = 0;
            (void)!::read(go[0], &start, 1); // all wait here until the pipe closes
            InstanceLock lock(folder);
            const char ok = lock.acquire(maxInstances) ? 'y' : 'n';
            (void)!::write(results[1], &ok, 1);
            ::usleep(300 * 1000); // hold the slot while the others try
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    int registered = 0;
    for (int i = 0; i < starters; ++i) {
        char ok = 0;
        // The read blocks until each child writes, so exactly starters bytes are counted, one per
        // child.
        if (::read(results[0], &ok, 1) == 1 && ok == 'y')
            ++registered;
    }
    for (const pid_t child : children)
        ::waitpid(child, nullptr, 0);
    ::close(results[0]);
    ::close(results[1]);
    return registered;
}

TEST_F(InstanceLockTest, StartsAtTheSameMomentCountExactly)
{
    // Eight children race for one slot and then for three; the children of the first call have
    // been reaped before the second starts, so their slots are free again.
    EXPECT_EQ(simultaneousStarts(folder(), 8, 1), 1);
    EXPECT_EQ(simultaneousStarts(folder(), 8, 3), 3);
}

TEST_F(InstanceLockTest, AllowsAtMost999InstancesInConfigurationMode)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The test holds 999 locks at once in this process and raises the soft limit on open files to
    // 1100; it skips when the hard limit is finite and below that.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1100)
        GTEST_SKIP() << "needs 1100 open files";
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1100);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    std::vector<std::unique_ptr<InstanceLock>> instances;
    for (int i = 0; i < 999; ++i) {
        instances.push_back(std::make_unique<InstanceLock>(folder()));
        ASSERT_TRUE(instances.back()->acquire(999)) << i;
    }
    InstanceLock oneTooMany(folder());
    EXPECT_FALSE(oneTooMany.acquire(999));
    // Erasing index 500 destroys the 501st lock; the test expects its slot, 500, to be the one
    // handed out next, so slots follow creation order from 0 and a freed one is reused.
    instances.erase(instances.begin() + 500);
    InstanceLock inTheFreedSlot(folder());
    EXPECT_TRUE(inTheFreedSlot.acquire(999));
    EXPECT_EQ(inTheFreedSlot.slot(), 500);
}

TEST(InstanceLockFolder, IsNamedAfterTheCanonicalDataFolder)
{
    QTemporaryDir scratch;
    const QString real = scratch.path() + QStringLiteral("/real");
    const QString link = scratch.path() + QStringLiteral("/link");
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/Quillbay")));
    ASSERT_TRUE(QFile::link(real, link));
    const QString runtime = QStringLiteral("/run/user/1000");
    // The data folder does not exist yet, so folderFor must give the same name for it however the
    // path is spelled, even before it is made.
    const QString data = real + QStringLiteral("/Quillbay/PrintServer"); // not created yet

    struct Case
    {
        const char* name;
        QString other;
        bool same;
    };
    const Case cases[] = {
        {"the same path", data, true},
        {"with a trailing slash", data + QLatin1Char('/'), true},
        {"with . and ..", real + QStringLiteral("/./Quillbay/../Quillbay/PrintServer"), true},
        {"through a symbolic link", link + QStringLiteral("/Quillbay/PrintServer"), true},
        {"another data folder", scratch.path() + QStringLiteral("/other/Quillbay/PrintServer"),
         false},
        {"a folder inside it", data + QStringLiteral("/Settings"), false},
    };
    // Every spelling in the table that resolves to the same canonical folder must map to this
    // name; another folder and a subfolder must not.
    const QString folder = InstanceLock::folderFor(data, runtime);
    for (const Case& c : cases) {
        EXPECT_EQ(InstanceLock::folderFor(c.other, runtime) == folder, c.same) << c.name;
    }
    // "/a/bc" and "/ab/c" must not meet, as they would with the separators merely dropped.
    EXPECT_NE(InstanceLock::folderFor(QStringLiteral("/a/bc"), runtime),
              InstanceLock::folderFor(QStringLiteral("/ab/c"), runtime));
    EXPECT_TRUE(folder.startsWith(runtime + QLatin1Char('/')));
    // The name sits directly under the runtime folder, so the whole data path is encoded into one
    // path component without slashes.
    EXPECT_FALSE(folder.mid(runtime.size() + 1).contains(QLatin1Char('/')));
    EXPECT_EQ(InstanceLock::canonicalFolderPath(link + QStringLiteral("/Quillbay/PrintServer/")),
              QFileInfo(real).canonicalFilePath() + QStringLiteral("/Quillbay/PrintServer"));
}

TEST(InstanceLockFolder, TheFallbackRuntimeFolderIsPrivateOrRefused)
{
    QTemporaryDir scratch;
    const QString own = scratch.path() + QStringLiteral("/own");
    ASSERT_EQ(::mkdir(QFile::encodeName(own).constData(), 0700), 0);
    // chown to another user only works as root; otherwise the chown in the last case fails, the
    // folder stays this user's, and it must be accepted.
    const bool canGiveAway = ::geteuid() == 0; // only root can make another user's folder

    struct Case
    {
        const char* name;
        std::function<void(const QString&)> prepare; // makes what is found at the path
        const char* refusal;                         // nullptr: accepted
    };
    // mkdir's mode is narrowed by the umask, so chmod afterwards sets the exact mode each case
    // needs.
    const auto folder = [](mode_t mode) {
        return [mode](const QString& path) {
            ::mkdir(QFile::encodeName(path).constData(), 0700);
            ::chmod(QFile::encodeName(path).constData(), mode);
        };
    };
    const Case cases[] = {
        {"missing: made private", [](const QString&) {}, nullptr},
        {"this user's private folder", folder(0700), nullptr},
        {"open to the group", folder(0750), "other users have access to it"},
        {"open to everyone", folder(0777), "other users have access to it"},
        {"writable by others only", folder(0702), "other users have access to it"},
        {"a link to a private folder", [&own](const QString& path) { QFile::link(own, path); },
         "it is a symbolic link"},
        {"a dangling link",
         [&scratch](const QString& path) {
             QFile::link(scratch.path() + QStringLiteral("/nowhere"), path);
         },
         "it is a symbolic link"},
        {"a file",
         [](const QString& path) {
             QFile file(path);
             file.open(QIODevice::WriteOnly);
         },
         "it is not a folder"},
        {"another user's folder",
         [](const QString& path) {
             ::mkdir(QFile::encodeName(path).constData(), 0700);
             (void)!::chown(QFile::encodeName(path).constData(), 65534, 65534);
         },
         canGiveAway ? "it belongs to another user" : nullptr},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh path, runtime-1, runtime-2 and so on, so what one case left
        // behind is never found by the next.
        const QString path = scratch.path() + QStringLiteral("/runtime-%1").arg(++index);
        c.prepare(path);
        if (c.refusal == nullptr) {
            EXPECT_NO_THROW(InstanceLock::ensurePrivateFolder(path));
            struct stat info
            {
            };
            // lstat, not stat, so a link left at the path would fail the directory check rather
            // than be followed.
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            EXPECT_EQ(info.st_uid, ::geteuid());
            continue;
        }
        try {
            InstanceLock::ensurePrivateFolder(path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            // A refusal must name both its reason and the path, so a person reading the error
            // knows what to change.
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(path.toStdString()), std::string::npos);
        }
    }
    // A folder that cannot be made at all is an error, not a refusal in disguise.
    EXPECT_THROW(InstanceLock::ensurePrivateFolder(scratch.path() + QStringLiteral("/no/such")),
                 std::system_error);
}

TEST(InstanceLockFolder, WithoutXdgRuntimeDirTheInstancesLiveInAPrivateTemporaryFolder)
{
    QTemporaryDir scratch;
    const QString temporary = scratch.path();
    // XDG_RUNTIME_DIR is given no value and TMPDIR is pointed at the scratch folder for this test.
    const EnvironmentValue runtime("XDG_RUNTIME_DIR", nullptr);
    const EnvironmentValue temporaryFolder("TMPDIR", &temporary);
    const QString expected =
        scratch.path() + QStringLiteral("/printServer-runtime-") + QString::number(::geteuid());
    const QString folder = InstanceLock::folderForDataFolder(QStringLiteral("/data/PrintServer"));
    EXPECT_EQ(QFileInfo(folder).path(), expected);
    struct stat info
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(expected).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    InstanceLock lock(folder);
    EXPECT_TRUE(lock.acquire(1));

    // A folder of that name that is not private stops the start.
    ::chmod(QFile::encodeName(expected).constData(), 0755);
    EXPECT_THROW(InstanceLock::folderForDataFolder(QStringLiteral("/data/PrintServer")),
                 std::runtime_error);
}

// Runs `body` in a child process that holds what it took until it is killed; returns the
// child once it reported what it got ('y' or 'n') into `answer`.
pid_t holdInChild(const std::function<bool()>& take, char& answer)
{
    // answer becomes '?' when the child writes nothing; -1 is returned if the pipe cannot be made.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const char ok = take() ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    answer = 0;
    if (::read(ready[0], &answer, 1) != 1)
        answer = '?';
    ::close(ready[0]);
    ::close(ready[1]);
    return child;
}

void endChild(pid_t child)
{
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(PrintingLock, OnePrintingInstancePerDataFolderHoweverItIsNamed)
{
    QTemporaryDir scratch;
    const QString data = scratch.path() + QStringLiteral("/data/Quillbay/PrintServer");
    const QString link = scratch.path() + QStringLiteral("/linked");
    ASSERT_TRUE(QDir().mkpath(scratch.path() + QStringLiteral("/data")));
    ASSERT_TRUE(QFile::link(scratch.path() + QStringLiteral("/data"), link));

    // The holder makes the data folder it locks in.
    PrintingLock holder(data);
    ASSERT_TRUE(holder.acquire());
    // lockFilePath is a static helper, so a test can find the file without holding a lock.
    EXPECT_TRUE(QFileInfo(PrintingLock::lockFilePath(data)).isFile());

    struct Case
    {
        const char* name;
        QString folder;
        bool refused;
    };
    const Case cases[] = {
        {"the same path", data, true},
        {"with a trailing slash", data + QLatin1Char('/'), true},
        {"through a symbolic link", link + QStringLiteral("/Quillbay/PrintServer"), true},
        {"with . and ..", data + QStringLiteral("/../PrintServer/."), true},
        {"another data folder", scratch.path() + QStringLiteral("/other/Quillbay/PrintServer"),
         false},
    };
    for (const Case& c : cases) {
        // Each second lock is destroyed at the end of its iteration, so a success in one case
        // cannot affect the next.
        PrintingLock second(c.folder);
        EXPECT_EQ(second.acquire(), !c.refused) << c.name;
    }
}

TEST(PrintingLock, IsReleasedWhenItsHolderIsKilled)
{
    QTemporaryDir scratch;
    const QString data = scratch.path() + QStringLiteral("/PrintServer");
    char answer = 0;
    const pid_t child = holdInChild(
        [&data] {
            // static so the lock outlives the lambda; the child never returns from pause, so its
            // destructor never runs.
            static PrintingLock lock(data); // held until the child is killed
            return lock.acquire();
        },
        answer);
    ASSERT_GT(child, 0);
    EXPECT_EQ(answer, 'y');
    {
        PrintingLock refused(data);
        EXPECT_FALSE(refused.acquire());
    }
    endChild(child);
    PrintingLock later(data);
    EXPECT_TRUE(later.acquire());
}

TEST(PrintingLock, AFolderThatCannotBeMadeIsAnError)
{
    QTemporaryDir scratch;
    QFile blocker(scratch.path() + QStringLiteral("/Quillbay"));
    // A plain file named like the parent folder makes creating the data folder impossible.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder belongs
    blocker.close();
    PrintingLock lock(scratch.path() + QStringLiteral("/Quillbay/PrintServer"));
    try {
        // acquire must throw here; returning without an exception is recorded as a failure.
        lock.acquire();
        ADD_FAILURE() << "taken";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("Unable to create folder"), std::string::npos)
            << error.what();
    }
}

TEST(PrintingLock, ARefusedStartFindsOnlyTheHoldersOwnSocket)
{
    QTemporaryDir scratch;
    const QString data = scratch.path() + QStringLiteral("/PrintServer");
    PrintingLock holder(data);
    ASSERT_TRUE(holder.acquire());
    PrintingLock refused(data);
    ASSERT_FALSE(refused.acquire());

    QLocalServer server;
    const QString socket = scratch.path() + QStringLiteral("/holder.sock");
    ASSERT_TRUE(server.listen(socket));
    const QString plainFile = scratch.path() + QStringLiteral("/not-a-socket");
    QFile(plainFile).open(QIODevice::WriteOnly);

    struct Case
    {
        const char* name;
        QString published;
        QString found;
    };
    const Case cases[] = {
        {"the holder's socket", socket, socket},
        {"a file that is no socket", plainFile, QString()},
        {"a path where nothing is", scratch.path() + QStringLiteral("/gone.sock"), QString()},
        {"nothing: it cannot be reached", QString(), QString()},
    };
    for (const Case& c : cases) {
        holder.publishSocket(c.published);
        // holderSocket gives back the published path only when something is listening at it; a
        // plain file, a missing path or nothing published gives an empty string.
        EXPECT_EQ(refused.holderSocket(0), c.found) << c.name;
    }
    // A later holder voids what an earlier one published.
    {
        PrintingLock ended(scratch.path() + QStringLiteral("/Other"));
        ASSERT_TRUE(ended.acquire());
        // This holder publishes a listening socket and then releases the lock at the end of the
        // block.
        ended.publishSocket(socket);
    }
    PrintingLock next(scratch.path() + QStringLiteral("/Other"));
    ASSERT_TRUE(next.acquire());
    // The next holder published nothing, so a third lock finds no socket even though the socket
    // published earlier still listens.
    EXPECT_EQ(PrintingLock(scratch.path() + QStringLiteral("/Other")).holderSocket(0), QString());
}

TEST(InstanceClaim, ConfigurationWindowsNeverKeepAPrintingInstanceFromStarting)
{
    const EnvironmentValue back("XDG_RUNTIME_DIR", nullptr); // each test names its own
    QTemporaryDir scratch;
    const QString data = scratch.path() + QStringLiteral("/data/Quillbay/PrintServer");
    const QString runtimeA = scratch.path() + QStringLiteral("/runtime-a");
    const QString runtimeB = scratch.path() + QStringLiteral("/runtime-b");
    for (const QString& folder : {runtimeA, runtimeB})
        ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    const auto inRuntime = [](const QString& folder) {
        // Each claim is made after this call, so it reads whichever runtime folder was set last.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    };

    inRuntime(runtimeA);
    InstanceClaim config(data, InstanceClaim::Kind::Configuration);
    ASSERT_TRUE(config.take());
    InstanceClaim printing(data, InstanceClaim::Kind::Printing);
    ASSERT_TRUE(printing.take()) << "a configuration window kept the printing instance out";
    EXPECT_FALSE(printing.socketPath().isEmpty());
    // The printing claim gets its own socket path, distinct from the configuration window's.
    EXPECT_NE(printing.socketPath(), config.socketPath());

    // Another printing start is refused in any runtime folder; windows still start.
    for (const QString& runtime : {runtimeA, runtimeB}) {
        inRuntime(runtime);
        InstanceClaim second(data, InstanceClaim::Kind::Printing);
        // The printing refusal holds in either runtime folder, so it follows the data folder and
        // not the runtime folder.
        EXPECT_FALSE(second.take()) << runtime.toStdString();
        InstanceClaim window(data, InstanceClaim::Kind::Configuration);
        EXPECT_TRUE(window.take()) << runtime.toStdString();
    }
}

TEST(InstanceClaim, ARefusedStartReachesThePrintingInstanceInAnotherRuntimeFolder)
{
    const EnvironmentValue back("XDG_RUNTIME_DIR", nullptr); // each test names its own
    QTemporaryDir scratch;
    const QString data = scratch.path() + QStringLiteral("/data/Quillbay/PrintServer");
    const QString runtimeA = scratch.path() + QStringLiteral("/runtime-a");
    const QString runtimeB = scratch.path() + QStringLiteral("/runtime-b");
    for (const QString& folder : {runtimeA, runtimeB})
        ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);

    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeA));
    InstanceClaim printing(data, InstanceClaim::Kind::Printing);
    ASSERT_TRUE(printing.take());
    QLocalServer server;
    ASSERT_TRUE(server.listen(printing.socketPath()));
    // The socket is published only once the server listens on it, which lets a refused start reach
    // it.
    printing.publishSocket(printing.socketPath());

    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeB));
    InstanceClaim refused(data, InstanceClaim::Kind::Printing);
    ASSERT_FALSE(refused.take());
    EXPECT_TRUE(refused.sendToPrintingInstance("show"));
    // The connection arriving at this server shows that the start refused under runtime-b reached
    // the instance registered under runtime-a.
    EXPECT_TRUE(server.waitForNewConnection(5000));
    // Nobody registered in this runtime folder: "raise" goes to the printing instance too.
    EXPECT_TRUE(refused.sendToLastRegistered("raise"));
}

} // namespace
