#pragma once

#include "app/Screen.h"
#include "app/StartMode.h"
#include "ui/PrintingState.h"

#include <QObject>
#include <QString>

class BookingsNeedingPerson;
class DesktopNotifications;
class Prompter;
class QTimer;
class QWidget;
class TrayIcon;

// The window a tray controller serves, as far as the controller needs it: the Screen errors of
// its actions go to, the commands of the tray menu and of a notice, and whether the program may
// end now for a new start.
class TrayOwner : public Screen
{
public:
    virtual void mniSettingsClick() = 0;
    virtual void mniExitClick() = 0;
    virtual void mniUserManualClick() = 0;
    virtual void mniAboutQuillbayThermalTicketPrintServerClick() = 0;
    // Shows the window on its Print History page (where a notice of a failed job leads).
    virtual void showHistoryPage() = 0;
    // No settings being changed would be thrown away, and no box waits for an answer.
    virtual bool mayEndForNewStart() const = 0;
};

// What the settings window shows outside itself: the tray icon and its menu (in an instance that
// prints), the printing state in the icon, its tip and the log, the look for a notification
// area that appears after the start, and notices, through the desktop's notification service,
// else a balloon in the notification area, else a box. The window owns it and shows the same
// state in its status line when printingStateChanged says so.
class TrayController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayController)

public:
    // trayAvailable: whether the desktop has a notification area now. `window` is the owner's
    // widget: the icon's menu and boxes belong to it, and the controller is its child.
    TrayController(StartMode mode, bool trayAvailable, QWidget& window, TrayOwner& owner);
    ~TrayController() override;

    // Whether the window lives in the notification area: a tray instance on a desktop that has
    // one.
    bool usesTray() const { return m_usesTray; }
    // The icon of an instance that prints, added or not; null in configuration mode.
    TrayIcon* trayIcon() const { return m_tray; }
    // Where questions and boxes go when no notice service answers. Not owned.
    void setPrompter(Prompter* prompter) { m_prompter = prompter; }

    // Adds the icon where there is a notification area; otherwise keeps looking for one, and
    // moves into it once it appears.
    void addTrayIcon();
    void moveIntoNotificationArea();
    // A StatusNotifierItem host appeared after the start, which Qt no longer looks for: the
    // program starts again (printing stops as at a logout) to put its icon there.
    bool laterHostNeedsNewStart() const;
    void startAgainForNotificationArea();
    // The icon leaves the notification area (the program ends).
    void removeTrayIcon();

    // One state for the icon, its tip, the status line and the log: the link, the printer's
    // problem and the bookings that wait for a person.
    const PrintingState& printingState() const { return m_printing; }
    // Whether this instance prints (and so counts the bookings that wait for a person).
    bool printsBookings() const { return m_needingPerson != nullptr; }
    void showLink(TrayState state);
    void showPrinterProblem(const QString& problem);
    // Reads again how many bookings wait for a person (a printing instance only).
    void recountBookingsNeedingPerson();

    void notify(const QString& caption, const QString& text, MessageIcon icon);
    // A job failed at the printer: the notice and the icon's tip lead to the Print History.
    void notifyFailedJob(const QString& caption, const QString& text);
    // The Print History was opened: the tip no longer points there.
    void failedJobSeen();
    // The window was hidden while nothing in a notification area shows that the program still
    // prints: says once how to open it again.
    void sayStillPrinting();

signals:
    // The printing state changed: the window's status line follows.
    void printingStateChanged();
    // The program should end as at a logout and start again in the same mode.
    void newStartWanted();

private:
    void guarded(const std::function<void()>& action);
    void showNotice(const QString& caption, const QString& text, MessageIcon icon,
                    bool leadsToHistory);
    // Shows the state on the icon and tells the window; logs it when `said` (what it says
    // changed).
    void showPrintingState(bool said);

    TrayOwner& m_owner;
    bool m_usesTray;
    TrayIcon* m_tray = nullptr;
    Prompter* m_prompter = nullptr;
    DesktopNotifications* m_notifications;
    // Looks for a notification area while the program has none.
    QTimer* m_trayLook = nullptr;
    PrintingState m_printing;
    // Only where the program prints: a configuration window says nothing of the printing.
    BookingsNeedingPerson* m_needingPerson = nullptr;
    bool m_stateSaid = false;
    bool m_failedJobNoticeShown = false;
    bool m_saidStillPrinting = false;
};
