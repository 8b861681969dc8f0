#include "tickets/PrintJournal.h"

#include "app/Settings.h"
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

QString isoTime(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime fromIso(const QVariant& value)
{
    if (value.isNull())
        return {};
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs).toLocalTime();
}

[[noreturn]] void fail(const QString& what, const QSqlError& error)
{
    throw TicketsError(QStringLiteral("The print journal cannot %1: %2").arg(what, error.text()));
}

QSqlQuery run(const QSqlDatabase& db, const QString& what, const QString& sql,
              const QVariantList& values = {})
{
    QSqlQuery query(db);
    if (!query.prepare(sql))
        fail(what, query.lastError());
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        fail(what, query.lastError());
    return query;
}

} // namespace

PrintJournal::PrintJournal(const QString& path)
{
    static QAtomicInt counter;
    m_connection = QStringLiteral("printJournal-%1").arg(counter.fetchAndAddRelaxed(1));
    if (!QSqlDatabase::isDriverAvailable(QLatin1String(kDriver)))
        throw TicketsError(QStringLiteral("The print journal cannot be opened: Qt's SQLite "
                                          "driver is not installed"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(kDriver), m_connection);
    db.setDatabaseName(path);
    // Another instance (a configuration window) may hold the file for a moment.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        fail(QStringLiteral("be opened at %1").arg(path), db.lastError());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // WAL keeps readers and the writer apart; FULL makes each commit survive a power cut.
    run(db, QStringLiteral("be opened"), QStringLiteral("PRAGMA journal_mode=WAL"));
    run(db, QStringLiteral("be opened"), QStringLiteral("PRAGMA synchronous=FULL"));
    run(db, QStringLiteral("be created"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS printed ("
                       " printer_key TEXT NOT NULL,"
                       " job_id TEXT NOT NULL,"
                       " booking_reference TEXT NOT NULL DEFAULT '',"
                       " printed_at TEXT NOT NULL,"
                       " spooled_as TEXT NOT NULL DEFAULT '',"
                       " cleared_at TEXT,"
                       " PRIMARY KEY (printer_key, job_id))"));
}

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
    return dataFolder() + QStringLiteral("/Journal/printJournal.sqlite");
}

QString PrintJournal::printerKey(const QString& printerGUID)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(printerGUID.toUtf8(), QCryptographicHash::Sha256).toHex());
}

PrintJournal::JobState PrintJournal::state(const QString& printerKey, const QString& jobId) const
{
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          QStringLiteral("SELECT cleared_at FROM printed WHERE printer_key = ? "
                                         "AND job_id = ?"),
                          {printerKey, jobId});
    if (!query.next())
        return JobState::Unknown;
    return query.value(0).isNull() ? JobState::Printed : JobState::Cleared;
}

void PrintJournal::recordPrinted(const QString& printerKey, const QString& jobId,
                                 const QString& bookingReference, const QString& spooledAs,
                                 const QDateTime& at)
{
    run(QSqlDatabase::database(m_connection), QStringLiteral("record a printed job"),
        QStringLiteral("INSERT OR REPLACE INTO printed (printer_key, job_id, booking_reference, "
                       "printed_at, spooled_as, cleared_at) VALUES (?, ?, ?, ?, ?, NULL)"),
        {printerKey, jobId, bookingReference, isoTime(at), spooledAs});
}

QStringList PrintJournal::unconfirmed(const QString& printerKey) const
{
    QSqlQuery query = run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
                          QStringLiteral("SELECT job_id FROM printed WHERE printer_key = ? AND "
                                         "cleared_at IS NULL ORDER BY printed_at, rowid"),
                          {printerKey});
    QStringList ids;
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

void PrintJournal::recordCleared(const QString& printerKey, const QStringList& jobIds,
                                 const QDateTime& at)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction())
        fail(QStringLiteral("record a clearing"), db.lastError());
    for (const QString& id : jobIds) {
        run(db, QStringLiteral("record a clearing"),
            QStringLiteral("UPDATE printed SET cleared_at = ? WHERE printer_key = ? AND "
                           "job_id = ? AND cleared_at IS NULL"),
            {isoTime(at), printerKey, id});
    }
    if (!db.commit())
        fail(QStringLiteral("record a clearing"), db.lastError());
}

void PrintJournal::prune(const QDateTime& now)
{
    run(QSqlDatabase::database(m_connection), QStringLiteral("be pruned"),
        QStringLiteral("DELETE FROM printed WHERE cleared_at IS NOT NULL AND cleared_at < ?"),
        {isoTime(now.addDays(-kKeepDays))});
}

std::vector<PrintJournal::Entry> PrintJournal::entries(const QString& printerKey) const
{
    QSqlQuery query =
        run(QSqlDatabase::database(m_connection), QStringLiteral("be read"),
            QStringLiteral("SELECT job_id, booking_reference, printed_at, spooled_as, cleared_at "
                           "FROM printed WHERE printer_key = ? ORDER BY printed_at, rowid"),
            {printerKey});
    std::vector<Entry> found;
    while (query.next()) {
        found.push_back({query.value(0).toString(), query.value(1).toString(),
                         fromIso(query.value(2)), query.value(3).toString(),
                         fromIso(query.value(4))});
    }
    return found;
}
