#pragma once

#include "app/Screen.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

// Notices through the desktop's notification service (org.freedesktop.Notifications on the
// session bus). GNOME, KDE and Xfce all run one, with or without a notification area, so a
// notice reaches the user wherever the program lives. Whether a service answers is asked for
// every notice: one that starts (or ends) after the program still counts.
class DesktopNotifications final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopNotifications)

public:
    // A button on the notice: its key comes back through actionInvoked.
    struct Action
    {
        QString key;
        QString label;
    };

    // The name the notices carry as their sender.
    static QString applicationName();
    // The program's icon in the desktop's icon theme.
    static QString iconName();

    explicit DesktopNotifications(QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Sends a notice. `unanswered` runs instead (at once, or once the service has refused it)
    // when no notification service takes it. A notice whose summary and text are those of one
    // still on screen is not sent again until that one has closed.
    void show(const QString& summary, const QString& body, MessageIcon icon,
              const QList<Action>& actions, const std::function<void()>& unanswered);

    // Whether a notification service can be reached on the session bus now (running, or
    // started by the bus on the first call).
    static bool serviceAvailable();

signals:
    // The user chose `key` on one of this program's notices.
    void actionInvoked(const QString& key);
    // The service answered a notice sent (with its id, or refusing it).
    void answered();

private slots:
    void onActionInvoked(uint id, const QString& key);
    void onNotificationClosed(uint id, uint reason);

private:
    void forget(uint id);

    // Summary and text of the notices on screen (or on their way), with their ids (0 while
    // the service has not answered yet).
    QHash<QString, uint> m_shown;
    // Signals for ids not known yet: the service's answer to Notify may be handled after a
    // signal about the notice it created (a quick click), so they wait for that answer.
    QHash<uint, QString> m_earlyActions;
    QSet<uint> m_earlyClosed;
    bool m_listening = false;
};
