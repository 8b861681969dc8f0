#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

class QTimer;

// Tells a service manager that supervises this process (systemd with Type=notify) how it is:
// one datagram per message to the Unix socket named by $NOTIFY_SOCKET (an abstract one when the
// name starts with "@"). Without that variable every call does nothing, so the program runs the
// same everywhere else.
//
// The watchdog keep-alive goes out from a timer on the thread's event loop, at half the
// interval the manager asks for ($WATCHDOG_USEC): a loop that is blocked sends none, and neither
// does one whose health check says it is stuck, so the manager ends and restarts a hung process.
// $WATCHDOG_PID, when set, names the one process meant to send it.
class ServiceManagerNotify final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceManagerNotify)

public:
    // Reads the environment once.
    explicit ServiceManagerNotify(QObject* parent = nullptr);
    ~ServiceManagerNotify() override;

    // A service manager listens.
    bool supervised() const { return !m_socket.isEmpty(); }
    // Started as a unit of a service manager: supervised, or started by systemd without a
    // notify socket (Type=simple sets $INVOCATION_ID for the unit's processes). Such a
    // process does not start itself again: a process it left behind would stay in the unit,
    // and be killed with it; it ends and lets the manager start it.
    bool startedByServiceManager() const;
    // How often the keep-alive goes out: half the manager's interval; zero when it asks for none
    // or asks another process.
    std::chrono::milliseconds watchdogInterval() const { return m_watchdogInterval; }

    // "READY=1": the start is through.
    void ready();
    // "STATUS=<text>" when the text differs from the last one sent (line breaks become spaces).
    void setStatus(const QString& text);
    // "STOPPING=1": the process is ending on purpose.
    void stopping();

    // Sends "WATCHDOG=1" now and then every watchdogInterval() while `healthy` says so; nothing
    // when the manager asks for no keep-alive.
    void startWatchdog(std::function<bool()> healthy);

    // One datagram to a notify socket name as $NOTIFY_SOCKET gives it; false when it could not
    // be sent (the program goes on: supervision is an aid, not a condition of printing).
    static bool send(const QByteArray& socketName, const QByteArray& message);

private:
    void watchdogTick();
    bool sendHere(const QByteArray& message) const;

    QByteArray m_socket;
    std::chrono::milliseconds m_watchdogInterval{0};
    QTimer* m_watchdog = nullptr;
    std::function<bool()> m_healthy;
    QString m_status;
    bool m_statusSent = false;
};
