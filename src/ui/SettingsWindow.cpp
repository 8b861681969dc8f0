#include "ui/SettingsWindow.h"

#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "app/VersionInfo.h"
#include "core/SettingsStore.h"
#include "platform/TerminationSignals.h"
#include "ui/AboutBox.h"
#include "ui/BusyIndicator.h"
#include "ui/DownloadProgressWindow.h"
#include "ui/ProgramName.h"
#include "ui/Prompter.h"
#include "ui/SettingsPagePart.h"
#include "ui/SettingsPages.h"
#include "ui/TrayController.h"
#include "ui/TrayIcon.h"
#include "ui/TrayImages.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <limits>

namespace {

// The window keeps the proportions of its traditional 654 x 242 client area at any font: as
// wide as this many average characters of the window's font, or wider when a page needs it.
constexpr int kWidthInCharacters = 100;

// In tray mode the window lives in the notification area and has no task-bar entry of its
// own; a tool window is how X11 desktops leave a window off the task bar.
Qt::WindowFlags frameFlags(StartMode mode, bool usesTray)
{
    const Qt::WindowFlags type = mode == StartMode::Tray && usesTray ? Qt::Tool : Qt::Window;
    return type | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
}

QString exitQuestion()
{
    return QStringLiteral("Quit %1?\n\nPrinting stops: tickets wait at Quillbay until %1 is "
                          "started again (from the menu, or at the next login).")
        .arg(programName());
}

QString applyQuestion()
{
    return QStringLiteral("Do you want to apply changes made to %1 settings?").arg(programName());
}

// The status line is green while linked and red otherwise; amber-brown (readable on a light
// page) while linked but bookings do not print by themselves.
QColor statusColour(PrinterLink link, bool attention)
{
    if (link != PrinterLink::Linked)
        return QColor(255, 0, 0);
    return attention ? QColor(0x9A, 0x5B, 0x00) : QColor(0, 128, 0);
}

} // namespace

SettingsWindow::SettingsWindow(StartMode mode) : SettingsWindow(mode, TrayIcon::isAvailable()) {}

SettingsWindow::SettingsWindow(StartMode mode, bool trayAvailable, QWidget* parent)
    : QWidget(parent, frameFlags(mode, isTrayInstance(mode) && trayAvailable)), m_mode(mode),
      m_startSequence(mode), m_ownPrompter(std::make_unique<MessageBoxPrompter>()),
      m_prompter(m_ownPrompter.get()),
      m_tray(new TrayController(mode, trayAvailable, *this, *this)),
      m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("TfrmMain"));
    setWindowTitle(programName());
    setAccessibleName(programName());
    m_tray->setPrompter(m_prompter);
    connect(m_tray, &TrayController::printingStateChanged, this,
            &SettingsWindow::showPrintingState);
    connect(m_tray, &TrayController::newStartWanted, this, &SettingsWindow::newStartWanted);
    setWindowIcon(trayImage(PrintingState::Colour::Green));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

bool SettingsWindow::usesTray() const
{
    return m_tray->usesTray();
}

TrayIcon* SettingsWindow::trayIcon() const
{
    return m_tray->trayIcon();
}

const PrintingState& SettingsWindow::printingState() const
{
    return m_tray->printingState();
}

SettingsPages* SettingsWindow::pages()
{
    if (!m_pages)
        buildPages();
    return m_pages;
}

void SettingsWindow::setVisible(bool visible)
{
    if (visible)
        pages();
    QWidget::setVisible(visible);
}

void SettingsWindow::buildPages()
{
    // The replay below would size the window after each step: size it once, at the end.
    m_buildingPages = true;
    const auto sizeOnce = qScopeGuard([this] {
        m_buildingPages = false;
        fitToContents();
    });
    m_pages = new SettingsPages(this);
    layout()->addWidget(m_pages);
    buildPageParts();
    connect(m_pages->btnClose, &QPushButton::clicked, this, &SettingsWindow::btnCloseClick);
    // Quitting is a command of its own in the instance that prints; a window beside it
    // (configuration mode) only closes.
    m_pages->btnQuit->setVisible(m_mode != StartMode::Config);
    connect(m_pages->btnQuit, &QPushButton::clicked, this, &SettingsWindow::mniExitClick);
    connect(m_pages->btnPrintTestTicket, &QPushButton::clicked, this,
            [this] { guarded([this] { btnPrintTestTicketClick(); }); });
    connectSettingControls();
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, m_pages->btnClose, &QPushButton::click);
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, m_pages->btnApplyChanges, &QPushButton::click);
    }
    m_pages->historyPage->setScreen(this);
    connectActions();

    // The pages as they would stand had they been there from the start: the settings, then
    // what the core has told the window since, in the order it told it.
    if (m_told.settingsLoaded)
        loadSettingsIntoControls();
    const Told told = m_told;
    if (told.status)
        showStatus(told.status->text, told.status->link, told.status->descriptionVisible,
                   told.status->description);
    if (told.templateList)
        setTemplateList(told.templateList->descriptions, told.templateList->files,
                        told.templateList->selected);
    if (told.printer)
        selectPrinter(told.reloaded ? appSetting().printer : *told.printer);
    if (told.reloaded && told.templateList)
        selectSavedTemplate();
    setBusy(told.busy);
    showPrinterState(m_printerProblem);
}

SettingsWindow::~SettingsWindow()
{
    // Destroy event: the icon leaves the notification area.
    m_tray->removeTrayIcon();
    // The controls are deleted after this body: a spinner that gives up its focus then (and
    // raises itself to its bound) must not call into a window that is already gone.
    for (QObject* control : findChildren<QObject*>())
        disconnect(control, nullptr, this, nullptr);
}

void SettingsWindow::runStartSequence()
{
    if (m_started)
        return;
    m_started = true;
    m_startSequence.run(Clock::current().now().date());
    // Bookings left waiting for a person by an earlier run hold the state from green at once.
    recountBookingsNeedingPerson();
}

void SettingsWindow::showAtStart()
{
    if (m_mode == StartMode::Tray && usesTray() && !m_showRequested)
        hide();
    else
        showSettingsWindow();
}

void SettingsWindow::installOwnSteps()
{
    m_startSequence.setStep(StartStep::AddTrayIcon, [this] { m_tray->addTrayIcon(); });
    m_startSequence.setStep(StartStep::LoadSettingsIntoControls,
                            [this] { loadSettingsIntoControls(); });
}

bool SettingsWindow::mayEndForNewStart() const
{
    const bool changesPending = m_pages && m_pages->btnApplyChanges->isEnabled();
    return !changesPending && !QApplication::activeModalWidget() && !m_buildingPages;
}

SettingsStore* SettingsWindow::settingsStore()
{
    // A window without a core (a test of the window alone) keeps a store of its own.
    if (!m_store) {
        m_ownStore = std::make_unique<SettingsStore>();
        setSettingsStore(m_ownStore.get());
    }
    return m_store;
}

void SettingsWindow::setSettingsStore(SettingsStore* store)
{
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (!m_store)
        return;
    connect(m_store, &SettingsStore::changed, this,
            [this](const ProgramSettings&, SettingsStore::Origin origin) {
                if (origin == SettingsStore::Origin::File)
                    guarded([this] { settingsReloaded(); });
            });
}

void SettingsWindow::setActions(SettingsWindowActions* actions)
{
    m_actions = actions;
    if (m_pages)
        connectActions();
}

void SettingsWindow::connectActions()
{
    m_pages->btnCheckForUpdates->setEnabled(m_actions && m_actions->checksForUpdates());
    updateTestTicketButton();
    PrintHistoryPage* history = m_pages->historyPage;
    if (!m_actions || !m_actions->printsBookings()) {
        history->setReprintHandler({});
        history->setMarkPrintedHandler({});
        return;
    }
    // A reprint or "It printed" may settle a booking that needed a person: the state follows
    // at once.
    history->setReprintHandler([this](const QString& key, Reprint::Done done) {
        m_actions->reprint(key, [window = QPointer<SettingsWindow>(this),
                                 done = std::move(done)](const Reprint::Outcome& outcome) {
            if (done)
                done(outcome);
            if (window)
                window->recountBookingsNeedingPerson();
        });
    });
    history->setMarkPrintedHandler([this](const QString& key) {
        const Reprint::Outcome outcome = m_actions->markPrinted(key);
        recountBookingsNeedingPerson();
        return outcome;
    });
}

void SettingsWindow::setOpenUrl(OpenUrl openUrl)
{
    m_openUrl = std::move(openUrl);
}

void SettingsWindow::setPrompter(Prompter* prompter)
{
    m_prompter = prompter ? prompter : m_ownPrompter.get();
    m_tray->setPrompter(m_prompter);
}

void SettingsWindow::guarded(const std::function<void()>& action)
{
    runGuarded(this, action);
}

void SettingsWindow::handleInstanceMessage(const QByteArray& message)
{
    if (message == "show") {
        m_showRequested = true;
        showSettingsWindow();
    } else if (message == "raise" && isVisible()) {
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
        raise();
        activateWindow();
    }
}

void SettingsWindow::showSettingsWindow()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void SettingsWindow::mniSettingsClick()
{
    showSettingsWindow();
}

void SettingsWindow::mniExitClick()
{
    guarded([this] {
        if (m_prompter->ask(programName(), exitQuestion()))
            closeForGood();
    });
}

void SettingsWindow::mniAboutQuillbayThermalTicketPrintServerClick()
{
    // A fresh dialog each time, released when it closes (also when showing it fails).
    const std::unique_ptr<AboutBox> about = std::make_unique<AboutBox>(this, m_openUrl);
    about->exec();
}

void SettingsWindow::btnCloseClick()
{
    if (m_mode == StartMode::Config)
        close();
    else
        hideAndKeepPrinting();
}

void SettingsWindow::hideAndKeepPrinting()
{
    hide();
    // Without a notification area nothing on screen shows that the program still prints.
    m_tray->sayStillPrinting();
}

void SettingsWindow::btnPrintTestTicketClick()
{
    if (!m_actions)
        return;
    // The choices on screen, applied or not: the test ticket is how a box office tries them.
    SettingsPages* p = pages();
    m_actions->printTestTicket(p->cmbTicketPrinter->currentText(),
                               p->jhcmbTicketTemplate->currentText(),
                               p->cmbTicketPrinter->currentText(), p->chosenTemplateFile());
}

void SettingsWindow::closeForGood()
{
    m_closing = true;
    close();
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return; // restored from the task bar: not a new show
    m_pages->selectPage(SettingsPages::ConnectionSettings);
    updateTestTicketButton();
    m_pages->btnApplyChanges->setEnabled(false);
    showUpdateLastCheck();
    setWindowTitle(programName() + QStringLiteral(" (Version: ") + getVersionInfo(vtFileVersion) +
                   QLatin1Char(')'));
}

void SettingsWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return; // minimised: not hidden
    if (m_pages && m_pages->btnApplyChanges->isEnabled() &&
        m_prompter->ask(programName(), applyQuestion()))
        guarded([this] { btnApplyChangesClick(); });
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    if (!m_closing && m_mode != StartMode::Config) {
        // Closing the window never stops printing, with or without a notification area:
        // quitting is a command of its own (Quit, or Exit in the tray menu).
        event->ignore();
        hideAndKeepPrinting();
        return;
    }
    event->accept();
    m_tray->removeTrayIcon();
    emit closed();
}

void SettingsWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The controls take the new font after the window: size the window once they have.
        QTimer::singleShot(0, this, &SettingsWindow::fitToContents);
    }
    if (event->type() != QEvent::WindowStateChange || !usesTray() || !isMinimized())
        return;
    // In the notification area, minimising hides the window.
    QTimer::singleShot(0, this, [this] {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        hide();
    });
}

void SettingsWindow::fitToContents()
{
    if (!m_pages || m_buildingPages)
        return;
    const int width = std::max(fontMetrics().averageCharWidth() * kWidthInCharacters,
                               m_pages->minimumWidthNeeded());
    setFixedSize(width, m_pages->heightNeeded(width));
}

void SettingsWindow::showStatus(const QString& text, PrinterLink link, bool descriptionVisible,
                                const QString& description)
{
    m_told.status = StatusLine{text, link, descriptionVisible, description};
    if (!m_pages)
        return;
    showStatusLine();
    SettingsPages::showValue(m_pages->lblPrinterDescA, description);
    m_pages->lblPrinterDescQ->setVisible(descriptionVisible);
    m_pages->lblPrinterDescA->setVisible(descriptionVisible);
    fitToContents(); // a long description may need another line
}

void SettingsWindow::showStatusLine()
{
    if (!m_pages || !m_told.status)
        return;
    const StatusLine& status = *m_told.status;
    // Linked is not yet printing: while something keeps bookings from printing by themselves,
    // the line says what under the link's own words. A configuration window does not print.
    const PrintingState& printing = m_tray->printingState();
    const bool attention = m_tray->printsBookings() && status.link == PrinterLink::Linked &&
                           printing.colour() == PrintingState::Colour::Amber;
    SettingsPages::showValue(m_pages->lblPrintServerStatusA,
                             attention ? status.text + u'\n' + printing.reasons() : status.text);
    QPalette palette = m_pages->lblPrintServerStatusA->palette();
    palette.setColor(QPalette::WindowText, statusColour(status.link, attention));
    m_pages->lblPrintServerStatusA->setPalette(palette);
}

void SettingsWindow::showPrintingState()
{
    if (m_pages && m_told.status) {
        showStatusLine();
        fitToContents();
    }
}

void SettingsWindow::recountBookingsNeedingPerson()
{
    m_tray->recountBookingsNeedingPerson();
}

void SettingsWindow::setTrayIcon(TrayState state)
{
    m_tray->showLink(state);
}

void SettingsWindow::updateTestTicketButton()
{
    if (!m_pages)
        return;
    const bool chosen = m_pages->cmbTicketPrinter->currentIndex() >= 0 &&
                        m_pages->jhcmbTicketTemplate->currentIndex() >= 0;
    m_pages->btnPrintTestTicket->setEnabled(chosen);
    // A preview needs the template only, but shows the ticket as the chosen printer gets it.
    m_pages->btnPreviewTestTicket->setEnabled(chosen && m_actions && m_actions->fetchesTemplates());
}

void SettingsWindow::setBusy(bool busy)
{
    m_told.busy = busy;
    if (!m_pages)
        return;
    m_pages->busyIndicator->setVisible(busy);
}

void SettingsWindow::setTemplateList(const QStringList& descriptions, const QStringList& files,
                                     int selected)
{
    m_told.templateList = Told::TemplateList{descriptions, files, selected};
    if (!m_pages)
        return;
    QComboBox* picker = m_pages->jhcmbTicketTemplate;
    {
        const QSignalBlocker quiet(picker);
        picker->clear();
        // An entry without a file (a shorter file list) has no template to apply.
        for (qsizetype i = 0; i < descriptions.size(); ++i)
            picker->addItem(descriptions[i], i < files.size() ? QVariant(files[i]) : QVariant());
        int index = selected >= 0 && selected < picker->count() ? selected : -1;
        // A template the user picked and has not applied yet stays picked while the list
        // still offers it.
        if (m_templatePending && files.contains(m_pendingTemplateFile))
            index = static_cast<int>(files.indexOf(m_pendingTemplateFile));
        picker->setCurrentIndex(index);
    }
    updateTestTicketButton();
}

void SettingsWindow::selectPrinter(const QString& name)
{
    m_told.printer = name;
    m_told.reloaded = false;
    if (!m_pages)
        return;
    QComboBox* printers = m_pages->cmbTicketPrinter;
    {
        const QSignalBlocker quiet(printers);
        // A printer the user picked and has not applied yet stays picked.
        const QString wanted =
            m_printerPending && printers->findText(m_pendingPrinter, Qt::MatchExactly) >= 0
                ? m_pendingPrinter
                : name;
        for (int i = 0; i < printers->count(); ++i) {
            if (printers->itemText(i) == wanted) {
                printers->setCurrentIndex(i);
                break;
            }
        }
    }
    updateTestTicketButton();
}

void SettingsWindow::tell(const QString& caption, const QString& text, MessageIcon icon)
{
    // Whoever tells goes on at once: a box never holds a reply or timer handler open.
    m_prompter->tellWithoutWaiting(shownCaption(caption), text, icon);
}

void SettingsWindow::askThen(const QString& caption, const QString& text,
                             std::function<void(bool yes)> answered)
{
    m_prompter->askThen(shownCaption(caption), text, std::move(answered));
}

bool SettingsWindow::ask(const QString& caption, const QString& text)
{
    return m_prompter->ask(shownCaption(caption), text);
}

void SettingsWindow::notify(const QString& caption, const QString& text, MessageIcon icon)
{
    m_tray->notify(shownCaption(caption), text, icon);
}

void SettingsWindow::notifyFailedJob(const QString& caption, const QString& text)
{
    m_tray->notifyFailedJob(shownCaption(caption), text);
}

void SettingsWindow::showHistoryPage()
{
    showSettingsWindow();
    bgPreferencesButtonClicked(SettingsPages::PrintHistory);
}

void SettingsWindow::showPrinterState(const QString& problem)
{
    m_printerProblem = problem;
    m_tray->showPrinterProblem(problem);
    if (!m_pages)
        return;
    m_pages->lblPrinterState->setText(problem);
    m_pages->lblPrinterState->setVisible(!problem.isEmpty());
    fitToContents();
}

void SettingsWindow::beginProgress(const QString& title, const QString& fileName)
{
    m_progress = std::make_unique<DownloadProgressWindow>(title, fileName, this);
    m_progress->show();
}

bool SettingsWindow::showProgress(qint64 received, qint64 total)
{
    return !m_progress || m_progress->setProgress(received, total);
}

void SettingsWindow::endProgress()
{
    m_progress.reset();
}
