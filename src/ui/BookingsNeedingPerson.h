#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

class QTimer;

// How many bookings in the journal wait for a person (whether they printed is unknown, or the
// printer failed them too often), read as Print History reads them (PrintJournal::readHistory).
// Only the print loop makes a booking need a person, and it says so when it does; a booking is
// settled from anywhere (It printed, Print again, a reprint from the command line). So while any
// waits the journal is looked at every few seconds, and while none waits nothing is read.
class BookingsNeedingPerson final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BookingsNeedingPerson)

public:
    // changed: called with the new count whenever a reading differs from the one before.
    explicit BookingsNeedingPerson(std::function<void(int count)> changed,
                                   QObject* parent = nullptr);
    ~BookingsNeedingPerson() override;

    // Reads the count now. A journal that cannot be read keeps the count as it was: its fault
    // is said as the printer's problem.
    void recount();
    int count() const { return m_count; }

private:
    void watch();

    std::function<void(int)> m_changed;
    QTimer* m_watch;
    QDateTime m_seen;
    int m_count = 0;
};
