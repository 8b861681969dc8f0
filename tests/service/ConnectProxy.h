#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tiny HTTP CONNECT proxy on 127.0.0.1 that tunnels TLS and remembers where it was asked to
// connect, so a test can see whether a request went through a proxy.
class ConnectProxy
{
public:
    ConnectProxy();
    ~ConnectProxy();

    int port() const { return m_port; }
    std::vector<std::string> targets() const;

private:
    void serve();
    void tunnel(int client);

    int m_listener = -1;
    int m_port = 0;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_targets;
    std::vector<std::thread> m_tunnels;
};
