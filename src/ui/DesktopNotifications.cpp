/*
 * Sends notices to the freedesktop notification service over the session D-Bus and relays action
 * clicks back. m_shown maps each notice's summary-and-body key to its notification id, and holds 0
 * while the Notify call is still waiting for its reply. A key stays in m_shown until its notice is
 * closed or the call fails, and a repeat of that key is dropped in the meantime. Action and close
 * signals for unknown ids that arrive while some id is still 0 are held in m_earlyActions and
 * m_earlyClosed. They are matched when the reply brings the id. When the service is missing, or
 * the call fails or times out, the caller's unanswered callback runs instead.
 */
#include "ui/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// A service that takes longer than this to answer is as good as none: the notice becomes a box.
constexpr int kCallTimeoutMs = 5000;

// The notification service's urgency levels.
uchar urgency(MessageIcon icon)
{
    // Error maps to 2 (critical), and every other icon maps to 1 (normal).
    return icon == MessageIcon::Error ? 2 : 1;
}

QString noticeKey(const QString& summary, const QString& body)
{
    // The newline joins the two texts, so the same summary and body always give the same key.
    return summary + QChar(u'\n') + body;
}

} // namespace

QString DesktopNotifications::applicationName()
{
    return QStringLiteral("Print Server");
}

QString DesktopNotifications::iconName()
{
    return QStringLiteral("printserver");
}

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::serviceAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon)
        return false;
    // Some desktops (Xfce) have the bus start their service on the first notice.
    return daemon->isServiceRegistered(kService).value() ||
           daemon->activatableServiceNames().value().contains(kService);
}

void DesktopNotifications::show(const QString& summary, const QString& body, MessageIcon icon,
                                const QList<Action>& actions,
                                const std::function<void()>& unanswered)
{
    const QString key = noticeKey(summary, body);
    // A key stays in m_shown until its notice closes or its call fails, so the same notice is not
    // shown twice.
    if (m_shown.contains(key))
        return; // still on screen: said once is enough
    if (!serviceAvailable()) {
        unanswered();
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_listening) {
        // Signals from whichever process owns the name; only our ids are acted on.
        bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(onNotificationClosed(uint, uint)));
        m_listening = true;
    }

    QStringList actionList;
    // Actions go as a flat list of key, label pairs, the form Notify expects.
    for (const Action& action : actions)
        actionList << action.key << action.label;
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgency(icon)));
    hints.insert(QStringLiteral("desktop-entry"), iconName());
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The replaces-id of 0 asks for a new notice, and the expire timeout of -1 leaves the display
    // time to the server.
    call << applicationName() << uint(0) << iconName() << summary << body << actionList << hints
         << int(-1);

    // The key is entered with id 0 before the call, so signals that arrive before the reply are
    // held rather than ignored.
    m_shown.insert(key, 0);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key, unanswered](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                emit answered();
                if (reply.isError()) {
                    m_shown.remove(key);
                    unanswered();
                    return;
                }
                // The notice may have closed (and been forgotten) before its id arrived.
                const uint id = reply.value();
                if (m_shown.contains(key))
                    m_shown.insert(key, id);
                const QString early = m_earlyActions.take(id);
                const bool closed = m_earlyClosed.remove(id);
                // Once no call is pending, no unknown id can be ours, so the held signals are
                // dropped.
                if (!m_shown.values().contains(0)) {
                    m_earlyActions.clear();
                    m_earlyClosed.clear();
                }
                // A held action is emitted only if the key still maps to this id, which is not the
                // case once the notice has been forgotten.
                if (!early.isEmpty() && m_shown.value(key) == id)
                    emit actionInvoked(early);
                if (closed)
                    forget(id);
            });
}

void DesktopNotifications::onActionInvoked(uint id, const QString& key)
{
    // Id 0 is ignored, because 0 marks a notice still waiting for its id.
    if (id == 0)
        return;
    if (m_shown.values().contains(id)) {
        emit actionInvoked(key);
        return;
    }
    // Ours only if a notice of ours still waits for its id; otherwise another program's.
    if (m_shown.values().contains(0))
        m_earlyActions.insert(id, key);
}

void DesktopNotifications::onNotificationClosed(uint id, uint /*reason*/)
{
    // A close for an unknown id is held only while some call is pending; otherwise forget removes
    // any matching entry.
    if (id != 0 && !m_shown.values().contains(id) && m_shown.values().contains(0)) {
        m_earlyClosed.insert(id);
        return;
    }
    forget(id);
}

void DesktopNotifications::forget(uint id)
{
    if (id == 0)
        return;
    // Removes every entry that carries this id.
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (it.value() == id)
            it = m_shown.erase(it);
        else
            ++it;
    }
}
