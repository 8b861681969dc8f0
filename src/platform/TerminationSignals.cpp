/*
 * Turns SIGTERM and SIGINT into a Qt signal through a Unix socket pair. The handler sets a
 * process-wide flag and writes one byte to one end. A socket notifier on the other end drains the
 * bytes on the event loop and emits terminationRequested. The flag and both descriptors are
 * globals shared by all instances; the destructor restores default handling before closing the
 * pair.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_received{false};
int g_wakeFds[2] = {-1, -1};
const int kSignals[] = {SIGTERM, SIGINT};

extern "C" void onTerminationSignal(int)
{
    const int saved = errno;
    g_received.store(true);
    const char byte = 1;
    // Async-signal-safe; a full socket already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(g_wakeFds[0], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    // Starting from false makes received() report only signals that arrive after this point.
    g_received.store(false);
    // Non-blocking, so the handler's write never blocks and the drain loop stops once the socket
    // is empty; on failure no handlers are installed and received() stays false.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_wakeFds) != 0) {
        std::perror("printServer: cannot watch for SIGTERM");
        return;
    }
    m_notifier = new QSocketNotifier(g_wakeFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char drain[64];
        while (::read(g_wakeFds[1], drain, sizeof drain) > 0) {
        }
        emit terminationRequested();
    });

    struct sigaction action = {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are restarted instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // Default handling comes back before the descriptors close, so no handler writes to a closed
    // end.
    for (const int signal : kSignals)
        std::signal(signal, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    for (int& fd : g_wakeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

bool TerminationSignals::received()
{
    return g_received.load();
}
