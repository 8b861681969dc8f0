/*
 * Gives the current time from a clock that tests can swap in, falling back to a static system
 * clock when none is set.
 */
#include "app/Clock.h"

namespace {
const Clock* g_current = nullptr;
}

QDateTime Clock::now() const
{
    return QDateTime::currentDateTime();
}

const Clock& Clock::current()
{
    static const Clock systemClock;
    return g_current ? *g_current : systemClock;
}

void Clock::setCurrent(const Clock* clock)
{
    g_current = clock;
}
