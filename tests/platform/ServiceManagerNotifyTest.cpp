// The service manager's notify protocol, received on a socket of the test's own as systemd would
// receive it: the messages, the watchdog's keep-alive at half the interval, none while the event
// loop is blocked or the health check fails, and the environment that decides who sends.
#include "platform/ServiceManagerNotify.h"
#include "EnvironmentValue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 20000;

// A datagram socket bound where $NOTIFY_SOCKET will name it: a path, or an abstract name.
class NotifySocket
{
public:
    explicit NotifySocket(const QByteArray& name) : m_name(name)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), name.size());
        if (name.startsWith('@'))
            address.sun_path[0] = '\0';
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }
    ~NotifySocket() { ::close(m_fd); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool bound() const { return m_bound; }
    const QByteArray& name() const { return m_name; }

    // What arrived so far, without waiting and without running the event loop.
    QList<QByteArray> drain()
    {
        QList<QByteArray> messages;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0)
                return messages;
            messages.append(QByteArray(buffer, n));
        }
    }

    // Runs the event loop until `message` arrived (true), collecting what came meanwhile.
    bool waitFor(const QByteArray& message, QList<QByteArray>* before = nullptr)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            for (const QByteArray& received : drain()) {
                if (received == message)
                    return true;
                if (before)
                    before->append(received);
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    QByteArray m_name;
    int m_fd = -1;
    bool m_bound = false;
};

class ServiceManagerNotifyTest : public ::testing::Test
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

    QByteArray pathName() const { return QFile::encodeName(m_dir.path() + u"/notify"_qs); }
    static QByteArray abstractName()
    {
        return "@printserver-notify-test-" + QByteArray::number(::getpid());
    }
    static QString text(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

    QTemporaryDir m_dir;
};

TEST_F(ServiceManagerNotifyTest, SendsReadyStatusAndStoppingToAPathOrAnAbstractSocket)
{
    for (const QByteArray& name : {pathName(), abstractName()}) {
        SCOPED_TRACE(name.toStdString());
        NotifySocket socket(name);
        ASSERT_TRUE(socket.bound());
        const QString variable = text(name);
        const EnvironmentValue notify("NOTIFY_SOCKET", &variable);
        const EnvironmentValue watchdog("WATCHDOG_USEC", nullptr);

        ServiceManagerNotify manager;
        EXPECT_TRUE(manager.supervised());
        manager.ready();
        manager.setStatus(u"Linked to Riverside Playhouse account"_qs);
        // The same state again says nothing new; a line break never splits a message.
        manager.setStatus(u"Linked to Riverside Playhouse account"_qs);
        manager.setStatus(u"printer stopped\nby an operator"_qs);
        manager.stopping();
        const QList<QByteArray> expected = {"READY=1",
                                            "STATUS=Linked to Riverside Playhouse account",
                                            "STATUS=printer stopped by an operator", "STOPPING=1"};
        EXPECT_EQ(socket.drain(), expected);
    }
}

TEST_F(ServiceManagerNotifyTest, SaysNothingWithoutAManagerSocket)
{
    NotifySocket socket(pathName());
    ASSERT_TRUE(socket.bound());
    // Unset, empty, or not a socket name the manager would give: the program runs unsupervised.
    const QString relative = u"notify"_qs;
    const QString empty;
    for (const QString* value : {static_cast<const QString*>(nullptr), &empty, &relative}) {
        const EnvironmentValue notify("NOTIFY_SOCKET", value);
        const QString usec = u"200000"_qs;
        const EnvironmentValue watchdog("WATCHDOG_USEC", &usec);
        ServiceManagerNotify manager;
        EXPECT_FALSE(manager.supervised());
        EXPECT_EQ(manager.watchdogInterval(), 0ms);
        manager.ready();
        manager.setStatus(u"anything"_qs);
    }
    EXPECT_TRUE(socket.drain().isEmpty());
    // A socket that nobody listens at fails the send, and the program goes on.
    EXPECT_FALSE(ServiceManagerNotify::send(pathName() + "-gone", "READY=1"));
}

TEST_F(ServiceManagerNotifyTest, TheWatchdogIntervalIsHalfWhatTheManagerAsksOfThisProcess)
{
    const QString self = QString::number(::getpid());
    const QString other = QString::number(::getpid() + 1);
    const struct
    {
        const char* usec;
        const QString* pid;
        std::chrono::milliseconds interval;
    } cases[] = {
        {"60000000", nullptr, 30000ms}, // WatchdogSec=60s
        {"60000000", &self, 30000ms},   // this process is the one named
        {"60000000", &other, 0ms},      // another process of the unit sends it
        {"1000", nullptr, 1ms},         // never below a millisecond
        {"0", nullptr, 0ms},
        {"soon", nullptr, 0ms},
        {nullptr, nullptr, 0ms},
    };
    const QString variable = text(pathName());
    const EnvironmentValue notify("NOTIFY_SOCKET", &variable);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usec ? c.usec : "(unset)");
        const QString usec = c.usec ? QString::fromLatin1(c.usec) : QString();
        const EnvironmentValue watchdog("WATCHDOG_USEC", c.usec ? &usec : nullptr);
        const EnvironmentValue pid("WATCHDOG_PID", c.pid);
        EXPECT_EQ(ServiceManagerNotify().watchdogInterval(), c.interval);
    }
}

TEST_F(ServiceManagerNotifyTest, KeepsAliveOnlyWhileTheEventLoopRuns)
{
    NotifySocket socket(pathName());
    ASSERT_TRUE(socket.bound());
    const QString variable = text(pathName());
    const EnvironmentValue notify("NOTIFY_SOCKET", &variable);
    const QString usec = u"200000"_qs; // a keep-alive every 100 ms
    const EnvironmentValue watchdog("WATCHDOG_USEC", &usec);

    ServiceManagerNotify manager;
    ASSERT_EQ(manager.watchdogInterval(), 100ms);
    manager.startWatchdog([] { return true; });
    // Regular keep-alives while the loop runs.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(socket.waitFor("WATCHDOG=1")) << i;

    // The loop blocked for several intervals: not one keep-alive goes out meanwhile.
    socket.drain();
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(socket.drain().isEmpty());

    // Once it runs again, so do they.
    EXPECT_TRUE(socket.waitFor("WATCHDOG=1"));
}

TEST_F(ServiceManagerNotifyTest, KeepsNoAliveWhileTheHealthCheckFails)
{
    NotifySocket socket(pathName());
    ASSERT_TRUE(socket.bound());
    const QString variable = text(pathName());
    const EnvironmentValue notify("NOTIFY_SOCKET", &variable);
    const QString usec = u"100000"_qs;
    const EnvironmentValue watchdog("WATCHDOG_USEC", &usec);

    bool healthy = false;
    int checks = 0;
    ServiceManagerNotify manager;
    manager.startWatchdog([&] {
        ++checks;
        return healthy;
    });
    // Several ticks of the keep-alive timer ask, and while the answer is no nothing is sent.
    QList<QByteArray> received;
    QDeadlineTimer deadline(kWaitMs);
    while (checks < 5 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        received += socket.drain();
    }
    ASSERT_GE(checks, 5);
    received += socket.drain();
    EXPECT_TRUE(received.isEmpty()) << received.join(' ').toStdString();

    healthy = true;
    EXPECT_TRUE(socket.waitFor("WATCHDOG=1"));
}

} // namespace

// A process started by a service manager leaves its new start to the manager: one it started
// itself would stay in the unit and be killed with it.
TEST_F(ServiceManagerNotifyTest, KnowsWhetherAServiceManagerStartedIt)
{
    const QString socket = text(pathName());
    const QString invocation = u"4f6c0e2d9a1b4c3d8e7f6a5b4c3d2e1f"_qs;
    const QString empty;
    const struct
    {
        const char* name;
        const QString* notify;
        const QString* invocationId;
        bool started;
    } cases[] = {
        {"Type=notify", &socket, &invocation, true},
        {"a notify socket alone", &socket, nullptr, true},
        {"Type=simple", nullptr, &invocation, true},
        {"an empty invocation id", nullptr, &empty, false},
        {"a desktop session", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EnvironmentValue notify("NOTIFY_SOCKET", c.notify);
        const EnvironmentValue id("INVOCATION_ID", c.invocationId);
        EXPECT_EQ(ServiceManagerNotify().startedByServiceManager(), c.started);
    }
}
