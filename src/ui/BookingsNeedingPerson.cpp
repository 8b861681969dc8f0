#include "ui/BookingsNeedingPerson.h"

#include "tickets/PrintJournal.h"

#include <QFileInfo>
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
    m_watch->setInterval(kWatchIntervalMs);
    connect(m_watch, &QTimer::timeout, this, &BookingsNeedingPerson::watch);
}

BookingsNeedingPerson::~BookingsNeedingPerson() = default;

void BookingsNeedingPerson::watch()
{
    if (journalChanged() != m_seen)
        recount();
}

void BookingsNeedingPerson::recount()
{
    m_seen = journalChanged();
    const QString path = PrintJournal::defaultPath();
    int count = m_count;
    try {
        // Counted as Print History lists them, so that the two always agree: since now, the
        // history holds only the bookings that need a person.
        const auto rows = PrintJournal::readHistory(path, QDateTime::currentDateTime());
        count = static_cast<int>(std::count_if(rows.begin(), rows.end(),
                                               [](const auto& row) { return row.needsPerson; }));
    } catch (...) {
        // Kept as it was: the journal's fault is said as the printer's problem.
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
