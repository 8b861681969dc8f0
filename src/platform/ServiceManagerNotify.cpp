/*
 * Sends the service manager's notify messages as single datagrams, each on a fresh Unix socket
 * that is closed after one send. The constructor reads $NOTIFY_SOCKET and the watchdog variables
 * once; every public call then goes through sendHere, which sends nothing unless a socket name was
 * accepted. The watchdog keep-alive is sent from a QTimer on the object's thread, and only when
 * the health callback passed to startWatchdog agrees.
 */
#include "platform/ServiceManagerNotify.h"

#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Zero means no keep-alive. If $WATCHDOG_PID is set, it must parse and equal this process's pid;
// an unset variable accepts any process.
std::chrono::milliseconds watchdogIntervalFromEnvironment()
{
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    if (!pid.isEmpty()) {
        bool ok = false;
        const qlonglong value = pid.toLongLong(&ok);
        if (!ok || value != static_cast<qlonglong>(::getpid()))
            return std::chrono::milliseconds(0);
    }
    bool ok = false;
    // $WATCHDOG_USEC is in microseconds, so usec / 2000 is half of it in milliseconds: 30000000
    // gives 15000 ms, and 1000 would give 0, raised to 1.
    const qulonglong usec = qgetenv("WATCHDOG_USEC").toULongLong(&ok);
    if (!ok || usec == 0)
        return std::chrono::milliseconds(0);
    // Half the interval, as the manager advises; never below a millisecond.
    return std::chrono::milliseconds(std::max<qulonglong>(usec / 2000, 1));
}

} // namespace

ServiceManagerNotify::ServiceManagerNotify(QObject* parent)
    : QObject(parent), m_socket(qgetenv("NOTIFY_SOCKET"))
{
    // Only an absolute path or an abstract name is a socket the manager made.
    if (!m_socket.startsWith('/') && !m_socket.startsWith('@'))
        m_socket.clear();
    // Unsupervised, the interval stays zero, so startWatchdog does nothing.
    if (supervised())
        m_watchdogInterval = watchdogIntervalFromEnvironment();
}

ServiceManagerNotify::~ServiceManagerNotify() = default;

bool ServiceManagerNotify::startedByServiceManager() const
{
    // $INVOCATION_ID counts even with no notify socket.
    return supervised() || !qEnvironmentVariableIsEmpty("INVOCATION_ID");
}

void ServiceManagerNotify::ready()
{
    sendHere("READY=1");
}

void ServiceManagerNotify::setStatus(const QString& text)
{
    QString line = text;
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    // When the previous send failed, the same text is tried again rather than skipped.
    if (m_statusSent && line == m_status)
        return;
    m_status = line;
    // Records success only, so an unsupervised process or a failed send leaves the text due for
    // another try.
    m_statusSent = sendHere("STATUS=" + line.toUtf8());
}

void ServiceManagerNotify::stopping()
{
    sendHere("STOPPING=1");
}

void ServiceManagerNotify::startWatchdog(std::function<bool()> healthy)
{
    // With no interval the callback is not even stored.
    if (m_watchdogInterval.count() == 0)
        return;
    m_healthy = std::move(healthy);
    // The timer is made once; a second call replaces the callback and restarts the same timer.
    if (!m_watchdog) {
        m_watchdog = new QTimer(this);
        m_watchdog->setTimerType(Qt::PreciseTimer);
        connect(m_watchdog, &QTimer::timeout, this, &ServiceManagerNotify::watchdogTick);
    }
    m_watchdog->start(m_watchdogInterval);
    // The first keep-alive goes out at once instead of one interval later.
    watchdogTick();
}

void ServiceManagerNotify::watchdogTick()
{
    // An empty callback counts as healthy.
    if (!m_healthy || m_healthy())
        sendHere("WATCHDOG=1");
}

bool ServiceManagerNotify::sendHere(const QByteArray& message) const
{
    return supervised() && send(m_socket, message);
}

bool ServiceManagerNotify::send(const QByteArray& socketName, const QByteArray& message)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A name longer than sun_path cannot be addressed and is refused rather than cut short.
    if (socketName.isEmpty() || static_cast<size_t>(socketName.size()) > sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, socketName.constData(), socketName.size());
    // An abstract name starts with a NUL byte in place of the "@".
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    // The length covers exactly the name's bytes, with no terminating NUL: "@foo" becomes "\0foo"
    // with length offset + 4.
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size());

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ssize_t sent = 0;
    // A send interrupted by a signal is retried; MSG_NOSIGNAL keeps a failed send from raising
    // SIGPIPE.
    do {
        sent = ::sendto(fd, message.constData(), message.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), length);
    } while (sent < 0 && errno == EINTR);
    ::close(fd);
    // A partial send counts as failure.
    return sent == message.size();
}
