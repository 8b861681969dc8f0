#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QLocalServer;

// Messages a refused start sends to the running instance over a local socket.
inline constexpr char kShowMessage[] = "show";   // show the settings window in front
inline constexpr char kRaiseMessage[] = "raise"; // bring a visible window forward

// Sends one message line to the instance listening at socketPath. Works before any Qt
// application object exists. Waits up to timeoutMs for an instance that is still starting.
bool sendInstanceMessage(const QString& socketPath, const QByteArray& message,
                         int timeoutMs = 2000);

// Sends one message line and waits up to timeoutMs for the instance's one reply line (without
// its end of line). Empty when no instance was reached or none answered in time.
std::optional<QByteArray> requestInstanceReply(const QString& socketPath, const QByteArray& message,
                                               int timeoutMs);

// Listens at one socket path and hands each received message line to messageReceived.
class InstanceServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InstanceServer)

public:
    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;

    // Removes a socket file left by an ended instance of the same slot, then listens.
    bool listen(const QString& socketPath);
    QString errorString() const;

    // Answers messages: a message `handler` takes (it returns true) is answered on its
    // connection with the line it passes to `reply`, at once or later, instead of being handed
    // to messageReceived. A reply for a connection that has closed meanwhile goes nowhere.
    using Reply = std::function<void(const QByteArray& reply)>;
    using ReplyHandler = std::function<bool(const QByteArray& message, Reply reply)>;
    void setReplyHandler(ReplyHandler handler) { m_replyHandler = std::move(handler); }

signals:
    void messageReceived(const QByteArray& message);

private:
    void acceptConnections();

    QLocalServer* m_server;
    ReplyHandler m_replyHandler;
};
