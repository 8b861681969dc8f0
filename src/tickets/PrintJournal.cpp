/*
 * Keeps a record, in an SQLite file, of each booking the loop sends to each printer, so that its
 * outcome and its clearing at the service outlast a restart. The constructor opens the file under
 * a connection name of its own, sets WAL, full sync and secure delete, creates or widens the
 * tables and proves that a write works; every other method looks that connection up by name. A row
 * in printed goes from intent to submitted and then to completed, failed or unresolved, and a
 * completed row is later marked clear_requested and cleared_at. Reprints by hand live in reprints,
 * and the Entry overloads choose the table by Entry::Kind.
 */
#include "tickets/PrintJournal.h"

#include "app/Cipher.h"
#include "app/PrivateFiles.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "tickets/JournalFault.h"
#include "tickets/TicketsError.h"

#include <QAtomicInt>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const char kDriver[] = "QSQLITE";

// The columns added to the first form of the table, with their definitions. Rows written by
// earlier versions were journalled once CUPS accepted them: they count as completed.
const char* const kAddedColumns[][2] = {
    {"state", "TEXT NOT NULL DEFAULT 'completed'"},
    {"title", "TEXT NOT NULL DEFAULT ''"},
    {"printer", "TEXT NOT NULL DEFAULT ''"},
    {"queue", "TEXT NOT NULL DEFAULT ''"},
    {"cups_job", "INTEGER NOT NULL DEFAULT 0"},
    {"reason", "TEXT NOT NULL DEFAULT ''"},
    {"failures", "INTEGER NOT NULL DEFAULT 0"},
    {"clear_requested", "INTEGER NOT NULL DEFAULT 0"},
    {"changed_at", "TEXT"},
    {"job_data", "BLOB"},
    {"returned_at", "TEXT"},
    {"by_hand", "INTEGER NOT NULL DEFAULT 0"},
};

// readEntry reads these by position, so a column added or moved here must move there too. job_data
// appears only as whether it is present, so listing rows never loads the job blobs.
const char kColumns[] =
    "printer_key, job_id, booking_reference, printed_at, spooled_as, cleared_at, state, title, "
    "printer, queue, cups_job, reason, failures, clear_requested, job_data IS NOT NULL, "
    "returned_at, by_hand";

// readReprint reads these by position, id first. The reprints table has no failures, clearing or
// job_data columns.
const char kReprintColumns[] = "id, printer_key, job_id, booking_reference, printed_at, printer, "
                               "queue, cups_job, spooled_as, state, reason, title";

// Every stored time goes through here as UTC text with milliseconds in one format. That way SQL
// comparisons and ORDER BY on these columns sort the text in time order.
QString isoTime(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime fromIso(const QVariant& value)
{
    // SQL NULL, as in a row never cleared or never returned, gives an invalid QDateTime. Anything
    // else is read back as UTC and shown in local time.
    if (value.isNull())
        return {};
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs).toLocalTime();
}

// Gives the text each state has in the state columns. Unknown has none and gives a null QString,
// which run binds as '' and so matches no state written here.
QString stateName(PrintJournal::JobState state)
{
    switch (state) {
    case PrintJournal::JobState::Intent:
        return QStringLiteral("intent");
    case PrintJournal::JobState::Submitted:
        return QStringLiteral("submitted");
    case PrintJournal::JobState::Completed:
        return QStringLiteral("completed");
    case PrintJournal::JobState::Failed:
        return QStringLiteral("failed");
    case PrintJournal::JobState::Unresolved:
        return QStringLiteral("unresolved");
    case PrintJournal::JobState::Unknown:
        break;
    }
    return {};
}

PrintJournal::JobState stateFrom(const QString& name)
{
    using State = PrintJournal::JobState;
    // Inverse of stateName, found by trying each named state in turn; text that matches none reads
    // as Unknown.
    for (const State state :
         {State::Intent, State::Submitted, State::Completed, State::Failed, State::Unresolved}) {
        if (stateName(state) == name)
            return state;
    }
    return State::Unknown;
}

// Every SQL failure leaves as a JournalError that carries SQLite's primary code, so the
// constructor can tell a damaged file from any other fault. `what` completes "cannot …", for
// example "be read".
[[noreturn]] void fail(const QString& what, const QSqlError& error)
{
    throw JournalError(QStringLiteral("The print journal cannot %1: %2").arg(what, error.text()),
                       sqliteResultCode(error));
}

// Prepares the statement, binds `values` by position in order, and executes it, throwing through
// fail if either step fails. A successful SELECT comes back positioned before its first row.
QSqlQuery run(const QSqlDatabase& db, const QString& what, const QString& sql,
              const QVariantList& values = {})
{
    QSqlQuery query(db);
    if (!query.prepare(sql))
        fail(what, query.lastError());
    // A null QString binds as SQL NULL; every text column here holds text, empty included.
    for (const QVariant& value : values) {
        // Without this, a default QString() argument such as an empty title would bind as NULL and
        // break a NOT NULL text column.
        const bool nullText = value.typeId() == QMetaType::QString && value.toString().isNull();
        query.addBindValue(nullText ? QVariant(QStringLiteral("")) : value);
    }
    if (!query.exec())
        fail(what, query.lastError());
    return query;
}

// Indexes follow kColumns; index 14 is the flag for whether job_data is present, not the data
// itself.
PrintJournal::Entry readEntry(const QSqlQuery& query)
{
    PrintJournal::Entry entry;
    entry.printerKey = query.value(0).toString();
    entry.jobId = query.value(1).toString();
    entry.bookingReference = query.value(2).toString();
    entry.printedAt = fromIso(query.value(3));
    entry.spooledAs = query.value(4).toString();
    entry.clearedAt = fromIso(query.value(5));
    entry.state = stateFrom(query.value(6).toString());
    entry.title = query.value(7).toString();
    entry.printer = query.value(8).toString();
    entry.queue = query.value(9).toString();
    entry.cupsJob = query.value(10).toInt();
    entry.reason = query.value(11).toString();
    entry.failures = query.value(12).toInt();
    entry.clearRequested = query.value(13).toInt() != 0;
    entry.hasJobData = query.value(14).toInt() != 0;
    entry.returnedAt = fromIso(query.value(15));
    entry.byHand = query.value(16).toInt() != 0;
    return entry;
}

// Indexes follow kReprintColumns. Setting the Reprint kind sends this entry's later record calls
// to the reprints table by reprintId.
PrintJournal::Entry readReprint(const QSqlQuery& query)
{
    PrintJournal::Entry reprint;
    reprint.kind = PrintJournal::Entry::Kind::Reprint;
    reprint.reprintId = query.value(0).toLongLong();
    reprint.printerKey = query.value(1).toString();
    reprint.jobId = query.value(2).toString();
    reprint.bookingReference = query.value(3).toString();
    reprint.printedAt = fromIso(query.value(4));
    reprint.printer = query.value(5).toString();
    reprint.queue = query.value(6).toString();
    reprint.cupsJob = query.value(7).toInt();
    reprint.spooledAs = query.value(8).toString();
    reprint.state = stateFrom(query.value(9).toString());
    reprint.reason = query.value(10).toString();
    reprint.title = query.value(11).toString();
    return reprint;
}

// Removes the connection again when opening fails, so that a journal tried at every poll
// cannot pile up connections (and their file descriptors).
class ConnectionGuard final
{
public:
    explicit ConnectionGuard(QString name) : m_name(std::move(name)) {}
    // Runs only while the name has not been released, that is, only when the constructor throws.
    ~ConnectionGuard()
    {
        if (m_name.isEmpty())
            return;
        {
            // Passing false fetches the handle without opening it. The handle is closed and
            // dropped in its own scope, because removeDatabase warns and leaves the connection in
            // place while a handle to it still exists.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;
    // The constructor calls this as its last step, leaving the connection to ~PrintJournal.
    void release() { m_name.clear(); }

private:
    QString m_name;
};

} // namespace

PrintJournal::PrintJournal(const QString& path) : m_path(path)
{
    // fetchAndAddRelaxed returns the old value, so journals get printJournal-0, then
    // printJournal-1, and so on, even across threads. No two journal objects share or replace a Qt
    // connection.
    static QAtomicInt counter;
    m_connection = QStringLiteral("printJournal-%1").arg(counter.fetchAndAddRelaxed(1));
    // Checked before the connection is added, so this failure leaves nothing to remove.
    if (!QSqlDatabase::isDriverAvailable(QLatin1String(kDriver)))
        throw TicketsError(QStringLiteral("The print journal cannot be opened: Qt's SQLite "
                                          "driver is not installed"));
    // From here on, any throw removes the named connection again, so failed opens retried at each
    // poll leave nothing behind.
    ConnectionGuard guard(m_connection);
    // Its folder holds customers' names and addresses: this user's only.
    const QString folder = QFileInfo(path).absolutePath();
    // With no SQLite code here, journalFault words this as a file that cannot be written and gives
    // the default advice.
    if (!makePrivateFolder(folder))
        throw journalFault(
            path,
            QStringLiteral("its folder %1 cannot be made").arg(QDir::toNativeSeparators(folder)),
            0);
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(kDriver), m_connection);
    db.setDatabaseName(path);
    // Another instance (a configuration window) may hold the file for a moment.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    // Only a damaged file is to be moved aside; any other fault passes once mended.
    if (!db.open())
        throw journalFault(path, db.lastError().text(), sqliteResultCode(db.lastError()));
    {
        // Opening alone may not read the file, so this first read is where a damaged file or a
        // non-database file shows up. Its code then picks the "move aside" text.
        QSqlQuery read(db);
        if (!read.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
            throw journalFault(path, read.lastError().databaseText(),
                               sqliteResultCode(read.lastError()));
    }
    // Owner read and write only, whatever mode the file was created with.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Any failure in the setup below or in testWrite is worded again by journalFault, so the
    // caller gets the same kind of message as for a failed open.
    try {
        // WAL keeps readers and the writer apart; FULL makes each commit survive a power cut.
        run(db, QStringLiteral("be opened"), QStringLiteral("PRAGMA journal_mode=WAL"));
        run(db, QStringLiteral("be opened"), QStringLiteral("PRAGMA synchronous=FULL"));
        // Customers' names and addresses that go are overwritten, not left in free pages.
        run(db, QStringLiteral("be opened"), QStringLiteral("PRAGMA secure_delete=ON"));
        // The first form of printed has one row per printer_key and job_id, so a booking sent
        // again to the same printer reuses its row rather than adding one.
        run(db, QStringLiteral("be created"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS printed ("
                           " printer_key TEXT NOT NULL,"
                           " job_id TEXT NOT NULL,"
                           " booking_reference TEXT NOT NULL DEFAULT '',"
                           " printed_at TEXT NOT NULL,"
                           " spooled_as TEXT NOT NULL DEFAULT '',"
                           " cleared_at TEXT,"
                           " PRIMARY KEY (printer_key, job_id))"));
        // Column 1 of table_info is the column name. Only names missing from an older file are
        // added, so a file that is already up to date runs no ALTER.
        QStringList present;
        QSqlQuery columns =
            run(db, QStringLiteral("be read"), QStringLiteral("PRAGMA table_info(printed)"));
        while (columns.next())
            present.append(columns.value(1).toString());
        for (const auto& [name, definition] : kAddedColumns) {
            if (!present.contains(QLatin1String(name)))
                run(db, QStringLiteral("be updated"),
                    QStringLiteral("ALTER TABLE printed ADD COLUMN %1 %2")
                        .arg(QLatin1String(name), QLatin1String(definition)));
        }
        // Each reprint by hand gets its own AUTOINCREMENT row, so one booking can be reprinted any
        // number of times without touching its printed row.
        run(db, QStringLiteral("be updated"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS reprints ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " printer_key TEXT NOT NULL,"
                           " job_id TEXT NOT NULL,"
                           " booking_reference TEXT NOT NULL DEFAULT '',"
                           " printed_at TEXT NOT NULL,"
                           " title TEXT NOT NULL DEFAULT '',"
                           " printer TEXT NOT NULL DEFAULT '',"
                           " queue TEXT NOT NULL DEFAULT '',"
                           " cups_job INTEGER NOT NULL DEFAULT 0,"
                           " spooled_as TEXT NOT NULL DEFAULT '',"
                           " state TEXT NOT NULL DEFAULT 'intent',"
                           " reason TEXT NOT NULL DEFAULT '',"
                           " changed_at TEXT)"));
        // What the program learnt and must not forget across a restart.
        run(db, QStringLiteral("be updated"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS facts (name TEXT PRIMARY KEY, value TEXT "
                           "NOT NULL, changed_at TEXT)"));
        // Keyed by printerKey's hash; printer_id holds the GUID as encryptIdentifier returns it.
        run(db, QStringLiteral("be updated"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS previous_printers (printer_key TEXT "
                           "PRIMARY KEY, printer_id TEXT NOT NULL, since TEXT)"));
        // Serves the printed_at ordering of the listings, prune's age test and history's since
        // bound.
        run(db, QStringLiteral("be updated"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS printed_by_time ON printed (printed_at)"));
        // Every poll asks for the rows still at the printer: found without reading a month of
        // printed rows.
        run(db, QStringLiteral("be updated"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS printed_by_state ON printed (state)"));
        // Serves prune and history, which both select reprints by printed_at.
        run(db, QStringLiteral("be updated"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS reprints_by_time ON reprints (printed_at)"));
        // Runs after all schema work, so a file that opens and reads but cannot be written still
        // fails the constructor.
        testWrite();
    } catch (const JournalError& e) {
        // JournalError keeps SQLite's code. Any other TicketsError has no code and is worded as a
        // file that cannot be written.
        throw journalFault(path, e.message(), e.sqliteCode());
    } catch (const TicketsError& e) {
        throw journalFault(path, e.message(), 0);
    }
    // Only a fully set-up journal keeps its connection; ~PrintJournal removes it from then on.
    guard.release();
}

// Closes and removes the connection in the same order as ConnectionGuard: the handle is gone
// before removeDatabase runs.
PrintJournal::~PrintJournal()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QString PrintJournal::defaultPath()
{
    // The Journal subfolder is created, private to this user, by the constructor rather than here.
    return dataFolder() + QStringLiteral("/Journal/printJournal.sqlite");
}

QString PrintJournal::printerKey(const QString& printerGUID)
{
    // Rows are keyed by the SHA-256 of the GUID's UTF-8 bytes as 64 lowercase hex characters, so
    // the key columns never hold the GUID itself. A real key is never empty, which leaves '' free
    // for testWrite's probe row; the queries that list bookings exclude it with printer_key <> ''.
    return QString::fromLatin1(
        QCryptographicHash::hash(printerGUID.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString PrintJournal::historyHint()
{
    // Begins with "; " so that a caller can append it to a message.
    return QStringLiteral("; see Print History in the settings window");
}

void PrintJournal::testWrite()
{
    // The rows a job goes through, written and taken back in one committed transaction: a
    // full disk, a read-only file or a lock shows here as it would with a job.
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    // All three statements share one transaction, so the commit is where the disk is really
    // written, and the probe row never outlives this call.
    if (!db.transaction())
        fail(QStringLiteral("be written"), db.lastError());
    try {
        // OR REPLACE means a probe row left behind by an earlier run cannot make this insert fail
        // on the primary key.
        run(db, QStringLiteral("be written"),
            QStringLiteral("INSERT OR REPLACE INTO printed (printer_key, job_id, printed_at, "
                           "state) VALUES ('', '', ?, 'intent')"),
            {isoTime(QDateTime::currentDateTimeUtc())});
        run(db, QStringLiteral("be written"),
            QStringLiteral("UPDATE printed SET state = 'completed' WHERE printer_key = '' AND "
                           "job_id = ''"));
        run(db, QStringLiteral("be written"),
            QStringLiteral("DELETE FROM printed WHERE printer_key = '' AND job_id = ''"));
    } catch (...) {
        // Rolls back so the connection is not left inside a transaction, then rethrows the
        // original JournalError.
        db.rollback();
        throw;
    }
    // A failed commit is rolled back before the error is thrown, for the same reason. The error is
    // copied first, because the rollback can overwrite lastError.
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        fail(QStringLiteral("be written"), error);
    }
}

PrintJournal::JobState PrintJournal::state(const QString& printerKey, const QString& jobId) const
{
    const std::optional<Entry> found = entry(printerKey, jobId);
    // Unknown covers both a missing row and state text that stateFrom does not recognise.
    return found ? found->state : JobState::Unknown;
}

std::optional<PrintJournal::Entry> PrintJournal::entry(const QString& printerKey,
                                                       const QString& jobId) const
{
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          QStringLiteral("SELECT %1 FROM printed WHERE printer_key = ? AND "
                                         "job_id = ?")
                              .arg(QLatin1String(kColumns)),
                          {printerKey, jobId});
    // The primary key allows at most one row, so only the first is read.
    if (!query.next())
        return std::nullopt;
    return readEntry(query);
}

std::vector<PrintJournal::Entry> PrintJournal::entriesIn(JobState state) const
{
    // Goes through the list form with one state.
    return entriesIn({state});
}

namespace {

// "state IN (?, ?)" with the states' names to bind.
std::pair<QString, QVariantList>
stateCondition(std::initializer_list<PrintJournal::JobState> states)
{
    // One placeholder per state: {Failed, Unresolved} gives "state IN (?, ?)" with ["failed",
    // "unresolved"]. The names are bound as values, never spliced into the SQL.
    QStringList marks;
    QVariantList names;
    for (const PrintJournal::JobState state : states) {
        marks << QStringLiteral("?");
        names << stateName(state);
    }
    return {QStringLiteral("state IN (%1)").arg(marks.join(u", ")), names};
}

} // namespace

std::vector<PrintJournal::Entry>
PrintJournal::entriesIn(std::initializer_list<JobState> states) const
{
    const auto [condition, names] = stateCondition(states);
    QSqlQuery query =
        run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
            QStringLiteral("SELECT %1 FROM printed WHERE %2 ORDER BY printed_at, rowid")
                .arg(QLatin1String(kColumns), condition),
            names);
    std::vector<Entry> found;
    while (query.next())
        found.push_back(readEntry(query));
    return found;
}

bool PrintJournal::anyIn(std::initializer_list<JobState> states) const
{
    const auto [condition, names] = stateCondition(states);
    QSqlQuery query =
        run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
            QStringLiteral("SELECT EXISTS (SELECT 1 FROM printed WHERE %1)").arg(condition), names);
    // EXISTS always yields exactly one row, holding 0 or 1.
    return query.next() && query.value(0).toInt() != 0;
}

std::vector<PrintJournal::Entry> PrintJournal::entries(const QString& printerKey) const
{
    // Every row of one printer, oldest first, the probe row never among them because its key is
    // ''.
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          QStringLiteral("SELECT %1 FROM printed WHERE printer_key = ? ORDER BY "
                                         "printed_at, rowid")
                              .arg(QLatin1String(kColumns)),
                          {printerKey});
    std::vector<Entry> found;
    while (query.next())
        found.push_back(readEntry(query));
    return found;
}

// Written before the job is sent, so that a stop between sending and recording leaves an intent
// row rather than nothing. A booking not seen before gets a fresh row. A row that already exists
// is reset to intent with its CUPS fields and clearing emptied. It keeps its failure count only if
// it was failed, so the loop's retries add up toward kMaxPrintAttempts. An empty jobData binds as
// a null QByteArray, that is SQL NULL, and COALESCE then keeps the job data stored earlier.
// by_hand goes back to 0 because this is the loop's own attempt.
void PrintJournal::recordIntent(const QString& printerKey, const QString& jobId,
                                const QString& bookingReference, const QString& title,
                                const QString& printer, const QDateTime& at,
                                const QByteArray& jobData)
{
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a job before printing"),
        QStringLiteral(
            "INSERT INTO printed (printer_key, job_id, booking_reference, printed_at, "
            "spooled_as, cleared_at, state, title, printer, queue, cups_job, reason, failures, "
            "clear_requested, changed_at, job_data) VALUES (?, ?, ?, ?, '', NULL, 'intent', ?, ?, "
            "'', 0, '', 0, 0, ?, ?) ON CONFLICT (printer_key, job_id) DO UPDATE SET "
            "booking_reference = excluded.booking_reference, printed_at = excluded.printed_at, "
            "spooled_as = '', cleared_at = NULL, state = 'intent', title = excluded.title, "
            "printer = excluded.printer, queue = '', cups_job = 0, "
            "failures = CASE WHEN state = 'failed' THEN failures ELSE 0 END, "
            "clear_requested = 0, changed_at = excluded.changed_at, by_hand = 0, "
            "job_data = COALESCE(excluded.job_data, job_data)"),
        {printerKey, jobId, bookingReference, isoTime(at), title, printer, isoTime(at),
         jobData.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(jobData)});
}

// For a job that never reached the printer. A loop's first attempt, with no failures, leaves no
// trace. Any other intent row becomes failed, and one tried by hand gets at least
// kMaxPrintAttempts failures, so entriesNeedingPerson lists it again and the loop does not retry
// it. The DELETE runs first, so the UPDATE sees only the rows it kept, and both commit together.
void PrintJournal::forgetIntent(const QString& printerKey, const QString& jobId)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction())
        fail(QStringLiteral("record a job that did not print"), db.lastError());
    run(db, QStringLiteral("record a job that did not print"),
        QStringLiteral("DELETE FROM printed WHERE printer_key = ? AND job_id = ? AND "
                       "state = 'intent' AND failures = 0 AND by_hand = 0"),
        {printerKey, jobId});
    // A person's attempt goes back to the person: the attempt before it may have printed.
    run(db, QStringLiteral("record a job that did not print"),
        QStringLiteral("UPDATE printed SET state = 'failed', failures = CASE WHEN by_hand = 1 "
                       "THEN MAX(failures, ?) ELSE failures END WHERE printer_key = ? AND "
                       "job_id = ? AND state = 'intent'"),
        {kMaxPrintAttempts, printerKey, jobId});
    if (!db.commit())
        fail(QStringLiteral("record a job that did not print"), db.lastError());
}

void PrintJournal::recordSubmitted(const QString& printerKey, const QString& jobId,
                                   const QString& spooledAs, const QString& queue, int cupsJob)
{
    // Has no state guard: it moves the row whatever state it is in. With no matching row it
    // changes nothing and raises no error.
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a printed job"),
        QStringLiteral("UPDATE printed SET state = 'submitted', spooled_as = ?, queue = ?, "
                       "cups_job = ? WHERE printer_key = ? AND job_id = ?"),
        {spooledAs, queue, cupsJob, printerKey, jobId});
}

void PrintJournal::recordCompleted(const QString& printerKey, const QString& jobId,
                                   const QString& spooledAs)
{
    // An empty spooledAs keeps the name stored at submission, since NULLIF turns '' into NULL and
    // COALESCE falls back to the stored value. reason is emptied so the history no longer shows an
    // earlier failure.
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a printed job"),
        QStringLiteral("UPDATE printed SET state = 'completed', spooled_as = "
                       "COALESCE(NULLIF(?, ''), spooled_as), reason = '' WHERE printer_key = ? "
                       "AND job_id = ?"),
        {spooledAs, printerKey, jobId});
}

void PrintJournal::recordFailed(const QString& printerKey, const QString& jobId,
                                const QString& reason, const QDateTime& at)
{
    // Each failure adds one to the count. An attempt by hand jumps to at least kMaxPrintAttempts,
    // so 0 becomes MAX(1, kMaxPrintAttempts) and the row goes back to a person instead of to the
    // loop's retries.
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a failed job"),
        QStringLiteral("UPDATE printed SET state = 'failed', reason = ?, failures = CASE WHEN "
                       "by_hand = 1 THEN MAX(failures + 1, ?) ELSE failures + 1 END, "
                       "changed_at = ? WHERE printer_key = ? AND job_id = ?"),
        {reason, kMaxPrintAttempts, isoTime(at), printerKey, jobId});
}

void PrintJournal::recordUnresolved(const QString& printerKey, const QString& jobId,
                                    const QString& reason, const QDateTime& at)
{
    // failures is left as it is; an unresolved row needs a person whatever its count.
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a job of unknown outcome"),
        QStringLiteral("UPDATE printed SET state = 'unresolved', reason = ?, changed_at = ? WHERE "
                       "printer_key = ? AND job_id = ?"),
        {reason, isoTime(at), printerKey, jobId});
}

void PrintJournal::recordPrintAgainIntent(const QString& printerKey, const QString& jobId,
                                          const QString& bookingReference, const QString& title,
                                          const QString& printer, const QDateTime& at)
{
    // A person's retry of a failed or unresolved row: the same row goes back to intent with
    // by_hand set, and failures and job_data are kept. An empty booking reference keeps the stored
    // one. A row in any other state is not touched, so a row already completed or in flight is
    // never reset here.
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a job before printing"),
        QStringLiteral("UPDATE printed SET booking_reference = COALESCE(NULLIF(?, ''), "
                       "booking_reference), printed_at = ?, spooled_as = '', cleared_at = NULL, "
                       "state = 'intent', title = ?, printer = ?, queue = '', cups_job = 0, "
                       "clear_requested = 0, changed_at = ?, by_hand = 1 WHERE printer_key = ? "
                       "AND job_id = ? AND state IN ('failed', 'unresolved')"),
        {bookingReference, isoTime(at), title, printer, isoTime(at), printerKey, jobId});
}

bool PrintJournal::recordMarkedPrinted(const QString& printerKey, const QString& jobId,
                                       const QDateTime& at)
{
    // Returns false when no failed or unresolved row matched, for example when the row is already
    // completed or has been pruned. historySql compares spooled_as with this exact text to word
    // the outcome "printed (said by hand)", so the two must stay equal.
    const QSqlQuery query =
        run(QSqlDatabase::database(m_connection), QStringLiteral("record a printed job"),
            QStringLiteral("UPDATE printed SET state = 'completed', spooled_as = ?, reason = '', "
                           "changed_at = ?, by_hand = 1 WHERE printer_key = ? AND job_id = ? AND "
                           "state IN ('failed', 'unresolved')"),
            {QStringLiteral("marked printed by hand"), isoTime(at), printerKey, jobId});
    return query.numRowsAffected() > 0;
}

void PrintJournal::recordStillQueued(const QString& printerKey, const QString& jobId,
                                     const QByteArray& jobData, const QDateTime& at)
{
    // A row that changes nothing writes nothing: no sync at every poll for a booking that waits
    // for a person.
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a queued job"),
        QStringLiteral("UPDATE printed SET job_data = ?, returned_at = ? WHERE printer_key = ? "
                       "AND job_id = ? AND state IN ('failed', 'unresolved') AND (job_data IS "
                       "NULL OR job_data <> ? OR returned_at IS NULL OR returned_at < ?)"),
        {jobData, isoTime(at), printerKey, jobId, jobData, isoTime(at.addSecs(-3600))});
}

std::vector<PrintJournal::Entry> PrintJournal::entriesNeedingPerson() const
{
    // Uses the same test as historySql's needs_person: unresolved, or failed kMaxPrintAttempts
    // times or more. A failed row below that count is left to the loop.
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          QStringLiteral("SELECT %1 FROM printed WHERE printer_key <> '' AND "
                                         "(state = 'unresolved' OR (state = 'failed' AND "
                                         "failures >= ?)) ORDER BY printed_at, rowid")
                              .arg(QLatin1String(kColumns)),
                          {kMaxPrintAttempts});
    std::vector<Entry> found;
    while (query.next())
        found.push_back(readEntry(query));
    return found;
}

bool PrintJournal::cupsKeepsHistory() const
{
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          QStringLiteral("SELECT value FROM facts WHERE name = "
                                         "'cups_keeps_history'"));
    // Only "yes" counts; a missing fact or "unknown" reads as false.
    return query.next() && query.value(0).toString() == QStringLiteral("yes");
}

void PrintJournal::setCupsKeepsHistory(bool keeps)
{
    // False is stored as "unknown", never as a no, and cupsKeepsHistory reads it as false.
    const QString value = keeps ? QStringLiteral("yes") : QStringLiteral("unknown");
    // Written only when it changes: it is learnt again at every job that completes.
    run(QSqlDatabase::database(m_connection), QStringLiteral("record what CUPS keeps"),
        QStringLiteral("INSERT INTO facts (name, value, changed_at) VALUES "
                       "('cups_keeps_history', ?, ?) ON CONFLICT (name) DO UPDATE SET value = "
                       "excluded.value, changed_at = excluded.changed_at WHERE value <> "
                       "excluded.value"),
        {value, isoTime(QDateTime::currentDateTimeUtc())});
}

QStringList PrintJournal::previousPrinterIds() const
{
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          QStringLiteral("SELECT printer_id FROM previous_printers ORDER BY "
                                         "since, rowid"));
    QStringList ids;
    // Oldest first. An entry that decrypts to an empty string is skipped rather than failing the
    // whole list.
    while (query.next()) {
        const QString id = decryptIdentifier(query.value(0).toString());
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

void PrintJournal::addPreviousPrinterId(const QString& printerGUID, const QDateTime& at)
{
    // Adding an ID that is already present does nothing, so its since time stays the first one
    // recorded.
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a previous printer ID"),
        QStringLiteral("INSERT INTO previous_printers (printer_key, printer_id, since) VALUES (?, "
                       "?, ?) ON CONFLICT (printer_key) DO NOTHING"),
        {printerKey(printerGUID), encryptIdentifier(printerGUID), isoTime(at)});
}

void PrintJournal::removePreviousPrinterId(const QString& printerGUID)
{
    // Looks the row up by the hash, the same key addPreviousPrinterId stored it under.
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a previous printer ID"),
        QStringLiteral("DELETE FROM previous_printers WHERE printer_key = ?"),
        {printerKey(printerGUID)});
}

bool PrintJournal::hasPendingWork(const QString& printerKey) const
{
    // True while this printer has a row the journal still acts on: one in flight or unresolved,
    // one completed but not confirmed cleared, or one failed often enough to need a person. A
    // failed row below kMaxPrintAttempts does not count. LIMIT 1 stops at the first such row.
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          QStringLiteral("SELECT 1 FROM printed WHERE printer_key = ? AND "
                                         "(state IN ('intent', 'submitted', 'unresolved') OR "
                                         "(state = 'completed' AND cleared_at IS NULL) OR "
                                         "(state = 'failed' AND failures >= ?)) LIMIT 1"),
                          {printerKey, kMaxPrintAttempts});
    return query.next();
}

QStringList PrintJournal::toClear(const QString& printerKey) const
{
    // Includes rows already marked clear_requested, so a clearing that went unconfirmed is asked
    // for again.
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          QStringLiteral("SELECT job_id FROM printed WHERE printer_key = ? AND "
                                         "state = 'completed' AND cleared_at IS NULL "
                                         "ORDER BY printed_at, rowid"),
                          {printerKey});
    QStringList ids;
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

void PrintJournal::recordClearRequested(const QString& printerKey, const QStringList& jobIds)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    // One transaction, so a list is marked as a whole or not at all. An id whose row is not
    // completed is passed over.
    if (!db.transaction())
        fail(QStringLiteral("record a clearing"), db.lastError());
    for (const QString& id : jobIds) {
        run(db, QStringLiteral("record a clearing"),
            QStringLiteral("UPDATE printed SET clear_requested = 1 WHERE printer_key = ? AND "
                           "job_id = ? AND state = 'completed'"),
            {printerKey, id});
    }
    if (!db.commit())
        fail(QStringLiteral("record a clearing"), db.lastError());
}

// Rows asked to be cleared that are no longer among stillQueued, the IDs the service still
// returns, get cleared_at. For example, requested A, B and C with stillQueued {B} confirms A and C
// and returns them. When none is confirmed, no transaction is opened and nothing is written.
QStringList PrintJournal::confirmCleared(const QString& printerKey,
                                         const QSet<QString>& stillQueued, const QDateTime& at)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery query = run(db, QStringLiteral("be read"),
                          QStringLiteral("SELECT job_id FROM printed WHERE printer_key = ? AND "
                                         "state = 'completed' AND clear_requested = 1 AND "
                                         "cleared_at IS NULL ORDER BY printed_at, rowid"),
                          {printerKey});
    QStringList confirmed;
    while (query.next()) {
        const QString id = query.value(0).toString();
        if (!stillQueued.contains(id))
            confirmed.append(id);
    }
    if (confirmed.isEmpty())
        return confirmed;
    if (!db.transaction())
        fail(QStringLiteral("record a clearing"), db.lastError());
    for (const QString& id : confirmed) {
        run(db, QStringLiteral("record a clearing"),
            QStringLiteral("UPDATE printed SET cleared_at = ? WHERE printer_key = ? AND "
                           "job_id = ?"),
            {isoTime(at), printerKey, id});
    }
    if (!db.commit())
        fail(QStringLiteral("record a clearing"), db.lastError());
    return confirmed;
}

void PrintJournal::recordReturned(const QString& printerKey, const QString& jobId)
{
    // The service returned a booking already marked cleared, so cleared_at goes back to NULL.
    // toClear and hasPendingWork then see the row again, and prune keeps it. clear_requested stays
    // 1, so confirmCleared may confirm it again.
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a clearing"),
        QStringLiteral("UPDATE printed SET cleared_at = NULL WHERE printer_key = ? AND "
                       "job_id = ? AND state = 'completed'"),
        {printerKey, jobId});
}

void PrintJournal::prune(const QDateTime& now)
{
    // All three deletions share one limit, kKeepDays before now. They remove cleared rows, failed
    // or unresolved rows neither changed nor returned since that limit, and reprints. A completed
    // row not yet cleared stays whatever its age. The log is emptied only when a row went.
    const QString limit = isoTime(now.addDays(-kKeepDays));
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    int gone = run(db, QStringLiteral("be pruned"),
                   QStringLiteral("DELETE FROM printed WHERE cleared_at IS NOT NULL AND "
                                  "cleared_at < ?"),
                   {limit})
                   .numRowsAffected();
    // A booking the service still returns keeps its row, whatever its age: without it, nothing
    // would stop the loop from printing it by itself.
    gone += run(db, QStringLiteral("be pruned"),
                QStringLiteral("DELETE FROM printed WHERE state IN ('failed', 'unresolved') AND "
                               "changed_at < ? AND (returned_at IS NULL OR returned_at < ?)"),
                {limit, limit})
                .numRowsAffected();
    gone += run(db, QStringLiteral("be pruned"),
                QStringLiteral("DELETE FROM reprints WHERE printed_at < ?"), {limit})
                .numRowsAffected();
    if (gone > 0)
        emptyWriteAheadLog();
    // Job data has a limit of its own, set by the user, and is pruned on every call, even when no
    // row went.
    pruneJobData(now, keepJobDataDays());
}

int PrintJournal::pruneJobData(const QDateTime& now, int keepDays)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    // Drops the job data of rows printed before the limit. It keeps the data of a failed or
    // unresolved booking the service returned on or after that limit, since history offers a
    // reprint only while the data is there. Both placeholders take the same limit. Returns the
    // number of rows changed.
    const int gone = run(db, QStringLiteral("be pruned"),
                         QStringLiteral("UPDATE printed SET job_data = NULL WHERE job_data IS NOT "
                                        "NULL AND printed_at < ? AND NOT (state IN ('failed', "
                                        "'unresolved') AND returned_at >= ?)"),
                         {isoTime(now.addDays(-keepDays)), isoTime(now.addDays(-keepDays))})
                         .numRowsAffected();
    if (gone > 0)
        emptyWriteAheadLog();
    return gone;
}

void PrintJournal::emptyWriteAheadLog()
{
    // secure_delete overwrites what went in the database file, but the pages that held it may
    // still sit in the write-ahead log until it is checkpointed and emptied. A reader holding
    // an old snapshot (the history page) can keep it from being emptied now; a later prune
    // tries again.
    QSqlQuery query(QSqlDatabase::database(m_connection));
    // TRUNCATE checkpoints the log and then cuts the -wal file to zero bytes. The result is not
    // checked, so a busy reader leaves no error here.
    query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

int PrintJournal::keepJobDataDays()
{
    const int days = appSetting().keepJobDataDays;
    // Clamps the user's setting to 1…kMaxKeepJobDataDays: 0 or less gives 1, and anything above
    // the maximum gives the maximum.
    return days < 1 ? 1 : days > kMaxKeepJobDataDays ? kMaxKeepJobDataDays : days;
}

QByteArray PrintJournal::jobData(const QString& printerKey, const QString& jobId) const
{
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          QStringLiteral("SELECT job_data FROM printed WHERE printer_key = ? AND "
                                         "job_id = ?"),
                          {printerKey, jobId});
    // Empty both when the row is missing and when its data was never kept or has been pruned.
    return query.next() ? query.value(0).toByteArray() : QByteArray();
}

std::optional<PrintJournal::Entry> PrintJournal::findBooking(const QString& key) const
{
    // Matches the trimmed key against the job ID exactly, or against the booking reference without
    // regard to case. When several rows match, for example one booking on two printers, the most
    // recently printed one wins.
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          QStringLiteral("SELECT %1 FROM printed WHERE printer_key <> '' AND "
                                         "(job_id = ? OR booking_reference = ? COLLATE NOCASE) "
                                         "ORDER BY printed_at DESC, rowid DESC LIMIT 1")
                              .arg(QLatin1String(kColumns)),
                          {key.trimmed(), key.trimmed()});
    if (!query.next())
        return std::nullopt;
    return readEntry(query);
}

qint64 PrintJournal::recordReprintIntent(const QString& printerKey, const QString& jobId,
                                         const QString& bookingReference, const QString& title,
                                         const QString& printer, const QDateTime& at)
{
    // Adds a row for every reprint, leaving the loop's printed row alone. Returns the new id,
    // which the Entry overloads then use as reprintId.
    const QSqlQuery query =
        run(QSqlDatabase::database(m_connection), QStringLiteral("record a reprint"),
            QStringLiteral("INSERT INTO reprints (printer_key, job_id, booking_reference, "
                           "printed_at, title, printer, state, changed_at) VALUES (?, ?, ?, ?, ?, "
                           "?, 'intent', ?)"),
            {printerKey, jobId, bookingReference, isoTime(at), title, printer, isoTime(at)});
    return query.lastInsertId().toLongLong();
}

void PrintJournal::recordSubmitted(const Entry& row, const QString& spooledAs, const QString& queue,
                                   int cupsJob)
{
    // Loop rows go to the printed table by printer_key and job_id; reprints go to the reprints
    // table by their id.
    if (row.kind == Entry::Kind::Loop) {
        recordSubmitted(row.printerKey, row.jobId, spooledAs, queue, cupsJob);
        return;
    }
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a reprint"),
        QStringLiteral("UPDATE reprints SET state = 'submitted', spooled_as = ?, queue = ?, "
                       "cups_job = ? WHERE id = ?"),
        {spooledAs, queue, cupsJob, row.reprintId});
}

void PrintJournal::recordCompleted(const Entry& row, const QString& spooledAs)
{
    if (row.kind == Entry::Kind::Loop) {
        recordCompleted(row.printerKey, row.jobId, spooledAs);
        return;
    }
    // The same empty-name rule as for loop rows: an empty spooledAs keeps the stored name.
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a reprint"),
        QStringLiteral("UPDATE reprints SET state = 'completed', spooled_as = "
                       "COALESCE(NULLIF(?, ''), spooled_as), reason = '' WHERE id = ?"),
        {spooledAs, row.reprintId});
}

void PrintJournal::recordFailed(const Entry& row, const QString& reason, const QDateTime& at)
{
    if (row.kind == Entry::Kind::Loop)
        recordFailed(row.printerKey, row.jobId, reason, at);
    else
        updateReprint(row.reprintId, QStringLiteral("failed"), reason, at);
}

void PrintJournal::recordUnresolved(const Entry& row, const QString& reason, const QDateTime& at)
{
    if (row.kind == Entry::Kind::Loop)
        recordUnresolved(row.printerKey, row.jobId, reason, at);
    else
        updateReprint(row.reprintId, QStringLiteral("unresolved"), reason, at);
}

void PrintJournal::recordNeverSent(const Entry& row, const QDateTime& at)
{
    // A loop row goes through forgetIntent. A reprint row cannot simply be forgotten, so it is
    // recorded as failed with a reason.
    if (row.kind == Entry::Kind::Loop)
        forgetIntent(row.printerKey, row.jobId);
    else
        updateReprint(row.reprintId, QStringLiteral("failed"),
                      QStringLiteral("it did not reach the printer before the program ended"), at);
}

void PrintJournal::updateReprint(qint64 id, const QString& state, const QString& reason,
                                 const QDateTime& at)
{
    // Shared by the failed, unresolved and never-sent paths of reprints.
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a reprint"),
        QStringLiteral("UPDATE reprints SET state = ?, reason = ?, changed_at = ? WHERE id = ?"),
        {state, reason, isoTime(at), id});
}

std::vector<PrintJournal::Entry> PrintJournal::reprintsIn(JobState state) const
{
    // Ordered by id, which is the order the reprints were recorded in.
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          QStringLiteral("SELECT %1 FROM reprints WHERE state = ? ORDER BY id")
                              .arg(QLatin1String(kReprintColumns)),
                          {stateName(state)});
    std::vector<Entry> found;
    while (query.next())
        found.push_back(readReprint(query));
    return found;
}

std::vector<PrintJournal::Entry> PrintJournal::reprints(const QString& printerKey,
                                                        const QString& jobId) const
{
    // Every reprint of one booking on one printer, in the order recorded.
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          QStringLiteral("SELECT %1 FROM reprints WHERE printer_key = ? AND "
                                         "job_id = ? ORDER BY id")
                              .arg(QLatin1String(kReprintColumns)),
                          {printerKey, jobId});
    std::vector<Entry> found;
    while (query.next())
        found.push_back(readReprint(query));
    return found;
}

QString PrintJournal::historySql()
{
    // The outcome is worded here once, for the window and the command line alike. The
    // bookings that only a person can settle come first, whatever their age.
    return QStringLiteral(
               "SELECT strftime('%Y-%m-%d %H:%M:%S', at, 'localtime') AS time, job_id, "
               "booking_reference, printer, outcome, reprint, can_reprint, printer_key, at, "
               "needs_person FROM ("
               " SELECT printed_at AS at, job_id, booking_reference,"
               "  COALESCE(NULLIF(printer, ''), queue) AS printer,"
               "  CASE"
               "   WHEN state = 'unresolved' THEN 'needs a person: outcome unknown' ||"
               "    CASE WHEN reason = '' THEN '' ELSE ' (' || reason || ')' END"
               "   WHEN state = 'failed' AND failures >= %1 THEN 'needs a person: failed at the "
               "printer' ||"
               "    CASE WHEN reason = '' THEN '' ELSE ': ' || reason END"
               "   WHEN state IN ('intent', 'submitted') THEN 'waiting for the printer'"
               "   WHEN state = 'failed' THEN 'failed at the printer' ||"
               "    CASE WHEN reason = '' THEN '' ELSE ': ' || reason END"
               "   WHEN spooled_as = 'marked printed by hand' THEN"
               "    CASE WHEN cleared_at IS NULL THEN 'printed (said by hand)'"
               "     ELSE 'printed (said by hand), cleared at the service' END"
               "   ELSE CASE WHEN cleared_at IS NULL THEN 'completed'"
               "    ELSE 'completed, cleared at the service' END"
               "  END AS outcome,"
               "  0 AS reprint, job_data IS NOT NULL AS can_reprint, printer_key, rowid AS n,"
               "  (state = 'unresolved' OR (state = 'failed' AND failures >= %1)) AS needs_person"
               " FROM printed WHERE printer_key <> '' AND (printed_at >= ? OR state = "
               "'unresolved' OR (state = 'failed' AND failures >= %1))"
               " UNION ALL"
               " SELECT r.printed_at, r.job_id, r.booking_reference,"
               "  COALESCE(NULLIF(r.printer, ''), r.queue),"
               "  'reprinted by hand, ' || CASE r.state"
               "   WHEN 'completed' THEN 'completed'"
               "   WHEN 'failed' THEN 'failed' ||"
               "    CASE WHEN r.reason = '' THEN '' ELSE ': ' || r.reason END"
               "   WHEN 'unresolved' THEN 'outcome unknown' ||"
               "    CASE WHEN r.reason = '' THEN '' ELSE ' (' || r.reason || ')' END"
               "   ELSE 'waiting for the printer'"
               "  END,"
               "  1, EXISTS (SELECT 1 FROM printed p WHERE p.printer_key = r.printer_key AND"
               "   p.job_id = r.job_id AND p.job_data IS NOT NULL), r.printer_key, r.id, 0"
               " FROM reprints r WHERE r.printed_at >= ?"
               ") ORDER BY needs_person DESC, at DESC, reprint DESC, n DESC")
        .arg(kMaxPrintAttempts);
}

QString PrintJournal::sinceValue(const QDateTime& since)
{
    // Bound in the same UTC text format as the stored times, so the >= comparisons follow time
    // order.
    return isoTime(since);
}

namespace {

std::vector<PrintJournal::HistoryRow> historyRows(QSqlQuery& query)
{
    // Indexes follow the outer SELECT of historySql: time, job_id, booking_reference, printer,
    // outcome, reprint, can_reprint, printer_key, at, needs_person.
    std::vector<PrintJournal::HistoryRow> rows;
    while (query.next()) {
        PrintJournal::HistoryRow row;
        row.time = query.value(0).toString();
        row.jobId = query.value(1).toString();
        row.bookingReference = query.value(2).toString();
        row.printer = query.value(3).toString();
        row.outcome = query.value(4).toString();
        row.reprint = query.value(5).toInt() != 0;
        row.canReprint = query.value(6).toInt() != 0;
        row.printerKey = query.value(7).toString();
        row.at = fromIso(query.value(8));
        row.needsPerson = query.value(9).toInt() != 0;
        rows.push_back(row);
    }
    return rows;
}

} // namespace

std::vector<PrintJournal::HistoryRow> PrintJournal::history(const QDateTime& since) const
{
    // The since time is bound twice, once for each half of the UNION.
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          historySql(), {sinceValue(since), sinceValue(since)});
    return historyRows(query);
}

std::vector<PrintJournal::HistoryRow> PrintJournal::readHistory(const QString& path,
                                                                const QDateTime& since)
{
    // Reads the history without a PrintJournal. A missing file gives no rows, and the read-only
    // connection neither creates a file nor runs the schema setup.
    if (!QFileInfo::exists(path))
        return {};
    // A counter of its own, with the name printJournalHistory-N, keeps these connections apart
    // from the journals' own and from each other.
    static QAtomicInt counter;
    const QString name =
        QStringLiteral("printJournalHistory-%1").arg(counter.fetchAndAddRelaxed(1));
    std::vector<HistoryRow> rows;
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Opens read-only and waits up to 2000 ms, rather than 5000, for a lock held by the print
        // server.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            try {
                QSqlQuery query = run(db, QStringLiteral("be read"), historySql(),
                                      {sinceValue(since), sinceValue(since)});
                rows = historyRows(query);
            } catch (const PrintServerError& e) {
                failure = e.message();
            }
        }
        // The handle is closed and dropped with this scope before removeDatabase, and the
        // connection is removed before any error is thrown. A failure to open or to read then
        // leaves as one TicketsError naming the file.
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!failure.isEmpty())
        throw TicketsError(QStringLiteral("The print journal %1 cannot be read: %2")
                               .arg(QDir::toNativeSeparators(path), failure));
    return rows;
}
