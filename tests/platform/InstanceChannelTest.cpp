#include "platform/InstanceChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class InstanceChannelTest : public ::testing::Test
{
protected:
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

    EXPECT_TRUE(sendInstanceMessage(socketPath(), kShowMessage));
    EXPECT_TRUE(sendInstanceMessage(socketPath(), kRaiseMessage));
    QElapsedTimer waited;
    waited.start();
    while (received.size() < 2 && waited.elapsed() < 5000)
        received.wait(100);
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received.at(0).at(0).toByteArray(), QByteArray("show"));
    EXPECT_EQ(received.at(1).at(0).toByteArray(), QByteArray("raise"));
}

TEST_F(InstanceChannelTest, ReplacesTheSocketOfAnEndedInstance)
{
    {
        InstanceServer first;
        ASSERT_TRUE(first.listen(socketPath()));
    }
    // A socket file left behind (as by a killed instance).
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socketPath().toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);

    InstanceServer second;
    EXPECT_TRUE(second.listen(socketPath())) << second.errorString().toStdString();
}

TEST_F(InstanceChannelTest, FailsWhenNoInstanceListens)
{
    EXPECT_FALSE(sendInstanceMessage(socketPath(), kShowMessage, 100));
    EXPECT_FALSE(sendInstanceMessage(QString(200, QLatin1Char('x')), kShowMessage, 100));
}

TEST_F(InstanceChannelTest, IgnoresAnOverlongLine)
{
    InstanceServer server;
    ASSERT_TRUE(server.listen(socketPath()));
    QSignalSpy received(&server, &InstanceServer::messageReceived);
    EXPECT_TRUE(sendInstanceMessage(socketPath(), QByteArray(500, 'x')));
    EXPECT_TRUE(sendInstanceMessage(socketPath(), kShowMessage));
    QElapsedTimer waited;
    waited.start();
    while (received.isEmpty() && waited.elapsed() < 5000)
        received.wait(100);
    received.wait(200);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toByteArray(), QByteArray("show"));
}

} // namespace
