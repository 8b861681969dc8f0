#include "ui/TrayController.h"

#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "ui/BookingsNeedingPerson.h"
#include "ui/DesktopNotifications.h"
#include "ui/ProgramName.h"
#include "ui/Prompter.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

namespace {

// How often the program looks for a notification area that was not there at start (a panel
// that starts after the program, an extension switched on later).
constexpr int kTrayLookIntervalMs = 2000;

// Set for the program started again to move into a notification area that appeared later.
constexpr const char* kStartedForNotificationArea = "PRINTSERVER_STARTED_FOR_TRAY";

const QString kOpenHistoryAction = QStringLiteral("history");
const QString kDefaultAction = QStringLiteral("default");

} // namespace

TrayController::TrayController(StartMode mode, bool trayAvailable, QWidget& window,
                               TrayOwner& owner)
    : QObject(&window), m_owner(owner), m_usesTray(isTrayInstance(mode) && trayAvailable),
      m_notifications(new DesktopNotifications(this))
{
    // "Open Print History" on a notice (or a click on it) leads to the page.
    connect(m_notifications, &DesktopNotifications::actionInvoked, this,
            [this](const QString& key) {
                if (key == kOpenHistoryAction || key == kDefaultAction)
                    guarded([this] { m_owner.showHistoryPage(); });
            });
    if (!isTrayInstance(mode))
        return;
    m_needingPerson = new BookingsNeedingPerson(
        [this](int count) {
            const bool said = m_printing.setBookingsNeedingPerson(count);
            showPrintingState(said);
        },
        this);
    m_tray = new TrayIcon(&window);
    connect(m_tray, &TrayIcon::settingsRequested, this, [this] { m_owner.mniSettingsClick(); });
    connect(m_tray, &TrayIcon::exitRequested, this, [this] { m_owner.mniExitClick(); });
    // A notice of a job that failed at the printer leads to the history.
    connect(m_tray, &TrayIcon::messageClicked, this, [this] {
        if (m_failedJobNoticeShown)
            m_owner.showHistoryPage();
    });
    connect(m_tray->mniUserManual(), &QAction::triggered, this,
            [this] { guarded([this] { m_owner.mniUserManualClick(); }); });
    connect(m_tray->mniAbout(), &QAction::triggered, this, [this] {
        guarded([this] { m_owner.mniAboutQuillbayThermalTicketPrintServerClick(); });
    });
    if (m_usesTray)
        return;
    // A desktop without a notification area may get one later: the program then moves into it.
    m_trayLook = new QTimer(this);
    m_trayLook->setObjectName(QStringLiteral("tmrTrayLook"));
    m_trayLook->setInterval(kTrayLookIntervalMs);
    connect(m_trayLook, &QTimer::timeout, this, [this] {
        if (TrayIcon::isAvailable())
            guarded([this] { moveIntoNotificationArea(); });
        else if (laterHostNeedsNewStart())
            guarded([this] { startAgainForNotificationArea(); });
    });
}

TrayController::~TrayController() = default;

void TrayController::guarded(const std::function<void()>& action)
{
    runGuarded(&m_owner, action);
}

void TrayController::addTrayIcon()
{
    if (m_tray && m_usesTray)
        m_tray->add();
    else if (m_trayLook)
        m_trayLook->start();
}

void TrayController::moveIntoNotificationArea()
{
    if (!m_tray || m_usesTray)
        return;
    if (m_trayLook)
        m_trayLook->stop();
    m_usesTray = true;
    m_tray->showState(m_printing);
    m_tray->add();
    writeDebugLog(QStringLiteral("A notification area appeared: the program now lives in it"));
}

bool TrayController::laterHostNeedsNewStart() const
{
    // Qt puts its icon with a StatusNotifierItem host only on a real desktop display, and a
    // program started again for one that it still does not use must not start again and again.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland")))
        return false;
    if (qEnvironmentVariableIsSet(kStartedForNotificationArea))
        return false;
    if (!TrayIcon::statusNotifierHostRegistered())
        return false;
    // Settings being changed are never thrown away, nor a box somebody is answering.
    return m_owner.mayEndForNewStart();
}

void TrayController::startAgainForNotificationArea()
{
    if (m_trayLook)
        m_trayLook->stop();
    writeDebugLog(QStringLiteral("A notification area appeared (a StatusNotifierItem host): the "
                                 "program starts again to move into it"));
    qputenv(kStartedForNotificationArea, "1");
    emit newStartWanted();
}

void TrayController::removeTrayIcon()
{
    if (m_tray)
        m_tray->remove();
}

void TrayController::showPrintingState(bool said)
{
    if (m_tray)
        m_tray->showState(m_printing);
    emit printingStateChanged();
    // One line for each change, in the instance that prints.
    if (m_needingPerson && said)
        writeDebugLog(m_printing.logLine());
}

void TrayController::recountBookingsNeedingPerson()
{
    if (m_needingPerson)
        m_needingPerson->recount();
}

void TrayController::showLink(TrayState state)
{
    // A link found is when everything is looked at again; counted first, so that the state is
    // said once.
    if (state == TrayState::Connected)
        recountBookingsNeedingPerson();
    // The first link state is logged whatever it is.
    const bool said = m_printing.setLink(state) || !m_stateSaid;
    m_stateSaid = true;
    showPrintingState(said);
}

void TrayController::showPrinterProblem(const QString& problem)
{
    const bool said = m_printing.setPrinterProblem(problem);
    showPrintingState(said);
}

void TrayController::notify(const QString& caption, const QString& text, MessageIcon icon)
{
    m_failedJobNoticeShown = false;
    showNotice(caption, text, icon, false);
}

void TrayController::notifyFailedJob(const QString& caption, const QString& text)
{
    m_failedJobNoticeShown = true;
    if (m_tray)
        m_tray->setFailedJob(text);
    recountBookingsNeedingPerson();
    showNotice(caption, text, MessageIcon::Warning, true);
}

void TrayController::failedJobSeen()
{
    if (m_tray)
        m_tray->setFailedJob({});
}

void TrayController::sayStillPrinting()
{
    if (m_usesTray || m_saidStillPrinting)
        return;
    m_saidStillPrinting = true;
    showNotice(programName(),
               QStringLiteral("%1 keeps printing. Start %1 from the menu to open its window "
                              "again.")
                   .arg(programName()),
               MessageIcon::Information, false);
}

void TrayController::showNotice(const QString& caption, const QString& text, MessageIcon icon,
                                bool leadsToHistory)
{
    QList<DesktopNotifications::Action> actions;
    if (leadsToHistory) {
        const QString label = QStringLiteral("Open Print History");
        actions = {{kDefaultAction, label}, {kOpenHistoryAction, label}};
    }
    // The desktop's notification service first, in every mode: it never blocks and needs no
    // notification area. Where none answers, a balloon in the notification area, else a box
    // that waits for nobody.
    m_notifications->show(caption, text, icon, actions, [this, caption, text, icon] {
        if (m_tray && m_tray->isAdded() && TrayIcon::supportsMessages()) {
            m_tray->showMessage(caption, text, icon);
            return;
        }
        m_prompter->notify(caption, text, icon);
    });
}
