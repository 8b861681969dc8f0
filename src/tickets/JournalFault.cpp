/*
 * Turns failures of the print journal into worded errors. sqliteResultCode reduces Qt's native
 * error text to SQLite's primary code. isDamagedJournalCode sorts that code into a damaged file or
 * any other fault. journalFault then picks the "cannot be read" text or the "cannot be written"
 * text, and whatToDo adds advice for the second kind.
 */
#include "tickets/JournalFault.h"

#include <QDir>
#include <QSqlError>

namespace {

// SQLite's primary result codes the journal's texts tell apart (sqlite3.h).
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteNotADatabase = 26;

// Gives advice only for faults that pass once mended. SQLITE_FULL and SQLITE_BUSY/LOCKED get their
// own text; every other code, 0 included, gets the advice to make the file writable.
QString whatToDo(int sqliteCode)
{
    switch (sqliteCode) {
    case kSqliteFull:
        return QStringLiteral("Free space on the disk that holds it.");
    case kSqliteBusy:
    case kSqliteLocked:
        return QStringLiteral("Another program holds a lock on it: close that program (a second "
                              "print server on the same data folder, a backup or a database "
                              "viewer).");
    default:
        return QStringLiteral("Make the file and its folder writable for this user again (their "
                              "owner and permissions, an immutable flag, a read-only or full "
                              "disk).");
    }
}

} // namespace

// nativeErrorCode is text; text that is not a number, an empty one included, gives 0. An extended
// code such as 779 reduces to 779 & 0xff = 11, which isDamagedJournalCode reads as a damaged file.
int sqliteResultCode(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // Extended result codes carry the primary one in their low byte.
    return ok ? code & 0xff : 0;
}

bool isDamagedJournalCode(int sqliteCode)
{
    return sqliteCode == kSqliteCorrupt || sqliteCode == kSqliteNotADatabase;
}

TicketsError journalFault(const QString& path, const QString& why, int sqliteCode)
{
    const QString file = QDir::toNativeSeparators(path);
    // A damaged file is the only case whose text tells the person to move the file aside. Every
    // other code, 0 included, gets the writable text with whatToDo's advice.
    if (isDamagedJournalCode(sqliteCode))
        return TicketsError(
            QStringLiteral("The print journal %1 cannot be read (%2). Printing has stopped. To "
                           "go on, quit the print server, move that file aside and start it "
                           "again: it begins a new journal. Bookings printed shortly before "
                           "may then print a second time; check them.")
                .arg(file, why));
    return TicketsError(QStringLiteral("The print journal %1 cannot be written (%2). Printing has "
                                       "stopped until it can; the print server tries again at "
                                       "every poll. %3 Leave the file where it is: it records "
                                       "which bookings were printed.")
                            .arg(file, why, whatToDo(sqliteCode)));
}
