/*
 * Runs a loopback HTTP CONNECT proxy for tests. The constructor binds a free port and starts serve
 * on its own thread, which accepts clients and starts a tunnel thread for each one. Each tunnel
 * records the requested host:port in m_targets under m_mutex, connects, answers 200 or 502, and
 * then copies bytes in both directions. A pipe is the stop signal: every poll watches its read
 * end, and the destructor writes one byte to it and joins the threads.
 */
#include "ConnectProxy.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

ConnectProxy::ConnectProxy()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is zero from value-initialisation, so bind lets the system choose a free port, and
    // getsockname reads that port back into address.
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 16) != 0 || ::pipe(m_stopPipe) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot start the test proxy");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

ConnectProxy::~ConnectProxy()
{
    (void)!::write(m_stopPipe[1], "x", 1);
    // serve is joined first because it is the only thread that appends to m_tunnels, so the vector
    // no longer changes while it is walked.
    m_thread.join();
    for (std::thread& tunnel : m_tunnels) {
        tunnel.join();
    }
    ::close(m_listener);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

std::vector<std::string> ConnectProxy::targets() const
{
    std::lock_guard lock(m_mutex);
    return m_targets;
}

void ConnectProxy::serve()
{
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        // The stop byte is never read, so the pipe stays readable and ends serve and every tunnel
        // loop alike.
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client >= 0) {
            m_tunnels.emplace_back([this, client] { tunnel(client); });
        }
    }
}

void ConnectProxy::tunnel(int client)
{
    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends the request head; bytes that arrive after it in the
    // same read are never forwarded.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t count = ::read(client, buffer, sizeof buffer);
        if (count <= 0) {
            ::close(client);
            return;
        }
        head.append(buffer, static_cast<size_t>(count));
    }
    // "CONNECT host:port HTTP/1.1"
    const size_t space = head.find(' ');
    const size_t end = head.find(' ', space + 1);
    const std::string target = head.substr(space + 1, end - space - 1);
    {
        std::lock_guard lock(m_mutex);
        // Recorded before connecting, so a target that refuses the connection still appears in
        // targets().
        m_targets.push_back(target);
    }
    const size_t colon = target.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is the text after the last colon, and the host before it goes through inet_pton, so
    // it has to be an IPv4 literal.
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
    ::inet_pton(AF_INET, target.substr(0, colon).c_str(), &address.sin_addr);
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const char refused[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
        (void)!::write(client, refused, sizeof refused - 1);
        ::close(server);
        ::close(client);
        return;
    }
    const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)!::write(client, established, sizeof established - 1);

    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        // Ten seconds without traffic on either side, a poll error, or the stop byte ends the
        // tunnel.
        if (::poll(fds, 3, 10000) <= 0 || (fds[2].revents & POLLIN) != 0) {
            break;
        }
        // The client side is read when it is readable or hung up, otherwise the server side; a
        // read of zero after a hang-up ends the loop.
        const int from = (fds[0].revents & (POLLIN | POLLHUP)) != 0 ? client : server;
        const int to = from == client ? server : client;
        const ssize_t count = ::read(from, buffer, sizeof buffer);
        if (count <= 0 || ::write(to, buffer, static_cast<size_t>(count)) != count) {
            break;
        }
    }
    ::close(server);
    ::close(client);
}
