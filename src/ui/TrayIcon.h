#pragma once

#include "app/Screen.h"
#include "ui/PrintingState.h"

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The notification-area icon in the colour of the printing state, with the state's words as its
// tip, and the popup menu mnupopSettings.
// A left or right click opens the menu at the cursor; a double-click asks for the window.
class TrayIcon final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)

public:
    explicit TrayIcon(QWidget* window);
    ~TrayIcon() override;

    static bool isAvailable();
    // Whether a StatusNotifierItem host (GNOME's AppIndicator extension, KDE, Xfce's panel
    // plugin) is on the session bus now. Qt asks this once, at the first tray icon, and keeps
    // the answer: a host that appears later is used only by a program started after it.
    static bool statusNotifierHostRegistered();

    // Adds the icon with the application title as its tip, then sets the starting state.
    void add();
    void remove();
    bool isAdded() const { return m_added; }

    // The icon takes the state's colour; the tip its title, then why bookings do not print by
    // themselves, one reason a line.
    void showState(const PrintingState& state);
    // Says in the tip that a job failed at the printer and where to look (empty: nothing to
    // say).
    void setFailedJob(const QString& notice);
    static bool supportsMessages();
    void showMessage(const QString& caption, const QString& text, MessageIcon icon);
    QString toolTip() const;
    // The link as last shown, and the colour the icon has.
    TrayState state() const { return m_state.link(); }
    PrintingState::Colour colour() const { return m_state.colour(); }

    QMenu* menu() const { return m_menu; }
    QAction* mniSettings() const { return m_mniSettings; }
    QAction* mniUserManual() const { return m_mniUserManual; }
    QAction* mniAbout() const { return m_mniAbout; }
    QAction* mniExit() const { return m_mniExit; }

    // What a click on the icon does: open the menu at the cursor (left or right button), or
    // ask for the settings window (double-click).
    void leftOrRightClick();
    void doubleClick();

signals:
    void settingsRequested();
    void exitRequested();
    // The last message shown was clicked.
    void messageClicked();

private:
    void updateToolTip();

    QSystemTrayIcon* m_icon;
    QMenu* m_menu;
    QAction* m_mniSettings;
    QAction* m_mniUserManual;
    QAction* m_mniAbout;
    QAction* m_mniExit;
    PrintingState m_state;
    QString m_failedJob;
    bool m_added = false;
};
