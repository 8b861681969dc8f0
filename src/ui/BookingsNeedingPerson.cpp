#include "ui/BookingsNeedingPerson.h"

#include "tickets/PrintJournal.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <algorithm>

namespace {

// How often the journal is looked at while a booking waits for a person.
constexpr int kWatchIntervalMs = 5000;

QDateTime journalChanged()
{
    const QString path = PrintJournal::defaultPath();
    return std::max(QFileInfo(path).lastModified(),
                    QFileInfo(path + QStringLiteral("-wal")).lastModified());
}

} // namespace

BookingsNeedingPerson::BookingsNeedingPerson(std::function<void(int)> changed, QObject* parent)
    : QObject(parent), m_changed(std::move(changed)), m_watch(new QTimer(this))
{
    static QAtomicInt counter;
    m_connection = QStringLiteral("needsPerson-%1").arg(counter.fetchAndAddRelaxed(1));
    m_watch->setInterval(kWatchIntervalMs);
    connect(m_watch, &QTimer::timeout, this, &BookingsNeedingPerson::watch);
}

BookingsNeedingPerson::~BookingsNeedingPerson()
{
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::removeDatabase(m_connection);
}

void BookingsNeedingPerson::watch()
{
    if (journalChanged() != m_seen)
        recount();
}

void BookingsNeedingPerson::recount()
{
    m_seen = journalChanged();
    const QString path = PrintJournal::defaultPath();
    int count = 0;
    if (QFileInfo::exists(path)) {
        bool read = false;
        {
            QSqlDatabase db =
                QSqlDatabase::contains(m_connection)
                    ? QSqlDatabase::database(m_connection, false)
                    : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
            if (db.open()) {
                // Counted as Print History lists them, so that the two always agree.
                QSqlQuery query(db);
                query.prepare(QStringLiteral("SELECT COUNT(*) FROM (") +
                              PrintJournal::historySql() + QStringLiteral(") WHERE needs_person"));
                const QString since = PrintJournal::sinceValue(QDateTime::currentDateTime());
                query.addBindValue(since);
                query.addBindValue(since);
                if (query.exec() && query.next()) {
                    count = query.value(0).toInt();
                    read = true;
                }
            }
            // Closed between readings: an idle instance holds no file of the journal open.
            db.close();
        }
        if (!read)
            count = m_count;
    }
    if (count > 0)
        m_watch->start();
    else
        m_watch->stop();
    if (count == m_count)
        return;
    m_count = count;
    if (m_changed)
        m_changed(count);
}
