// Each way the print journal can fail, and the text it stops printing with: only a file SQLite
// finds damaged is to be moved aside. Following that advice for any other fault would begin a new
// journal and print bookings whose clearing was not yet confirmed a second time.
//
// The tests run as root, which permission bits do not stop: the faults are made with what stops
// root too (a file in the folder's place, the immutable flag, a lock, a file size limit).

#include "tickets/JournalFault.h"
#include "tickets/PrintJournal.h"
#include "tickets/TicketsError.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QDateTime kMonday(QDate(2026, 12, 7), QTime(10, 0), Qt::UTC);
const QString kBox = PrintJournal::printerKey(QStringLiteral("BOX-OFFICE-1"));

// Sets or clears the immutable flag, which keeps root from writing too. False where the file
// system or the process cannot.
bool setImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// A fault made on the journal; destroying it mends it.
class Fault
{
public:
    explicit Fault(std::function<void()> mend = {}) : m_mend(std::move(mend)) {}
    ~Fault()
    {
        if (m_mend)
            m_mend();
    }
    Fault(const Fault&) = delete;
    Fault& operator=(const Fault&) = delete;

private:
    std::function<void()> m_mend;
};

using MakeFault = std::function<std::unique_ptr<Fault>(const QString& journalPath)>;

std::unique_ptr<Fault> immutable(const QString& path)
{
    if (!setImmutable(path, true))
        return nullptr;
    return std::make_unique<Fault>([path] { setImmutable(path, false); });
}

std::unique_ptr<Fault> folderTakenByAFile(const QString& journalPath)
{
    const QString folder = QFileInfo(journalPath).absolutePath();
    QFile file(folder);
    if (!file.open(QIODevice::WriteOnly))
        return nullptr;
    file.close();
    return std::make_unique<Fault>([folder] { QFile::remove(folder); });
}

std::unique_ptr<Fault> folderImmutable(const QString& journalPath)
{
    const QString folder = QFileInfo(journalPath).absolutePath();
    QDir().mkpath(folder);
    return immutable(folder);
}

// A second connection holds the file's exclusive lock, as another program with the journal
// open in a write would.
std::unique_ptr<Fault> lockHeld(const QString& journalPath)
{
    const QString name = QStringLiteral("lock holder");
    const auto release = [name] {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isOpen())
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    };
    bool held = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(journalPath);
        if (db.open()) {
            QSqlQuery lock(db);
            held = lock.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE")) &&
                   lock.exec(QStringLiteral("BEGIN EXCLUSIVE")) &&
                   lock.exec(QStringLiteral("UPDATE printed SET reason = reason"));
        }
    }
    if (!held) {
        release();
        return nullptr;
    }
    return std::make_unique<Fault>(release);
}

// No byte more may be written to any file of the process: as a full disk, for the journal.
std::unique_ptr<Fault> diskFull(const QString&)
{
    rlimit before{};
    if (::getrlimit(RLIMIT_FSIZE, &before) != 0)
        return nullptr;
    rlimit full = before;
    full.rlim_cur = 0;
    // A write past the limit would otherwise end the process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &full) != 0) {
        std::signal(SIGXFSZ, previous);
        return nullptr;
    }
    return std::make_unique<Fault>([before, previous] {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
    });
}

std::unique_ptr<Fault> notADatabase(const QString& journalPath)
{
    QDir().mkpath(QFileInfo(journalPath).absolutePath());
    QFile file(journalPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return nullptr;
    file.write(QByteArray(8192, 'x'));
    return std::make_unique<Fault>();
}

// The page of the table of printed jobs is overwritten, as a failing disk would leave it.
std::unique_ptr<Fault> corruptPage(const QString& journalPath)
{
    int page = 0;
    int pageSize = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("r"));
        db.setDatabaseName(journalPath);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = "
                                          "'printed'")) &&
                query.next())
                page = query.value(0).toInt();
            if (query.exec(QStringLiteral("PRAGMA page_size")) && query.next())
                pageSize = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("r"));
    QFile file(journalPath);
    if (page < 2 || pageSize < 512 || !file.open(QIODevice::ReadWrite) ||
        !file.seek(qint64(page - 1) * pageSize))
        return nullptr;
    file.write(QByteArray(64, '\xff'));
    return std::make_unique<Fault>();
}

struct FaultCase
{
    const char* name;
    bool withJournal; // a journal with a printed job is there before the fault
    MakeFault make;
    bool damaged;       // the file is to be moved aside; nothing mends it
    const char* advice; // what the text says to do
    // Made with the immutable flag, which some file systems and containers do not offer.
    bool needsImmutableFlag = false;
};

const char kMoveAside[] = "move that file aside";
const char kMakeWritable[] = "Make the file and its folder writable for this user";
const char kCloseHolder[] = "Another program holds a lock on it";

const FaultCase kFaults[] = {
    {"FolderTakenByAFile", false, folderTakenByAFile, false, kMakeWritable},
    {"NewJournalInAnImmutableFolder", false, folderImmutable, false, kMakeWritable, true},
    {"JournalInAnImmutableFolder", true, folderImmutable, false, kMakeWritable, true},
    {"ImmutableFile", true, immutable, false, kMakeWritable, true},
    {"LockHeldByAnotherConnection", true, lockHeld, false, kCloseHolder},
    {"NewJournalOnAFullDisk", false, diskFull, false, kMakeWritable},
    {"JournalOnAFullDisk", true, diskFull, false, kMakeWritable},
    {"NotADatabase", false, notADatabase, true, kMoveAside},
    {"CorruptPage", true, corruptPage, true, kMoveAside},
};

class JournalFault : public ::testing::TestWithParam<FaultCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral("Journal/printJournal.sqlite"));
    }

    QTemporaryDir m_folder;
    QString m_path;
};

TEST_P(JournalFault, NamesTheRealCauseAndWhatToDo)
{
    const FaultCase& fault = GetParam();
    if (fault.withJournal) {
        PrintJournal journal(m_path);
        journal.recordIntent(kBox, QStringLiteral("12"), QStringLiteral("A12BCD"),
                             QStringLiteral("printServer job 12 A12BCD"), QStringLiteral("capture"),
                             kMonday);
        journal.recordCompleted(kBox, QStringLiteral("12"));
    }
    const qsizetype connections = QSqlDatabase::connectionNames().size();
    std::unique_ptr<Fault> made = fault.make(m_path);
    if (!made && fault.needsImmutableFlag)
        GTEST_SKIP() << "this file system or process cannot set the immutable flag";
    ASSERT_TRUE(made) << "the fault could not be made";

    QString message;
    try {
        PrintJournal opened(m_path);
    } catch (const TicketsError& e) {
        message = e.message();
    }
    made.reset(); // mended before anything else writes a file
    ASSERT_FALSE(message.isEmpty()) << "the journal opened despite the fault";

    const QString written = QStringLiteral("The print journal %1 cannot be written (").arg(m_path);
    const QString read = QStringLiteral("The print journal %1 cannot be read (").arg(m_path);
    EXPECT_TRUE(message.startsWith(fault.damaged ? read : written)) << message.toStdString();
    EXPECT_TRUE(message.contains(QLatin1String(fault.advice))) << message.toStdString();
    EXPECT_EQ(message.contains(QLatin1String(kMoveAside)), fault.damaged) << message.toStdString();
    if (!fault.damaged) {
        EXPECT_TRUE(message.contains(QLatin1String("tries again"))) << message.toStdString();
    }
    // Tried again at every poll: a refusal leaves no connection behind.
    EXPECT_EQ(QSqlDatabase::connectionNames().size(), connections);

    if (fault.damaged)
        return;
    // Mended, the same journal opens with what it knew: nothing to move aside, nothing to print
    // again.
    PrintJournal mended(m_path);
    if (fault.withJournal) {
        EXPECT_EQ(mended.state(kBox, QStringLiteral("12")), PrintJournal::JobState::Completed);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, JournalFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
