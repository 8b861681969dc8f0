#pragma once

#include <QByteArray>
#include <sys/types.h>

// A D-Bus session bus of a test's own (dbus-daemon --session), so that no desktop the tests run
// in answers for the notification service or the notification area. Ended with the object.
class PrivateSessionBus
{
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool running() const { return m_pid > 0; }
    // The value for DBUS_SESSION_BUS_ADDRESS.
    QByteArray address() const { return m_address; }

private:
    QByteArray m_address;
    pid_t m_pid = 0;
};
