/*
 * Starts a forking dbus-daemon, keeps the address and pid it prints as its first two lines, and
 * sends that pid SIGTERM on destruction.
 */
#include "PrivateSessionBus.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

PrivateSessionBus::PrivateSessionBus()
{
    FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!daemon)
        return;
    char address[1024] = {};
    char pid[64] = {};
    const bool read =
        std::fgets(address, sizeof address, daemon) && std::fgets(pid, sizeof pid, daemon);
    ::pclose(daemon);
    // If either line is missing, m_pid stays 0, so running() is false and the destructor sends
    // nothing.
    if (!read)
        return;
    m_address = QByteArray(address).trimmed();
    m_pid = static_cast<pid_t>(std::atoi(pid));
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
}
