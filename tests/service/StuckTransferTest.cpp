// Whether a transfer runs past what its deadline allows: what a supervisor asks before it tells
// the service manager that the program is alive. A transport that never returns stands for one
// that is stuck.
#include "WaitFor.h"
#include "service/ServiceClient.h"

#include <QCoreApplication>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using namespace std::chrono_literals;
constexpr int kWaitMs = 20000;

// Holds every transfer until released, as a transport that hangs would.
class HangingTransport final : public Transport
{
public:
    TransferResult post(const QString&, const FormFields&, const TransportOptions&) override
    {
        return hang();
    }
    TransferResult download(const QString&, const DownloadSink&, const TransportOptions&,
                            const DownloadProgress&) override
    {
        return hang();
    }
    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    TransferResult hang()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_released; });
        TransferResult result;
        result.errorCode = 28;
        result.errorText = QStringLiteral("released by the test");
        return result;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

TEST(StuckTransfer, TheLongestATransferMayTakeIsItsDeadlinePlusWhatItsSizeMayAdd)
{
    constexpr qint64 kMiB = 1024 * 1024;
    const struct
    {
        std::chrono::milliseconds deadline;
        std::chrono::milliseconds perMiB;
        qint64 maxBytes;
        std::chrono::milliseconds longest;
    } cases[] = {
        {0ms, 16000ms, 256 * kMiB, 0ms},           // no deadline: no bound at all
        {60000ms, 0ms, 16 * kMiB, 60000ms},        // a POST
        {60000ms, 16000ms, 256 * kMiB, 4156000ms}, // the largest download accepted
        {60000ms, 16000ms, 1, 76000ms},            // a MiB begun counts whole
        {60000ms, 16000ms, kMiB + 1, 92000ms},
    };
    for (const auto& c : cases) {
        TransportOptions options;
        options.deadline = c.deadline;
        options.deadlinePerMiB = c.perMiB;
        options.maxBytes = c.maxBytes;
        EXPECT_EQ(ServiceClient::longestAllowed(options), c.longest)
            << c.deadline.count() << " " << c.perMiB.count() << " " << c.maxBytes;
    }
}

TEST(StuckTransfer, ATransferThatOutlivesItsDeadlineIsSeenAndForgottenOnceItEnds)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    HangingTransport transport;
    ServiceClient client(transport);
    QObject context;
    bool done = false;

    // Well within an hour's deadline: not overdue, however long it has hung so far.
    client.setRequestDeadline(std::chrono::hours(1));
    client.postToServiceAsync(u"/printServer_api_poll.php"_qs, {}, {}, AgentRule::Program, &context,
                              [&](const ServiceClient::AsyncReply&) { done = true; });
    EXPECT_EQ(client.transfersInFlight(), 1);
    EXPECT_FALSE(client.transferPastDeadline(0ms));

    // A second one with a deadline of a few milliseconds is soon past it, and stays so while
    // it hangs; a grace longer than the test runs covers it.
    client.setRequestDeadline(20ms);
    client.postToServiceAsync(u"/printServer_api_poll.php"_qs, {}, {}, AgentRule::Program, &context,
                              [](const ServiceClient::AsyncReply&) {});
    EXPECT_TRUE(waitFor([&] { return client.transferPastDeadline(0ms); }, kWaitMs));
    EXPECT_FALSE(client.transferPastDeadline(std::chrono::hours(1)));

    // Once the transport lets go, nothing is overdue any more.
    transport.release();
    EXPECT_TRUE(waitFor(
        [&] {
            QCoreApplication::processEvents();
            return client.transfersInFlight() == 0 && done;
        },
        kWaitMs));
    EXPECT_FALSE(client.transferPastDeadline(0ms));
}

} // namespace
