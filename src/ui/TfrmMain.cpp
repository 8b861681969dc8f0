#include "ui/TfrmMain.h"

#include "app/AppTitle.h"
#include "app/Clock.h"
#include "app/ErrorGuard.h"
#include "app/Settings.h"
#include "app/TSetting.h"
#include "app/VersionInfo.h"
#include "core/SettingsStore.h"
#include "platform/TerminationSignals.h"
#include "ui/BusyIndicator.h"
#include "ui/DownloadProgressWindow.h"
#include "ui/Prompter.h"
#include "ui/SettingsPages.h"
#include "ui/TJHComboBox.h"
#include "ui/TfrmAbout.h"
#include "ui/TrayIcon.h"
#include "ui/TrayImages.h"

#include <QAction>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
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
    return QStringLiteral("Are you sure you want to close %1?\r\n\r\nTickets will not be sent to "
                          "the ticket printer while\r\n%1 is not running.")
        .arg(appTitle());
}

QString applyQuestion()
{
    return QStringLiteral("Do you want to apply changes made to %1 settings?").arg(appTitle());
}

// The status line is green while linked and red otherwise.
QColor statusColour(PrinterLink link)
{
    return link == PrinterLink::Linked ? QColor(0, 128, 0) : QColor(255, 0, 0);
}

} // namespace

TfrmMain::TfrmMain(StartMode mode) : TfrmMain(mode, TrayIcon::isAvailable()) {}

TfrmMain::TfrmMain(StartMode mode, bool trayAvailable, QWidget* parent)
    : QWidget(parent, frameFlags(mode, isTrayInstance(mode) && trayAvailable)), m_mode(mode),
      m_usesTray(isTrayInstance(mode) && trayAvailable), m_startSequence(mode),
      m_ownPrompter(std::make_unique<MessageBoxPrompter>()), m_prompter(m_ownPrompter.get()),
      m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("TfrmMain"));
    setWindowTitle(appTitle());
    setAccessibleName(appTitle());
    setWindowIcon(trayImage(TrayState::Connected));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    if (isTrayInstance(mode)) {
        m_tray = new TrayIcon(this);
        connect(m_tray, &TrayIcon::settingsRequested, this, &TfrmMain::mniSettingsClick);
        connect(m_tray, &TrayIcon::exitRequested, this, &TfrmMain::mniExitClick);
        // A notice of a job that failed at the printer leads to the history.
        connect(m_tray, &TrayIcon::messageClicked, this, [this] {
            if (m_failedJobNoticeShown)
                showHistoryPage();
        });
        connect(m_tray->mniUserManual(), &QAction::triggered, this,
                [this] { guarded([this] { mniUserManualClick(); }); });
        connect(m_tray->mniAbout(), &QAction::triggered, this,
                [this] { guarded([this] { mniAboutQuillbayThermalTicketPrintServerClick(); }); });
    }
}

SettingsPages* TfrmMain::pages()
{
    if (!m_pages)
        buildPages();
    return m_pages;
}

void TfrmMain::setVisible(bool visible)
{
    if (visible)
        pages();
    QWidget::setVisible(visible);
}

void TfrmMain::buildPages()
{
    // The replay below would size the window after each step: size it once, at the end.
    m_buildingPages = true;
    const auto sizeOnce = qScopeGuard([this] {
        m_buildingPages = false;
        fitToContents();
    });
    m_pages = new SettingsPages(this);
    layout()->addWidget(m_pages);
    connect(m_pages->btnClose, &QPushButton::clicked, this, &TfrmMain::btnCloseClick);
    connect(m_pages->btnPrintTestTicket, &QPushButton::clicked, this,
            [this] { guarded([this] { btnPrintTestTicketClick(); }); });
    connectSettingControls();
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, m_pages->btnClose, &QPushButton::click);
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, m_pages->btnApplyChanges, &QPushButton::click);
    }
    m_pages->btnCheckForUpdates->setEnabled(static_cast<bool>(m_checkForUpdates));
    PrintHistoryPage* history = m_pages->historyPage;
    history->setScreen(this);
    if (m_reprint)
        history->setReprintHandler(m_reprint);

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

TfrmMain::~TfrmMain()
{
    // Destroy event: the icon leaves the notification area.
    if (m_tray)
        m_tray->remove();
    // The controls are deleted after this body: a spinner that gives up its focus then (and
    // raises itself to its bound) must not call into a window that is already gone.
    for (QObject* control : findChildren<QObject*>())
        disconnect(control, nullptr, this, nullptr);
}

void TfrmMain::runStartSequence()
{
    if (m_started)
        return;
    m_started = true;
    m_startSequence.run(Clock::current().now().date());
}

void TfrmMain::showAtStart()
{
    if (m_mode == StartMode::Tray && m_usesTray && !m_showRequested)
        hide();
    else
        showSettingsWindow();
}

void TfrmMain::installOwnSteps()
{
    m_startSequence.setStep(StartStep::AddTrayIcon, [this] { addTrayIcon(); });
    m_startSequence.setStep(StartStep::LoadSettingsIntoControls,
                            [this] { loadSettingsIntoControls(); });
}

void TfrmMain::addTrayIcon()
{
    if (m_tray && m_usesTray)
        m_tray->add();
}

SettingsStore* TfrmMain::settingsStore()
{
    // A window without a core (a test of the window alone) keeps a store of its own.
    if (!m_store) {
        m_ownStore = std::make_unique<SettingsStore>();
        setSettingsStore(m_ownStore.get());
    }
    return m_store;
}

void TfrmMain::setSettingsStore(SettingsStore* store)
{
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (!m_store)
        return;
    connect(m_store, &SettingsStore::changed, this,
            [this](const TSetting&, SettingsStore::Origin origin) {
                if (origin == SettingsStore::Origin::File)
                    guarded([this] { settingsReloaded(); });
            });
}

void TfrmMain::setLinkCheckHandler(LinkCheck handler)
{
    m_linkCheck = std::move(handler);
}

void TfrmMain::setTemplateListHandler(std::function<void()> handler)
{
    m_templateList = std::move(handler);
}

void TfrmMain::setTemplateDownloadHandler(TemplateDownload handler)
{
    m_templateDownload = std::move(handler);
}

void TfrmMain::setCheckForUpdatesHandler(std::function<bool()> handler)
{
    m_checkForUpdates = std::move(handler);
    if (m_pages)
        m_pages->btnCheckForUpdates->setEnabled(static_cast<bool>(m_checkForUpdates));
}

void TfrmMain::setReprintHandler(PrintHistoryPage::ReprintHandler handler)
{
    m_reprint = std::move(handler);
    if (m_pages)
        m_pages->historyPage->setReprintHandler(m_reprint);
}

void TfrmMain::setTestTicketHandler(TestTicketHandler handler)
{
    m_testTicket = std::move(handler);
}

void TfrmMain::setOpenUrl(OpenUrl openUrl)
{
    m_openUrl = std::move(openUrl);
}

void TfrmMain::setPrompter(Prompter* prompter)
{
    m_prompter = prompter ? prompter : m_ownPrompter.get();
}

void TfrmMain::guarded(const std::function<void()>& action)
{
    runGuarded(this, action);
}

void TfrmMain::handleInstanceMessage(const QByteArray& message)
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

void TfrmMain::showSettingsWindow()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TfrmMain::mniSettingsClick()
{
    showSettingsWindow();
}

void TfrmMain::mniExitClick()
{
    guarded([this] {
        if (m_prompter->ask(appTitle(), exitQuestion()))
            closeForGood();
    });
}

void TfrmMain::mniAboutQuillbayThermalTicketPrintServerClick()
{
    // A fresh dialog each time, released when it closes (also when showing it fails).
    const std::unique_ptr<TfrmAbout> about = std::make_unique<TfrmAbout>(this, m_openUrl);
    about->exec();
}

void TfrmMain::btnCloseClick()
{
    if (m_mode == StartMode::Config)
        close();
    else if (m_usesTray)
        hide();
    else
        showMinimized(); // no notification area to come back from
}

void TfrmMain::btnPrintTestTicketClick()
{
    if (!m_testTicket)
        return;
    // The choices on screen, applied or not: the test ticket is how a box office tries them.
    SettingsPages* p = pages();
    m_testTicket(p->cmbTicketPrinter->currentText(), p->jhcmbTicketTemplate->currentText(),
                 p->cmbTicketPrinter->currentText(), p->jhcmbTicketTemplate->Actual());
}

void TfrmMain::closeForGood()
{
    m_closing = true;
    close();
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return; // restored from the task bar: not a new show
    m_pages->selectPage(SettingsPages::ConnectionSettings);
    updateTestTicketButton();
    m_pages->btnApplyChanges->setEnabled(false);
    showUpdateLastCheck();
    setWindowTitle(appTitle() + QStringLiteral(" (Version: ") + getVersionInfo(vtFileVersion) +
                   QLatin1Char(')'));
}

void TfrmMain::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return; // minimised: not hidden
    if (m_pages && m_pages->btnApplyChanges->isEnabled() &&
        m_prompter->ask(appTitle(), applyQuestion()))
        guarded([this] { btnApplyChangesClick(); });
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (!m_closing && m_mode != StartMode::Config) {
        if (m_usesTray) {
            event->ignore();
            hide();
            return;
        }
        // Without a notification area the close box is the way out, with Exit's question.
        bool exit = false;
        guarded([this, &exit] { exit = m_prompter->ask(appTitle(), exitQuestion()); });
        if (!exit) {
            event->ignore();
            return;
        }
        m_closing = true;
    }
    event->accept();
    if (m_tray)
        m_tray->remove();
    emit closed();
}

void TfrmMain::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The controls take the new font after the window: size the window once they have.
        QTimer::singleShot(0, this, &TfrmMain::fitToContents);
    }
    if (event->type() != QEvent::WindowStateChange || !m_usesTray || !isMinimized())
        return;
    // In the notification area, minimising hides the window.
    QTimer::singleShot(0, this, [this] {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        hide();
    });
}

void TfrmMain::fitToContents()
{
    if (!m_pages || m_buildingPages)
        return;
    const int width = std::max(fontMetrics().averageCharWidth() * kWidthInCharacters,
                               m_pages->minimumWidthNeeded());
    setFixedSize(width, m_pages->heightNeeded(width));
}

void TfrmMain::showStatus(const QString& text, PrinterLink link, bool descriptionVisible,
                          const QString& description)
{
    m_told.status = StatusLine{text, link, descriptionVisible, description};
    if (!m_pages)
        return;
    SettingsPages::showValue(m_pages->lblPrintServerStatusA, text);
    QPalette palette = m_pages->lblPrintServerStatusA->palette();
    palette.setColor(QPalette::WindowText, statusColour(link));
    m_pages->lblPrintServerStatusA->setPalette(palette);
    SettingsPages::showValue(m_pages->lblPrinterDescA, description);
    m_pages->lblPrinterDescQ->setVisible(descriptionVisible);
    m_pages->lblPrinterDescA->setVisible(descriptionVisible);
    fitToContents(); // a long description may need another line
}

void TfrmMain::setTrayIcon(TrayState state)
{
    if (m_tray && m_tray->isAdded())
        m_tray->setState(state);
}

void TfrmMain::updateTestTicketButton()
{
    if (!m_pages)
        return;
    const bool chosen = m_pages->cmbTicketPrinter->currentIndex() >= 0 &&
                        m_pages->jhcmbTicketTemplate->currentIndex() >= 0;
    m_pages->btnPrintTestTicket->setEnabled(chosen);
    // A preview needs the template only, but shows the ticket as the chosen printer gets it.
    m_pages->btnPreviewTestTicket->setEnabled(chosen && m_templateDownload);
}

void TfrmMain::setBusy(bool busy)
{
    m_told.busy = busy;
    if (!m_pages)
        return;
    m_pages->imgAJAX->setVisible(busy);
}

void TfrmMain::setTemplateList(const QStringList& descriptions, const QStringList& files,
                               int selected)
{
    m_told.templateList = Told::TemplateList{descriptions, files, selected};
    if (!m_pages)
        return;
    TJHComboBox* picker = m_pages->jhcmbTicketTemplate;
    {
        const QSignalBlocker quiet(picker);
        picker->Clear();
        picker->addItems(descriptions);
        picker->setValueList(files);
        int index = selected >= 0 && selected < picker->count() ? selected : -1;
        // A template the user picked and has not applied yet stays picked while the list
        // still offers it.
        if (m_templatePending && files.contains(m_pendingTemplateFile))
            index = static_cast<int>(files.indexOf(m_pendingTemplateFile));
        picker->setCurrentIndex(index);
    }
    updateTestTicketButton();
}

void TfrmMain::selectPrinter(const QString& name)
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

void TfrmMain::tell(const QString& caption, const QString& text, MessageIcon icon)
{
    m_prompter->tell(caption, text, icon);
}

bool TfrmMain::ask(const QString& caption, const QString& text)
{
    return m_prompter->ask(caption, text);
}

void TfrmMain::notify(const QString& caption, const QString& text, MessageIcon icon)
{
    m_failedJobNoticeShown = false;
    showNotice(caption, text, icon);
}

void TfrmMain::notifyFailedJob(const QString& caption, const QString& text)
{
    m_failedJobNoticeShown = true;
    if (m_tray)
        m_tray->setFailedJob(text);
    showNotice(caption, text, MessageIcon::Warning);
}

void TfrmMain::showNotice(const QString& caption, const QString& text, MessageIcon icon)
{
    // In the notification area a balloon is the least intrusive form; it never blocks.
    if (m_tray && m_tray->isAdded() && TrayIcon::supportsMessages()) {
        m_tray->showMessage(caption, text, icon);
        return;
    }
    m_prompter->notify(caption, text, icon);
}

void TfrmMain::showHistoryPage()
{
    showSettingsWindow();
    bgPreferencesButtonClicked(SettingsPages::PrintHistory);
}

void TfrmMain::showPrinterState(const QString& problem)
{
    m_printerProblem = problem;
    if (m_tray)
        m_tray->setPrinterProblem(problem);
    if (!m_pages)
        return;
    m_pages->lblPrinterState->setText(problem);
    m_pages->lblPrinterState->setVisible(!problem.isEmpty());
    fitToContents();
}

void TfrmMain::beginProgress(const QString& title, const QString& fileName)
{
    m_progress = std::make_unique<DownloadProgressWindow>(title, fileName, this);
    m_progress->show();
}

bool TfrmMain::showProgress(qint64 received, qint64 total)
{
    return !m_progress || m_progress->setProgress(received, total);
}

void TfrmMain::endProgress()
{
    m_progress.reset();
}
