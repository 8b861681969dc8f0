#include "platform/InstanceChannel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxMessageLength = 64;

} // namespace

bool sendInstanceMessage(const QString& socketPath, const QByteArray& message, int timeoutMs)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= static_cast<qsizetype>(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));

    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            const QByteArray line = message + '\n';
            const bool sent = ::send(fd, line.constData(), static_cast<size_t>(line.size()),
                                     MSG_NOSIGNAL) == line.size();
            ::close(fd);
            return sent;
        }
        const int error = errno;
        ::close(fd);
        // An instance that has just taken its slot may not listen yet.
        if ((error != ENOENT && error != ECONNREFUSED) || waited.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(20);
    }
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::acceptConnections);
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::listen(const QString& socketPath)
{
    QLocalServer::removeServer(socketPath);
    return m_server->listen(socketPath);
}

QString InstanceServer::errorString() const
{
    return m_server->errorString();
}

void InstanceServer::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto readLines = [this, socket] {
            for (;;) {
                const QByteArray head = socket->peek(kMaxMessageLength + 1);
                const qsizetype end = head.indexOf('\n');
                if (end < 0) {
                    // A peer that sends a long line without end is not worth listening to.
                    if (head.size() > kMaxMessageLength)
                        socket->abort();
                    return;
                }
                const QByteArray line = socket->read(end + 1).trimmed();
                if (!line.isEmpty())
                    emit messageReceived(line);
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, readLines);
        readLines();
    }
}
