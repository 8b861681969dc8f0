#include "platform/InstanceClaim.h"

#include "platform/InstanceChannel.h"

namespace {

// How long a refused start waits for a printing instance that has only just started to say
// where it listens.
constexpr int kHolderWaitMs = 3000;

} // namespace

InstanceClaim::InstanceClaim(QString dataFolder, Kind kind)
    : m_dataFolder(std::move(dataFolder)), m_kind(kind)
{}

bool InstanceClaim::take()
{
    // The runtime folder is checked first: one planted by someone else stops every start.
    m_slots.emplace(InstanceLock::folderForDataFolder(m_dataFolder));
    m_printing.emplace(m_dataFolder);
    if (m_kind == Kind::Configuration)
        return m_slots->acquire(kMaxInstances);
    if (!m_printing->acquire())
        return false;
    // A printing instance runs even beside kMaxInstances windows; it only has no socket then.
    m_slots->acquire(kMaxInstances);
    return true;
}

QString InstanceClaim::socketPath() const
{
    if (!m_slots || m_slots->slot() < 0)
        return {};
    return m_slots->socketPath(m_slots->slot());
}

void InstanceClaim::publishSocket(const QString& socketPath)
{
    if (m_printing)
        m_printing->publishSocket(socketPath);
}

bool InstanceClaim::sendToPrintingInstance(const QByteArray& message) const
{
    if (m_printing) {
        const QString holder = m_printing->holderSocket(kHolderWaitMs);
        if (!holder.isEmpty())
            return sendInstanceMessage(holder, message);
    }
    if (m_slots) {
        if (const std::optional<int> target = m_slots->instanceToAddress())
            return sendInstanceMessage(m_slots->socketPath(*target), message);
    }
    return false;
}

bool InstanceClaim::sendToLastRegistered(const QByteArray& message) const
{
    if (m_slots) {
        if (const std::optional<int> last = m_slots->lastRegistered())
            return sendInstanceMessage(m_slots->socketPath(*last), message);
    }
    if (m_printing) {
        const QString holder = m_printing->holderSocket(kHolderWaitMs);
        if (!holder.isEmpty())
            return sendInstanceMessage(holder, message);
    }
    return false;
}
