/*
 * Tests the local-socket channel that lets a second start talk to the running instance.
 * InstanceServer listens on a path and emits messageReceived for what it is sent.
 * sendInstanceMessage pushes one message and reports whether it got through, and
 * requestInstanceReply waits for an answer that a reply handler gives on the same connection. A
 * single QCoreApplication serves the whole suite, and each test gets its own temporary folder, so
 * socket paths never collide between tests. Arrivals are watched through QSignalSpy, which is
 * polled with a five-second cap so a lost message fails rather than hangs.
 */
#include "platform/InstanceChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

class InstanceChannelTest : public ::testing::Test
{
protected:
    // argc and argv are static because QCoreApplication keeps referring to them for as long as it
    // lives; the application is made only if none exists yet and is never deleted, so later suites
    // reuse it.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    QString socketPath() const { return m_dir.path() + QStringLiteral("/slot-000.sock"); }
    QTemporaryDir m_dir;
};

TEST_F(InstanceChannelTest, DeliversMessagesFromAnotherStart)
{
    InstanceServer server;
    ASSERT_TRUE(server.listen(socketPath())) << server.errorString().toStdString();
    QSignalSpy received(&server, &InstanceServer::messageReceived);

    // The two sends are checked in order: the spy must see "show" before "raise", so the server
    // keeps the order of separate connections as they were made here.
    EXPECT_TRUE(sendInstanceMessage(socketPath(), kShowMessage));
    EXPECT_TRUE(sendInstanceMessage(socketPath(), kRaiseMessage));
    QElapsedTimer waited;
    waited.start();
    // QSignalSpy::wait runs the event loop, which is what lets the server accept and read; without
    // it the loop would only burn time.
    while (received.size() < 2 && waited.elapsed() < 5000)
        received.wait(100);
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received.at(0).at(0).toByteArray(), QByteArray("show"));
    EXPECT_EQ(received.at(1).at(0).toByteArray(), QByteArray("raise"));
}

TEST_F(InstanceChannelTest, ReplacesTheSocketOfAnEndedInstance)
{
    {
        // This server ends with its scope; the bind below succeeds only if that left no file at
        // the path, since binding fails on an existing path.
        InstanceServer first;
        ASSERT_TRUE(first.listen(socketPath()));
    }
    // A socket file left behind (as by a killed instance).
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socketPath().toLocal8Bit();
    // sun_path is zero-initialised with the rest of address, so the copied path is terminated
    // without an explicit terminator, as long as it is shorter than the field.
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);

    InstanceServer second;
    EXPECT_TRUE(second.listen(socketPath())) << second.errorString().toStdString();
}

TEST_F(InstanceChannelTest, FailsWhenNoInstanceListens)
{
    // The second path is 200 characters, longer than a Unix socket address can hold, so that send
    // must fail without reaching a listener.
    EXPECT_FALSE(sendInstanceMessage(socketPath(), kShowMessage, 100));
    EXPECT_FALSE(sendInstanceMessage(QString(200, QLatin1Char('x')), kShowMessage, 100));
}

TEST_F(InstanceChannelTest, IgnoresAnOverlongLine)
{
    InstanceServer server;
    ASSERT_TRUE(server.listen(socketPath()));
    QSignalSpy received(&server, &InstanceServer::messageReceived);
    // A 500-byte line goes first; only the following "show" may come through.
    EXPECT_TRUE(sendInstanceMessage(socketPath(), QByteArray(500, 'x')));
    EXPECT_TRUE(sendInstanceMessage(socketPath(), kShowMessage));
    QElapsedTimer waited;
    waited.start();
    while (received.isEmpty() && waited.elapsed() < 5000)
        received.wait(100);
    // After the first arrival, this extra wait gives a late signal for the long line time to show,
    // so a count of one means it was really dropped.
    received.wait(200);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toByteArray(), QByteArray("show"));
}

} // namespace

namespace {

// Asks from another thread, as another process would, while this one serves.
std::optional<QByteArray> askServed(const QString& socketPath, const QByteArray& message,
                                    int timeoutMs)
{
    // requestInstanceReply blocks, and the server lives on this thread, so the request runs on a
    // second thread while this one keeps processing events until done is set.
    std::optional<QByteArray> reply;
    std::atomic<bool> done = false;
    std::thread asker([&] {
        reply = requestInstanceReply(socketPath, message, timeoutMs);
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    asker.join();
    return reply;
}

} // namespace

TEST_F(InstanceChannelTest, AnswersARequestOnItsConnectionAndHandsOnTheRest)
{
    InstanceServer server;
    ASSERT_TRUE(server.listen(socketPath()));
    // Returning false leaves the message unanswered and hands it on to messageReceived; returning
    // true means the handler answers it, now or later through the copied reply.
    server.setReplyHandler([](const QByteArray& message, InstanceServer::Reply reply) {
        if (!message.startsWith("reprint "))
            return false;
        // A reply of more than one line arrives as one; a long request's reply comes later.
        const QByteArray text = QByteArray("printed booking ") + message.mid(8) + "\nsecond line";
        // A 200-character request crosses the 100-byte threshold, so its reply comes 50 ms later,
        // well inside the 1000 ms the asker waits.
        if (message.size() > 100)
            QTimer::singleShot(50, [reply, text] { reply(text); });
        else
            reply(text);
        return true;
    });
    QSignalSpy received(&server, &InstanceServer::messageReceived);

    const struct
    {
        QByteArray message;
        std::optional<QByteArray> reply;
    } cases[] = {
        {"reprint A12BCD", QByteArray("printed booking A12BCD second line")},
        {"reprint " + QByteArray(200, 'R'),
         "printed booking " + QByteArray(200, 'R') + " second line"},
        {"show", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(askServed(socketPath(), c.message, 1000), c.reply) << c.message.constData();
    // Only "show" was declined by the handler, so it is the one message the spy sees; both reprint
    // requests were answered and not handed on.
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toByteArray(), QByteArray("show"));
    // Nothing listens at none.sock, so the request gives no reply within its 300 ms.
    EXPECT_EQ(requestInstanceReply(m_dir.path() + u"/none.sock"_qs, "reprint A", 300),
              std::nullopt);
}
