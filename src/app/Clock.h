#pragma once

#include <QDateTime>

// The one source of "now" for the program, so the daily polling window, the update schedule
// and log timestamps can be tested without waiting.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const;

    // The clock in force; tests replace it and restore nullptr (the system clock) afterwards.
    static const Clock& current();
    static void setCurrent(const Clock* clock);
};
