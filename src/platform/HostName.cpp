/*
 * Returns the host name from gethostname, empty when the call fails.
 */
#include "platform/HostName.h"

#include <array>
#include <unistd.h>

QString hostName()
{
    std::array<char, 256> buffer{};
    // Passing one byte less keeps the buffer's last zero as a terminator.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(buffer.data());
}
