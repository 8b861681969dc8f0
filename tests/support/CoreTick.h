#pragma once

#include "core/PrintCore.h"

#include <QTest>
#include <gtest/gtest.h>

// Waits until the core's tick in progress (a cycle, or the clearing for a previous printer ID)
// has ended: they go on as the service's replies arrive, the event loop running meanwhile.
inline void waitForTick(const PrintCore& core)
{
    EXPECT_TRUE(QTest::qWaitFor([&core] { return !core.tickRunning(); }, 120000))
        << "the tick did not end";
}

// One tick of tmrPoll, waited for to its end.
inline void runTick(PrintCore& core)
{
    core.pollTick();
    waitForTick(core);
}
