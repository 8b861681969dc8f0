#pragma once

#include "tickets/TicketsError.h"

#include <QString>

class QSqlError;

// What a fault of the print journal means for whoever has to mend it. Only a file SQLite finds
// damaged (not a database, a corrupt page) has to be moved aside: a new journal then begins, and
// bookings whose clearing was not yet confirmed may print a second time. Every other fault (a
// folder or file that cannot be written, a full disk, a lock another program holds) passes once
// it is mended, with the journal as it was; moving the file aside then would only print
// unconfirmed bookings twice, so its text never says so.

// An SQL statement of the journal failed; carries SQLite's result code for that choice.
class JournalError : public TicketsError
{
public:
    JournalError(const QString& message, int sqliteCode)
        : TicketsError(message), m_sqliteCode(sqliteCode)
    {}
    // SQLite's primary result code (SQLITE_CORRUPT, SQLITE_FULL …), 0 when not known.
    int sqliteCode() const noexcept { return m_sqliteCode; }

private:
    int m_sqliteCode = 0;
};

// SQLite's primary result code of an error reported through Qt SQL, 0 when there is none.
int sqliteResultCode(const QSqlError& error);

// Whether SQLite's result code says the file itself is damaged (SQLITE_NOTADB, SQLITE_CORRUPT).
bool isDamagedJournalCode(int sqliteCode);

// The message for a journal at `path` that cannot be used, for SQLite's result code
// `sqliteCode` and the reason `why`: "cannot be read … move that file aside" for a damaged file,
// "cannot be written …" with what to do for every other fault.
TicketsError journalFault(const QString& path, const QString& why, int sqliteCode);
