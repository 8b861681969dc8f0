// Narrowing a data folder an earlier version left open: what is the program's loses group and
// others' rights, and nothing else changes, whatever a link inside names.

#include "app/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

enum class Kind
{
    Folder,
    File,
    Fifo,
};

struct Entry
{
    const char* path; // under the test's folder; "data" is the data folder
    Kind kind;
    mode_t before;
    mode_t after;
    bool otherUser = false; // owned by another user
};

// An earlier version's data folder, with what is not the program's beside it and outside it.
const Entry kEntries[] = {
    {"data", Kind::Folder, 0755, 0700},
    {"data/Settings", Kind::Folder, 0755, 0700},
    {"data/Settings/userSettings.ini", Kind::File, 0644, 0600},
    {"data/Log", Kind::Folder, 0775, 0700},
    {"data/Log/log.txt", Kind::File, 0664, 0600},
    {"data/Templates", Kind::Folder, 0755, 0700},
    {"data/Templates/standard.fr3", Kind::File, 0644, 0600},
    {"data/Journal", Kind::Folder, 0755, 0700},
    {"data/Journal/printJournal.sqlite", Kind::File, 0644, 0600},
    {"data/Journal/printJournal.sqlite-wal", Kind::File, 0644, 0600},
    {"data/Output", Kind::Folder, 0777, 0700},
    {"data/Output/2026-12-01_100000_A12BCD_job1001.pdf", Kind::File, 0666, 0600},
    {"data/Output/run-script", Kind::File, 0755, 0700}, // the owner's rights stay
    {"data/Output/already-private.pdf", Kind::File, 0400, 0400},
    {"data/Download", Kind::Folder, 0755, 0700},
    {"data/Download/.printserver_7.5_amd64.deb.partial-Ab12Cd", Kind::File, 0644, 0600},
    {"data/printing.lock", Kind::File, 0644, 0600},
    // Not the program's: left as they are.
    {"data/notes.txt", Kind::File, 0644, 0644},
    {"data/Backup", Kind::Folder, 0755, 0755},
    {"data/Backup/old.pdf", Kind::File, 0644, 0644},
    {"data/Output/Archive", Kind::Folder, 0755, 0755},
    {"data/Output/Archive/2026-11.pdf", Kind::File, 0644, 0644},
    {"data/Output/pipe", Kind::Fifo, 0644, 0644},
    {"data/Output/someone-elses.pdf", Kind::File, 0644, 0644, true},
    {"elsewhere", Kind::Folder, 0755, 0755},
    {"elsewhere/shared.pdf", Kind::File, 0644, 0644},
};

// Links a user made inside the data folder, each naming something outside it.
const char* const kLinks[][2] = {
    {"data/Output/shared.pdf", "elsewhere/shared.pdf"},
    {"data/Output/elsewhere", "elsewhere"},
    {"data/Templates/printing.lock", "elsewhere/shared.pdf"},
};

TEST(PrivateFiles, NarrowsOnlyTheProgramsFoldersAndFilesAndFollowsNoLink)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const auto at = [&root](const char* path) { return root.filePath(QString::fromUtf8(path)); };
    for (const Entry& entry : kEntries) {
        const QByteArray path = QFile::encodeName(at(entry.path));
        switch (entry.kind) {
        case Kind::Folder:
            ASSERT_TRUE(QDir().mkpath(at(entry.path)));
            break;
        case Kind::File: {
            QFile file(at(entry.path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << entry.path;
            break;
        }
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(path.constData(), entry.before), 0) << entry.path;
            break;
        }
        ASSERT_EQ(::chmod(path.constData(), entry.before), 0) << entry.path;
        // Root may give a file away; as another user the test cannot, and leaves that case out.
        if (entry.otherUser && ::geteuid() == 0) {
            ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
        }
    }
    for (const auto& [link, target] : kLinks)
        ASSERT_TRUE(QFile::link(at(target), at(link))) << link;

    EXPECT_GT(narrowDataFolderAccess(at("data")), 0);

    for (const Entry& entry : kEntries) {
        if (entry.otherUser && ::geteuid() != 0)
            continue;
        EXPECT_EQ(modeOf(at(entry.path)), entry.after)
            << entry.path << ": " << std::oct << modeOf(at(entry.path));
    }
    // A second start finds nothing left to narrow.
    EXPECT_EQ(narrowDataFolderAccess(at("data")), 0);
}

// A folder the program makes is its user's, however it was asked for; its parents are made
// where missing.
TEST(PrivateFiles, MakesPrivateFoldersAndRefusesAFileInTheWay)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("a/b/Output"));
    const mode_t before = ::umask(022);
    EXPECT_TRUE(makePrivateFolder(folder));
    ::umask(before);
    EXPECT_EQ(modeOf(folder), 0700u);

    QFile blocker(root.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(makePrivateFolder(root.filePath(QStringLiteral("blocker"))));
    EXPECT_FALSE(makePrivateFolder(root.filePath(QStringLiteral("blocker/Journal"))));
}

} // namespace
