#pragma once

#include "app/Clock.h"

#include <QDateTime>

// A clock that stands still at `time` until the test moves it. Install it with
// Clock::setCurrent(&clock) and restore Clock::setCurrent(nullptr) afterwards.
class FixedClock final : public Clock
{
public:
    FixedClock() = default;
    explicit FixedClock(const QDateTime& at) : time(at) {}

    QDateTime now() const override { return time; }

    QDateTime time{QDate(2026, 12, 13), QTime(10, 15, 2)};
};
