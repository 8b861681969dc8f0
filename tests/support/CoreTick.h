#pragma once

#include "core/PrintCore.h"
#include "service/ServiceClient.h"
#include "service/ServiceSession.h"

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

// Waits until no request of the core is on its way any more and every reply that arrived has
// been handled (a reply may send the next request: the link check the template list).
inline void waitForService(PrintCore& core)
{
    ServiceClient& client = core.service().client();
    const auto quiet = [&client] {
        if (client.transfersInFlight() > 0)
            return false;
        // The replies of ended transfers are queued on this thread.
        QCoreApplication::processEvents();
        return client.transfersInFlight() == 0;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return quiet() && quiet(); }, 60000))
        << "requests to the service did not end";
}
