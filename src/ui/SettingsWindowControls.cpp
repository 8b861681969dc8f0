// The settings pages of SettingsWindow: filling the controls, the change handlers and their
// dependent states, Apply Changes, the page switch, the Troubleshooting actions, the user
// manual, the test ticket preview and the reload after the settings file changed on disk.

#include "app/DebugLog.h"
#include "app/Settings.h"
#include "app/TSetting.h"
#include "core/SettingsStore.h"
#include "tickets/PrintJournal.h"
#include "tickets/PrinterList.h"
#include "ui/PrintHistoryPage.h"
#include "ui/PrinterIdEdit.h"
#include "ui/ProgramName.h"
#include "ui/Prompter.h"
#include "ui/SettingsPages.h"
#include "ui/SettingsWindow.h"
#include "ui/TicketPreviewDialog.h"
#include "ui/TrayController.h"
#include "ui/WholeNumberSpinner.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimeEdit>
#include <QUrl>
#include <algorithm>

namespace {

// The busy mouse cursor for the whole program, reset however the action ends.
class BusyCursor final
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Sets a flag for the life of a scope.
class Raised final
{
public:
    explicit Raised(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
    ~Raised() { m_flag = m_was; }
    Raised(const Raised&) = delete;
    Raised& operator=(const Raised&) = delete;

private:
    bool& m_flag;
    bool m_was;
};

// The pickers show hours and minutes; a stored time's seconds do not count against them.
int minuteOfDay(const QTime& time)
{
    return time.hour() * 60 + time.minute();
}

} // namespace

// What Apply takes from the controls: every stored setting the pages edit.
struct ControlValues
{
    QString printerGUID;
    QString printer;
    QString templateDesc;
    QString templateFile;
    bool pollAlways = false;
    QTime pollFrom;
    QTime pollTo;
    qint32 pollInterval = 0;
    bool includeAddress = false;
    bool includeReceipt = false;
    bool updateOn = false;
    bool updateEvery = false;
    qint32 updateEveryNo = 0;
    bool internetConnectionWebPost = false;
    qint32 keepJobDataDays = 0;

    void storeInto(TSetting& s) const
    {
        s.printerGUID = printerGUID;
        s.printer = printer;
        s.templateDesc = templateDesc;
        s.templateFile = templateFile;
        s.pollAlways = pollAlways;
        s.pollFrom = pollFrom;
        s.pollTo = pollTo;
        s.pollInterval = pollInterval;
        s.includeAddress = includeAddress;
        s.includeReceipt = includeReceipt;
        s.updateOn = updateOn;
        s.updateEvery = updateEvery;
        s.updateEveryNo = updateEveryNo;
        s.internetConnectionWebPost = internetConnectionWebPost;
        s.keepJobDataDays = keepJobDataDays;
    }
};

namespace {

ControlValues readControls(SettingsPages& p)
{
    ControlValues v;
    v.printerGUID = p.edtPrinterGUID->text();
    v.printer =
        p.cmbTicketPrinter->currentIndex() >= 0 ? p.cmbTicketPrinter->currentText() : QString();
    v.templateFile = p.chosenTemplateFile();
    // No entry, or an entry without a value: both stay empty.
    v.templateDesc = v.templateFile.isEmpty() ? QString() : p.jhcmbTicketTemplate->currentText();
    v.pollAlways = p.radPollAlwaysOn->isChecked();
    v.pollFrom = v.pollAlways ? QTime(0, 0) : p.dtPollFrom->time();
    v.pollTo = v.pollAlways ? QTime(23, 59) : p.dtPollTo->time();
    v.pollInterval = p.spnPollInterval->value();
    v.includeAddress = p.chkIncludeAddress->isChecked();
    v.includeReceipt = p.chkIncludeReceipt->isChecked();
    v.updateOn = p.chkUpdateChecker->isChecked();
    v.updateEvery = p.radEveryTime->isChecked();
    v.updateEveryNo = p.spnNoDays->value(); // 0 when left empty
    v.internetConnectionWebPost = p.radSystemMode->isChecked();
    v.keepJobDataDays = p.historyPage->spnKeepJobDataDays->value();
    return v;
}

} // namespace

// What each edited control shows, as it shows it (a spinner's text as typed).
struct ControlSnapshot
{
    QString printerGUID;
    bool pollAlwaysOn = false;
    QTime pollFrom;
    QTime pollTo;
    QString pollInterval;
    bool includeAddress = false;
    bool includeReceipt = false;
    bool updateOn = false;
    bool updateEvery = false;
    QString updateEveryNo;
    bool internetConnectionWebPost = false;
    int keepJobDataDays = 0;
    bool operator==(const ControlSnapshot&) const = default;
};

namespace {

ControlSnapshot snapshotControls(const SettingsPages& p)
{
    ControlSnapshot c;
    c.printerGUID = p.edtPrinterGUID->text();
    c.pollAlwaysOn = p.radPollAlwaysOn->isChecked();
    c.pollFrom = p.dtPollFrom->time();
    c.pollTo = p.dtPollTo->time();
    c.pollInterval = p.spnPollInterval->text();
    c.includeAddress = p.chkIncludeAddress->isChecked();
    c.includeReceipt = p.chkIncludeReceipt->isChecked();
    c.updateOn = p.chkUpdateChecker->isChecked();
    c.updateEvery = p.radEveryTime->isChecked();
    c.updateEveryNo = p.spnNoDays->text();
    c.internetConnectionWebPost = p.radSystemMode->isChecked();
    c.keepJobDataDays = p.historyPage->spnKeepJobDataDays->value();
    return c;
}

void showSpinnerText(WholeNumberSpinner* spinner, const QString& text)
{
    if (text.isEmpty())
        spinner->clear();
    else
        spinner->setValue(text.toInt());
}

// Puts back each control the user changed since `loaded` as `shown` has it; true when any was.
bool restoreEdits(SettingsPages& p, const ControlSnapshot& shown, const ControlSnapshot& loaded)
{
    bool kept = false;
    const auto keep = [&kept](bool edited, const auto& restore) {
        if (edited) {
            restore();
            kept = true;
        }
    };
    keep(shown.printerGUID != loaded.printerGUID,
         [&] { p.edtPrinterGUID->setStoredText(shown.printerGUID); });
    keep(shown.pollAlwaysOn != loaded.pollAlwaysOn, [&] {
        p.radPollAlwaysOn->setChecked(shown.pollAlwaysOn);
        p.radPollAlwaysOff->setChecked(!shown.pollAlwaysOn);
    });
    keep(shown.pollFrom != loaded.pollFrom, [&] { p.dtPollFrom->setTime(shown.pollFrom); });
    keep(shown.pollTo != loaded.pollTo, [&] { p.dtPollTo->setTime(shown.pollTo); });
    keep(shown.pollInterval != loaded.pollInterval,
         [&] { showSpinnerText(p.spnPollInterval, shown.pollInterval); });
    keep(shown.includeAddress != loaded.includeAddress,
         [&] { p.chkIncludeAddress->setChecked(shown.includeAddress); });
    keep(shown.includeReceipt != loaded.includeReceipt,
         [&] { p.chkIncludeReceipt->setChecked(shown.includeReceipt); });
    keep(shown.updateOn != loaded.updateOn,
         [&] { p.chkUpdateChecker->setChecked(shown.updateOn); });
    keep(shown.updateEvery != loaded.updateEvery, [&] {
        p.radEveryTime->setChecked(shown.updateEvery);
        p.radEveryNoDays->setChecked(!shown.updateEvery);
    });
    keep(shown.updateEveryNo != loaded.updateEveryNo,
         [&] { showSpinnerText(p.spnNoDays, shown.updateEveryNo); });
    keep(shown.internetConnectionWebPost != loaded.internetConnectionWebPost, [&] {
        p.radSystemMode->setChecked(shown.internetConnectionWebPost);
        p.radApplicationMode->setChecked(!shown.internetConnectionWebPost);
    });
    keep(shown.keepJobDataDays != loaded.keepJobDataDays,
         [&] { p.historyPage->spnKeepJobDataDays->setValue(shown.keepJobDataDays); });
    return kept;
}

// The manual's front page, in the package's folder of shared data (where the standard
// templates are too).
const QString kUserManualPath = QStringLiteral("printserver/manual/index.html");

// Printers in the reverse of the system's order, the virtual "PDF file" always last.
QStringList printerChoices()
{
    QStringList printers = availablePrinters();
    printers.removeAll(pdfFilePrinterName());
    std::reverse(printers.begin(), printers.end());
    printers.append(pdfFilePrinterName());
    return printers;
}

} // namespace

void SettingsWindow::connectSettingControls()
{
    SettingsPages* p = m_pages;
    const auto whenChecked = [this](QAbstractButton* button, void (SettingsWindow::*handler)()) {
        connect(button, &QAbstractButton::toggled, this, [this, handler](bool checked) {
            if (checked)
                (this->*handler)();
        });
    };

    connect(p->edtPrinterGUID, &QLineEdit::textChanged, this, &SettingsWindow::settingChanged);
    connect(p->cmbTicketPrinter, &QComboBox::currentIndexChanged, this, [this] {
        if (m_filling)
            return;
        m_printerPending = true;
        m_pendingPrinter = m_pages->cmbTicketPrinter->currentText();
        printerSettingsChanged();
    });
    connect(p->jhcmbTicketTemplate, &QComboBox::currentIndexChanged, this, [this] {
        if (m_filling)
            return;
        m_templatePending = true;
        m_pendingTemplateFile = m_pages->chosenTemplateFile();
        printerSettingsChanged();
    });
    connect(p->chkIncludeAddress, &QCheckBox::toggled, this, &SettingsWindow::settingChanged);
    connect(p->chkIncludeReceipt, &QCheckBox::toggled, this, &SettingsWindow::settingChanged);
    connect(p->spnPollInterval, &WholeNumberSpinner::valueChanged, this,
            &SettingsWindow::settingChanged); // spnPollIntervalChange
    whenChecked(p->radPollAlwaysOn, &SettingsWindow::radPollAlwaysClick);
    whenChecked(p->radPollAlwaysOff, &SettingsWindow::radPollAlwaysClick);
    connect(p->dtPollFrom, &QTimeEdit::timeChanged, this,
            &SettingsWindow::settingChanged); // dtPollChange
    connect(p->dtPollTo, &QTimeEdit::timeChanged, this, &SettingsWindow::settingChanged);
    connect(p->chkUpdateChecker, &QCheckBox::toggled, this, &SettingsWindow::chkUpdateCheckerClick);
    whenChecked(p->radEveryTime, &SettingsWindow::radUpdateCheckedClick);
    whenChecked(p->radEveryNoDays, &SettingsWindow::radUpdateCheckedClick);
    connect(p->spnNoDays, &WholeNumberSpinner::valueChanged, this,
            &SettingsWindow::settingChanged); // spnNoDaysChange
    // radInternetConnectionClick
    whenChecked(p->radSystemMode, &SettingsWindow::settingChanged);
    whenChecked(p->radApplicationMode, &SettingsWindow::settingChanged);
    connect(p->historyPage->spnKeepJobDataDays, &QSpinBox::valueChanged, this,
            &SettingsWindow::settingChanged);

    connect(p->bgPreferences, &QButtonGroup::idClicked, this,
            &SettingsWindow::bgPreferencesButtonClicked);
    connect(p->btnApplyChanges, &QPushButton::clicked, this,
            [this] { guarded([this] { btnApplyChangesClick(); }); });
    connect(p->btnShowTroubleshootingLog, &QPushButton::clicked, this,
            [this] { guarded([this] { btnShowTroubleshootingLogClick(); }); });
    connect(p->btnDebugLogShowDataDirectory, &QPushButton::clicked, this,
            [this] { guarded([this] { btnDebugLogShowDataDirectoryClick(); }); });
    connect(p->btnPreviewTestTicket, &QPushButton::clicked, this,
            [this] { guarded([this] { btnPreviewTestTicketClick(); }); });
    connect(p->btnCheckForUpdates, &QPushButton::clicked, this, [this] {
        if (!m_checkForUpdates)
            return;
        // One check at a time: the button stays disabled while it runs.
        m_pages->btnCheckForUpdates->setEnabled(false);
        bool started = false;
        guarded([this, &started] { started = m_checkForUpdates(); });
        if (!started)
            updateCheckEnded();
    });
}

void SettingsWindow::loadSettingsIntoControls()
{
    // Pages not built yet are filled when they are, with the settings as they are then.
    m_told.settingsLoaded = true;
    if (!m_pages)
        return;
    const TSetting& s = appSetting();
    SettingsPages* p = m_pages;
    {
        // Filling is not an edit: it enables nothing and marks no choice as the user's.
        const Raised filling(m_filling);
        SettingsPages::showValue(p->lblPrintServerGUIDA, s.printServerGUID);
        p->edtPrinterGUID->setStoredText(s.printerGUID);

        // No entry is selected here: the saved printer is selected with the template list, and
        // a printer nobody chose must never be applied.
        p->cmbTicketPrinter->clear();
        p->cmbTicketPrinter->addItems(printerChoices());
        p->cmbTicketPrinter->setCurrentIndex(-1);

        p->radPollAlwaysOn->setChecked(s.pollAlways);
        p->radPollAlwaysOff->setChecked(!s.pollAlways);
        p->dtPollFrom->setTime(s.pollFrom);
        p->dtPollTo->setTime(s.pollTo);
        p->spnPollInterval->setValue(s.pollInterval);
        p->chkIncludeAddress->setChecked(s.includeAddress);
        p->chkIncludeReceipt->setChecked(s.includeReceipt);
        p->chkUpdateChecker->setChecked(s.updateOn);
        p->radEveryTime->setChecked(s.updateEvery);
        p->radEveryNoDays->setChecked(!s.updateEvery);
        p->spnNoDays->setValue(s.updateEveryNo);
        p->radSystemMode->setChecked(s.internetConnectionWebPost);
        p->radApplicationMode->setChecked(!s.internetConnectionWebPost);
        p->historyPage->spnKeepJobDataDays->setValue(PrintJournal::keepJobDataDays());
    }
    m_printerPending = false;
    m_templatePending = false;
    m_loadedControls = std::make_shared<ControlSnapshot>(snapshotControls(*p));
    setDependentStates();
    showUpdateLastCheck();
    updateTestTicketButton();
}

void SettingsWindow::setDependentStates()
{
    SettingsPages* p = m_pages;
    if (!p)
        return;
    const bool window = p->radPollAlwaysOff->isChecked();
    p->dtPollFrom->setEnabled(window);
    p->dtPollTo->setEnabled(window);
    const bool updates = p->chkUpdateChecker->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{p->radEveryTime, p->radEveryNoDays,
                                                      p->spnNoDays, p->lblEveryNoDays})
        w->setVisible(updates);
    p->spnNoDays->setEnabled(p->radEveryNoDays->isChecked());
}

void SettingsWindow::showUpdateLastCheck()
{
    const QDate last = appSetting().updateLastCheck;
    const bool never = !last.isValid() || last <= neverCheckedDate();
    if (!m_pages)
        return;
    m_pages->lblUpdateLastCheck->setText(
        QStringLiteral("Last checked for updates: ") +
        (never ? QStringLiteral("never") : QLocale().toString(last, QLocale::LongFormat)));
}

void SettingsWindow::settingChanged()
{
    // While an Apply is on its way, its end decides whether there is more to apply.
    if (m_filling || m_applying || !m_pages)
        return;
    m_pages->btnApplyChanges->setEnabled(true);
}

void SettingsWindow::printerSettingsChanged()
{
    // Print Test Ticket prints with the choices on screen, so it follows them at once.
    updateTestTicketButton();
    settingChanged();
}

void SettingsWindow::radPollAlwaysClick()
{
    setDependentStates();
    settingChanged();
}

void SettingsWindow::chkUpdateCheckerClick()
{
    setDependentStates();
    settingChanged();
}

void SettingsWindow::radUpdateCheckedClick()
{
    setDependentStates();
    settingChanged();
}

void SettingsWindow::btnApplyChangesClick()
{
    SettingsPages* p = pages();
    if (!p->radPollAlwaysOn->isChecked() &&
        minuteOfDay(p->dtPollTo->time()) < minuteOfDay(p->dtPollFrom->time())) {
        m_prompter->tell(programName(),
                         QStringLiteral("The polling start time is later than the polling end "
                                        "time.\n\nPlease check your polling times before "
                                        "proceeding."),
                         MessageIcon::Warning);
        return;
    }
    if (m_applying)
        return; // the Apply in progress finishes first
    ControlValues values = readControls(*p);
    // What this Apply stores, as the controls will show it: a spinner shows what was stored.
    ControlSnapshot applied = snapshotControls(*p);
    applied.pollInterval = QString::number(values.pollInterval);
    p->btnApplyChanges->setEnabled(false);
    m_applying = true;

    // The chosen template first, without waiting for the content host. When it cannot be
    // fetched nothing is applied, and Apply Changes is enabled again so the user can try again.
    const auto finish = [this, values, applied](std::exception_ptr fetchError) {
        m_applying = false;
        guarded([&] {
            if (fetchError) {
                m_pages->btnApplyChanges->setEnabled(true);
                std::rethrow_exception(fetchError);
            }
            finishApply(values, applied);
        });
    };
    if (m_templateDownload)
        m_templateDownload(values.templateFile, finish);
    else
        finish(nullptr);
}

void SettingsWindow::finishApply(const ControlValues& values, const ControlSnapshot& applied)
{
    SettingsPages* p = pages();
    const QString printerBefore = appSetting().printerGUID;
    // Saved through the store, which tells the core: a new printer ID first clears what the
    // old one printed, a new poll interval takes effect at once.
    try {
        settingsStore()->apply([&values](TSetting& setting) { values.storeInto(setting); });
    } catch (...) {
        // Not saved, not applied: the edits wait for another try.
        p->btnApplyChanges->setEnabled(true);
        throw;
    }
    // Edits made while the template was fetched stay on screen, and Apply stays available for
    // them.
    const ControlSnapshot shown = snapshotControls(*p);
    if (shown.pollInterval != applied.pollInterval &&
        p->spnPollInterval->value() == values.pollInterval) {
        // The field shows what was stored, as it would after leaving it.
        const Raised filling(m_filling);
        p->spnPollInterval->setValue(values.pollInterval);
    }
    m_loadedControls = std::make_shared<ControlSnapshot>(applied);
    m_printerPending = m_printerPending && p->cmbTicketPrinter->currentText() != values.printer;
    m_templatePending = m_templatePending && p->chosenTemplateFile() != values.templateFile;
    p->btnApplyChanges->setEnabled(!(snapshotControls(*p) == applied) || m_printerPending ||
                                   m_templatePending);
    updateTestTicketButton();
    // Neither waits for the service: the window goes on while they run. The template list
    // follows the link check's answer, so an outage is noticed (and shown) by the link check.
    const bool newPrinter = printerBefore != appSetting().printerGUID;
    const auto listTemplates = [this, newPrinter] {
        // Another printer ID may belong to another account, with templates of its own.
        if (newPrinter && m_templateList)
            m_templateList();
    };
    if (m_linkCheck)
        m_linkCheck(listTemplates);
    else
        listTemplates();
}

void SettingsWindow::updateCheckEnded()
{
    if (!m_pages)
        return;
    m_pages->btnCheckForUpdates->setEnabled(static_cast<bool>(m_checkForUpdates));
    showUpdateLastCheck();
}

void SettingsWindow::bgPreferencesButtonClicked(int index)
{
    pages()->selectPage(index);
    // Looked at: the tip no longer points here.
    if (index == SettingsPages::PrintHistory)
        m_tray->failedJobSeen();
    if (index != SettingsPages::PrinterSettings)
        return;
    if (m_templateList)
        guarded(m_templateList);
}

void SettingsWindow::openOrSay(const QString& path, const QString& what)
{
    if (m_openUrl(QUrl::fromLocalFile(path)))
        return;
    m_prompter->tell(programName(),
                     QStringLiteral("%1 could not be opened on this desktop. It is here:\n%2")
                         .arg(what, QDir::toNativeSeparators(path)),
                     MessageIcon::Information);
}

void SettingsWindow::btnShowTroubleshootingLogClick()
{
    // The desktop's viewer for text files.
    openOrSay(logFilePath(), QStringLiteral("The troubleshooting log"));
}

void SettingsWindow::btnDebugLogShowDataDirectoryClick()
{
    // The desktop's file manager, in the data folder.
    openOrSay(dataFolder(), QStringLiteral("The data folder"));
}

QStringList SettingsWindow::userManualCandidates()
{
    // In the shared data folders a package installs into ($XDG_DATA_DIRS, /usr/share), the
    // user's own first; then in a build or unpacked folder, beside the program file.
    QStringList candidates;
    for (const QString& folder :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        candidates.append(folder + QLatin1Char('/') + kUserManualPath);
    const QDir programFolder(QCoreApplication::applicationDirPath());
    candidates.append(programFolder.filePath(QStringLiteral("../share/") + kUserManualPath));
    candidates.append(programFolder.filePath(QStringLiteral("manual/index.html")));
    return candidates;
}

void SettingsWindow::mniUserManualClick()
{
    const QStringList candidates = userManualCandidates();
    for (const QString& path : candidates) {
        if (QFileInfo(path).isFile()) {
            // The desktop's web browser.
            openOrSay(QDir::cleanPath(path), QStringLiteral("The user manual"));
            return;
        }
    }
    writeDebugLog(QStringLiteral("User manual not found: ") + candidates.constFirst());
    m_prompter->tell(programName(),
                     QStringLiteral("The user manual was not found. It belongs here:\n%1")
                         .arg(QDir::toNativeSeparators(candidates.constFirst())),
                     MessageIcon::Information);
}

void SettingsWindow::btnPreviewTestTicketClick()
{
    SettingsPages* p = pages();
    const QString printerText = p->cmbTicketPrinter->currentText();
    const QString templateText = p->jhcmbTicketTemplate->currentText();
    const TestTicket::Target target{printerText, p->chosenTemplateFile()};
    if (!m_templateDownload)
        return;
    p->btnPreviewTestTicket->setEnabled(false);
    // The template is fetched without waiting; the layout then finds it in place, or meets
    // the fetch's error as it would have met it fetching.
    m_templateDownload(target.templateFile, [this, printerText, templateText,
                                             target](std::exception_ptr fetchError) {
        updateTestTicketButton();
        guarded([&] {
            std::vector<PreparedPage> pages;
            QString reason;
            {
                const BusyCursor busy;
                pages = layOutTestTicket(
                    printerText, templateText, target,
                    [fetchError](const QString&) {
                        if (fetchError)
                            std::rethrow_exception(fetchError);
                    },
                    &reason);
            }
            if (pages.empty()) {
                m_prompter->tell(
                    programName(),
                    TestTicket::failureText(
                        QStringLiteral("The test ticket could not be laid out with this "
                                       "template."),
                        reason),
                    MessageIcon::Error);
                return;
            }
            TicketPreviewDialog dialog(std::move(pages), templateText, this);
            dialog.exec();
        });
    });
}

void SettingsWindow::settingsReloaded()
{
    // Pages not built yet read the settings when they are; only the choices of printer and
    // template the core last showed must give way to the saved ones then.
    if (!m_pages) {
        m_told.reloaded = true;
        return;
    }
    refillControlsFromSettings();
}

void SettingsWindow::refillControlsFromSettings()
{
    // The window shows what is stored, except in the controls the user has changed since the
    // last load: those keep the user's value, and Apply Changes stays available for them.
    const ControlSnapshot shown = snapshotControls(*m_pages);
    const ControlSnapshot loaded = m_loadedControls ? *m_loadedControls : shown;
    const bool printerPending = m_printerPending;
    const bool templatePending = m_templatePending;
    loadSettingsIntoControls();
    m_printerPending = printerPending;
    m_templatePending = templatePending;
    // The template list as it stands, with the saved choices selected again (or the user's
    // pending ones); the service is asked for a fresh list when the Printer Settings page is
    // next opened.
    selectPrinter(appSetting().printer);
    selectSavedTemplate();
    bool kept = false;
    {
        const Raised filling(m_filling);
        kept = restoreEdits(*m_pages, shown, loaded);
    }
    m_pages->btnApplyChanges->setEnabled(kept || printerPending || templatePending);
    setDependentStates();
    updateTestTicketButton();
}

void SettingsWindow::selectSavedTemplate()
{
    const TSetting& s = appSetting();
    const QComboBox* picker = m_pages->jhcmbTicketTemplate;
    QStringList descriptions;
    for (int i = 0; i < picker->count(); ++i)
        descriptions.append(picker->itemText(i));
    QStringList files = m_pages->templateFiles();
    int selected = s.templateFile.isEmpty() ? -1 : static_cast<int>(files.indexOf(s.templateFile));
    if (selected < 0 && s.templateFile.contains(QStringLiteral(".fr3"))) {
        descriptions.append(s.templateDesc.isEmpty() ? s.templateFile.chopped(4) : s.templateDesc);
        files.append(s.templateFile);
        selected = static_cast<int>(files.size()) - 1;
    }
    setTemplateList(descriptions, files, selected);
}
