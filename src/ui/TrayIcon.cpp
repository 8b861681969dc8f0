/*
 * Wraps a QSystemTrayIcon and its popup menu in one object parented to the main window, routing
 * the Settings and Exit items, icon clicks and message clicks to this object's signals. Nothing
 * shows until add(); before that, showState() and setFailedJob() only store what to show. The tip
 * is rebuilt from the stored state and failed-job line whenever either changes while the icon is
 * added.
 */
#include "ui/TrayIcon.h"

#include "ui/ProgramName.h"
#include "ui/TrayImages.h"

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {

// The host's answer comes at once; the look runs on the main thread every few seconds.
constexpr int kWatcherCallTimeoutMs = 500;

QAction* addItem(QMenu* menu, const QString& name, const QString& caption)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    return action;
}

} // namespace

TrayIcon::TrayIcon(QWidget* window)
    : QObject(window), m_icon(new QSystemTrayIcon(this)), m_menu(new QMenu(window))
{
    m_menu->setObjectName(QStringLiteral("mnupopSettings"));
    m_mniSettings = addItem(m_menu, QStringLiteral("mniSettings"), QStringLiteral("&Settings"));
    m_menu->addSeparator()->setObjectName(QStringLiteral("mniSep2"));
    m_mniUserManual =
        addItem(m_menu, QStringLiteral("mniUserManual"), QStringLiteral("&View user manual"));
    m_mniAbout = addItem(m_menu, QStringLiteral("mniAboutQuillbayThermalTicketPrintServer"),
                         QStringLiteral("&About ") + programName());
    m_menu->addSeparator()->setObjectName(QStringLiteral("mniSep1"));
    m_mniExit = addItem(m_menu, QStringLiteral("mniExit"), QStringLiteral("E&xit"));

    connect(m_mniSettings, &QAction::triggered, this, &TrayIcon::settingsRequested);
    connect(m_mniExit, &QAction::triggered, this, &TrayIcon::exitRequested);
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, &TrayIcon::messageClicked);
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Trigger (left click) and Context (right click) both open the same menu; other
                // activation reasons are ignored.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                    leftOrRightClick();
                else if (reason == QSystemTrayIcon::DoubleClick)
                    doubleClick();
            });
}

TrayIcon::~TrayIcon()
{
    remove();
}

bool TrayIcon::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::statusNotifierHostRegistered()
{
    // Without a session bus named (a desktop always names its own) the library would try to
    // start one for the display, every few seconds: there is then no host to find.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(watcher).value())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcher, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // The call blocks at most kWatcherCallTimeoutMs; a timeout or failure comes back as an error
    // message, not a ReplyMessage, so it counts as no host.
    const QDBusMessage reply = bus.call(get, QDBus::Block, kWatcherCallTimeoutMs);
    // Get wraps the value in a D-Bus variant, so the first argument is unwrapped to QDBusVariant
    // and then to bool.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

void TrayIcon::add()
{
    m_icon->setToolTip(programName());
    m_icon->setIcon(trayImage(m_state.colour()));
    m_icon->show();
    m_added = true;
    // Passing the stored state means no colour change and a non-null icon, so this only replaces
    // the bare program name with the full tip.
    showState(m_state);
}

void TrayIcon::remove()
{
    if (!m_added)
        return;
    m_icon->hide();
    m_added = false;
}

void TrayIcon::showState(const PrintingState& state)
{
    // The colour is compared before m_state is overwritten, and the state is kept even while not
    // added, so a later add() shows it.
    const bool recoloured = state.colour() != m_state.colour();
    m_state = state;
    if (!m_added)
        return;
    if (recoloured || m_icon->icon().isNull())
        m_icon->setIcon(trayImage(m_state.colour()));
    updateToolTip();
}

void TrayIcon::setFailedJob(const QString& notice)
{
    // Any non-empty notice becomes the same fixed sentence, not its own text; an empty one clears
    // the line.
    m_failedJob = notice.isEmpty()
                      ? QString()
                      : QStringLiteral("A job did not print: see Print History in the settings "
                                       "window");
    if (m_added)
        updateToolTip();
}

void TrayIcon::updateToolTip()
{
    // Lines are joined only when non-empty: title T, no reasons and a failed job F give the tip
    // "T\nF".
    QString tip = m_state.title();
    if (const QString reasons = m_state.reasons(); !reasons.isEmpty())
        tip += u'\n' + reasons;
    if (!m_failedJob.isEmpty())
        tip += u'\n' + m_failedJob;
    m_icon->setToolTip(tip);
}

bool TrayIcon::supportsMessages()
{
    return QSystemTrayIcon::supportsMessages();
}

void TrayIcon::showMessage(const QString& caption, const QString& text, MessageIcon icon)
{
    QSystemTrayIcon::MessageIcon shown = QSystemTrayIcon::Information;
    if (icon == MessageIcon::Warning)
        shown = QSystemTrayIcon::Warning;
    else if (icon == MessageIcon::Error)
        shown = QSystemTrayIcon::Critical;
    m_icon->showMessage(caption, text, shown);
}

QString TrayIcon::toolTip() const
{
    return m_icon->toolTip();
}

void TrayIcon::leftOrRightClick()
{
    if (QWidget* window = qobject_cast<QWidget*>(parent()))
        window->activateWindow();
    m_menu->popup(QCursor::pos());
}

void TrayIcon::doubleClick()
{
    // A double-click can follow a Trigger that already opened the menu, so the menu is closed
    // before the window is asked for.
    m_menu->hide();
    emit settingsRequested();
}
