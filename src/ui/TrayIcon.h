#pragma once

#include "app/Screen.h"

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The notification-area icon with its three states and the popup menu mnupopSettings.
// A left or right click opens the menu at the cursor; a double-click asks for the window.
class TrayIcon final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)

public:
    explicit TrayIcon(QWidget* window);
    ~TrayIcon() override;

    static bool isAvailable();

    // Adds the icon with the application title as its tip, then sets the starting state.
    void add();
    void remove();
    bool isAdded() const { return m_added; }

    void setState(TrayState state);
    // Adds why the printer cannot print to the tip (empty: it can).
    void setPrinterProblem(const QString& problem);
    // Says in the tip that a job failed at the printer and where to look (empty: nothing to
    // say).
    void setFailedJob(const QString& notice);
    static bool supportsMessages();
    void showMessage(const QString& caption, const QString& text, MessageIcon icon);
    QString toolTip() const;
    TrayState state() const { return m_state; }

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
    TrayState m_state = TrayState::Starting;
    QString m_printerProblem;
    QString m_failedJob;
    bool m_added = false;
};
