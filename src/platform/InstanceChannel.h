#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;

// Messages a refused start sends to the running instance over a local socket.
inline constexpr char kShowMessage[] = "show";   // show the settings window in front
inline constexpr char kRaiseMessage[] = "raise"; // bring a visible window forward

// Sends one message line to the instance listening at socketPath. Works before any Qt
// application object exists. Waits up to timeoutMs for an instance that is still starting.
bool sendInstanceMessage(const QString& socketPath, const QByteArray& message,
                         int timeoutMs = 2000);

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

signals:
    void messageReceived(const QByteArray& message);

private:
    void acceptConnections();

    QLocalServer* m_server;
};
