/*
 * Carries one-line messages between starts of the program over a Unix stream socket. A client
 * connects, retrying while the instance may not listen yet, writes one newline-ended line, and
 * then either closes at once or waits, within the same overall deadline, for one reply line. The
 * server wraps a QLocalServer open to this user only, reads each connection line by line, and lets
 * a reply handler answer on that connection or else emits messageReceived.
 */
#include "platform/InstanceChannel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A message line may hold up to this many bytes before its newline; more without a newline drops
// the connection.
constexpr qint64 kMaxMessageLength = 256;
// A reply that grows past this many bytes without a newline is given up.
constexpr qint64 kMaxReplyLength = 4096;

// Connects to the instance, waiting up to timeoutMs for one that is still starting; -1 when
// none was reached.
int connectToInstance(const QString& socketPath, int timeoutMs)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path would leave no room for its terminating zero, so it is refused.
    if (path.size() >= static_cast<qsizetype>(sizeof(address.sun_path)))
        return -1;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));

    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            return fd;
        // Kept before close, which may change errno.
        const int error = errno;
        ::close(fd);
        // An instance that has just taken its slot may not listen yet.
        if ((error != ENOENT && error != ECONNREFUSED) || waited.elapsed() >= timeoutMs)
            return -1;
        // Retries every 20 ms until timeoutMs has passed.
        QThread::msleep(20);
    }
}

} // namespace

bool sendInstanceMessage(const QString& socketPath, const QByteArray& message, int timeoutMs)
{
    const int fd = connectToInstance(socketPath, timeoutMs);
    if (fd < 0)
        return false;
    // The newline ends the line the server reads.
    const QByteArray line = message + '\n';
    // A short send counts as failure; MSG_NOSIGNAL turns a closed peer into an error instead of
    // SIGPIPE.
    const bool sent =
        ::send(fd, line.constData(), static_cast<size_t>(line.size()), MSG_NOSIGNAL) == line.size();
    ::close(fd);
    return sent;
}

std::optional<QByteArray> requestInstanceReply(const QString& socketPath, const QByteArray& message,
                                               int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    // The timer started before connecting, so the reply wait only gets what the connect left: with
    // timeoutMs 5000 and a 300 ms connect, polling lasts at most about 4700 ms.
    const int fd = connectToInstance(socketPath, std::min(timeoutMs, 2000));
    if (fd < 0)
        return std::nullopt;
    const QByteArray line = message + '\n';
    if (::send(fd, line.constData(), static_cast<size_t>(line.size()), MSG_NOSIGNAL) !=
        line.size()) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray reply;
    for (;;) {
        // Each poll waits only for the time still left.
        const qint64 left = timeoutMs - waited.elapsed();
        pollfd readable{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[512];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        reply.append(buffer, got);
        // Only the first line is returned; anything after it is dropped.
        if (const qsizetype end = reply.indexOf('\n'); end >= 0) {
            ::close(fd);
            return reply.left(end);
        }
        if (reply.size() > kMaxReplyLength)
            break;
    }
    ::close(fd);
    return std::nullopt;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), m_server(new QLocalServer(this))
{
    // UserAccessOption restricts the socket to the user that created it.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::acceptConnections);
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::listen(const QString& socketPath)
{
    // Clears a leftover socket file so listen does not fail on it.
    QLocalServer::removeServer(socketPath);
    return m_server->listen(socketPath);
}

QString InstanceServer::errorString() const
{
    return m_server->errorString();
}

void InstanceServer::acceptConnections()
{
    // Drains every pending connection each time the signal fires.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto readLines = [this, socket] {
            for (;;) {
                // Peeking leaves an unfinished line in the buffer for the next readyRead.
                const QByteArray head = socket->peek(kMaxMessageLength + 1);
                const qsizetype end = head.indexOf('\n');
                if (end < 0) {
                    // A peer that sends a long line without end is not worth listening to.
                    if (head.size() > kMaxMessageLength)
                        socket->abort();
                    return;
                }
                // Reads through the newline; trimmed drops surrounding whitespace such as a
                // carriage return, and blank lines are skipped.
                const QByteArray line = socket->read(end + 1).trimmed();
                if (line.isEmpty())
                    continue;
                // The QPointer lets a late reply find its socket deleted and go nowhere; newlines
                // in the reply become spaces so it stays one line.
                const Reply reply = [connection =
                                         QPointer<QLocalSocket>(socket)](const QByteArray& text) {
                    if (!connection)
                        return;
                    connection->write(QByteArray(text).replace('\n', ' ') + '\n');
                    connection->flush();
                };
                // A handler that returns true takes the message, and it is not emitted.
                if (m_replyHandler && m_replyHandler(line, reply))
                    continue;
                emit messageReceived(line);
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, readLines);
        // Handles data that arrived before readyRead was connected.
        readLines();
    }
}
