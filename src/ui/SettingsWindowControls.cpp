// The settings pages of SettingsWindow: when the page parts fill the controls and when Apply
// stores what they read, the change handlers, the page switch, the Troubleshooting actions, the
// user manual, the test ticket preview and the reload after the settings file changed on disk.

#include "app/DebugLog.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "core/SettingsStore.h"
#include "ui/ConnectionSettingsPage.h"
#include "ui/PollingSettingsPage.h"
#include "ui/PrintHistoryPage.h"
#include "ui/PrintHistorySettingsPage.h"
#include "ui/PrinterIdEdit.h"
#include "ui/PrinterSettingsPage.h"
#include "ui/ProgramName.h"
#include "ui/Prompter.h"
#include "ui/SettingsPages.h"
#include "ui/SettingsWindow.h"
#include "ui/TicketPreviewDialog.h"
#include "ui/TrayController.h"
#include "ui/TroubleshootingSettingsPage.h"
#include "ui/UpdateSettingsPage.h"
#include "ui/WholeNumberSpinner.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimeEdit>
#include <QUrl>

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

// The manual's front page, in the package's folder of shared data (where the standard
// templates are too).
const QString kUserManualPath = QStringLiteral("printserver/manual/index.html");

} // namespace

// What one Apply stores, read from the pages when Apply Changes was clicked.
struct SettingsWindow::PendingApply
{
    std::vector<SettingsPagePart::SettingsEdit> edits;
    // What each page will show once that is stored.
    ControlsShown stored;
    QString printer;
    QString templateFile;
};

void SettingsWindow::buildPageParts()
{
    auto connection = std::make_unique<ConnectionSettingsPage>(*m_pages);
    auto printer = std::make_unique<PrinterSettingsPage>(*m_pages);
    auto polling = std::make_unique<PollingSettingsPage>(*m_pages);
    auto updates = std::make_unique<UpdateSettingsPage>(*m_pages);
    auto troubleshooting = std::make_unique<TroubleshootingSettingsPage>(*m_pages);
    auto history = std::make_unique<PrintHistorySettingsPage>(*m_pages);
    m_printerPage = printer.get();
    m_pollingPage = polling.get();
    m_updatePage = updates.get();
    m_pageParts.push_back(std::move(connection));
    m_pageParts.push_back(std::move(printer));
    m_pageParts.push_back(std::move(polling));
    m_pageParts.push_back(std::move(updates));
    m_pageParts.push_back(std::move(troubleshooting));
    m_pageParts.push_back(std::move(history));
}

SettingsWindow::ControlsShown SettingsWindow::shownOnPages() const
{
    ControlsShown shown;
    for (const auto& part : m_pageParts)
        shown.push_back(part->shown());
    return shown;
}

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
        if (!m_actions)
            return;
        // One check at a time: the button stays disabled while it runs.
        m_pages->btnCheckForUpdates->setEnabled(false);
        bool started = false;
        guarded([this, &started] { started = m_actions->checkForUpdates(); });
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
    const ProgramSettings& s = appSetting();
    {
        // Filling is not an edit: it enables nothing and marks no choice as the user's.
        const Raised filling(m_filling);
        for (const auto& part : m_pageParts)
            part->load(s);
    }
    m_printerPending = false;
    m_templatePending = false;
    m_loadedControls = shownOnPages();
    setDependentStates();
    showUpdateLastCheck();
    updateTestTicketButton();
}

void SettingsWindow::setDependentStates()
{
    for (const auto& part : m_pageParts)
        part->setDependentStates();
}

void SettingsWindow::showUpdateLastCheck()
{
    if (m_updatePage)
        m_updatePage->showLastCheck(appSetting().updateLastCheck);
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
    if (!m_pollingPage->pollTimesInOrder()) {
        m_prompter->tell(programName(),
                         QStringLiteral("The polling start time is later than the polling end "
                                        "time.\n\nPlease check your polling times before "
                                        "proceeding."),
                         MessageIcon::Warning);
        return;
    }
    if (m_applying)
        return; // the Apply in progress finishes first
    auto apply = std::make_shared<PendingApply>();
    for (const auto& part : m_pageParts) {
        apply->edits.push_back(part->save());
        apply->stored.push_back(part->shownOnceStored());
    }
    apply->printer = m_printerPage->chosenPrinter();
    apply->templateFile = p->chosenTemplateFile();
    p->btnApplyChanges->setEnabled(false);
    m_applying = true;

    // The chosen template first, without waiting for the content host. When it cannot be
    // fetched nothing is applied, and Apply Changes is enabled again so the user can try again.
    const auto finish = [this, apply](std::exception_ptr fetchError) {
        m_applying = false;
        guarded([&] {
            if (fetchError) {
                m_pages->btnApplyChanges->setEnabled(true);
                std::rethrow_exception(fetchError);
            }
            finishApply(*apply);
        });
    };
    if (m_actions && m_actions->fetchesTemplates())
        m_actions->downloadTemplates(apply->templateFile, finish);
    else
        finish(nullptr);
}

void SettingsWindow::finishApply(const PendingApply& apply)
{
    SettingsPages* p = pages();
    const QString printerBefore = appSetting().printerGUID;
    // Saved through the store, which tells the core: a new printer ID first clears what the
    // old one printed, a new poll interval takes effect at once.
    try {
        settingsStore()->apply([&apply](ProgramSettings& setting) {
            for (const SettingsPagePart::SettingsEdit& edit : apply.edits)
                edit(setting);
        });
    } catch (...) {
        // Not saved, not applied: the edits wait for another try.
        p->btnApplyChanges->setEnabled(true);
        throw;
    }
    // Edits made while the template was fetched stay on screen, and Apply stays available for
    // them.
    {
        const Raised filling(m_filling);
        for (std::size_t i = 0; i < m_pageParts.size(); ++i)
            m_pageParts[i]->showStored(apply.stored[i]);
    }
    m_loadedControls = apply.stored;
    m_printerPending = m_printerPending && p->cmbTicketPrinter->currentText() != apply.printer;
    m_templatePending = m_templatePending && p->chosenTemplateFile() != apply.templateFile;
    p->btnApplyChanges->setEnabled(shownOnPages() != apply.stored || m_printerPending ||
                                   m_templatePending);
    updateTestTicketButton();
    // Neither waits for the service: the window goes on while they run. The template list
    // follows the link check's answer, so an outage is noticed (and shown) by the link check.
    const bool newPrinter = printerBefore != appSetting().printerGUID;
    const auto listTemplates = [this, newPrinter] {
        // Another printer ID may belong to another account, with templates of its own.
        if (newPrinter && m_actions)
            m_actions->refreshTemplateList();
    };
    if (m_actions)
        m_actions->checkLink(listTemplates);
    else
        listTemplates();
}

void SettingsWindow::updateCheckEnded()
{
    if (!m_pages)
        return;
    m_pages->btnCheckForUpdates->setEnabled(m_actions && m_actions->checksForUpdates());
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
    if (m_actions)
        guarded([this] { m_actions->refreshTemplateList(); });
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
    if (!m_actions || !m_actions->fetchesTemplates())
        return;
    p->btnPreviewTestTicket->setEnabled(false);
    // The template is fetched without waiting; the layout then finds it in place, or meets
    // the fetch's error as it would have met it fetching.
    m_actions->downloadTemplates(target.templateFile, [this, printerText, templateText,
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
    const ControlsShown shown = shownOnPages();
    const ControlsShown loaded = m_loadedControls ? *m_loadedControls : shown;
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
        for (std::size_t i = 0; i < m_pageParts.size(); ++i)
            kept = m_pageParts[i]->restoreEdits(shown[i], loaded[i]) || kept;
    }
    m_pages->btnApplyChanges->setEnabled(kept || printerPending || templatePending);
    setDependentStates();
    updateTestTicketButton();
}

void SettingsWindow::selectSavedTemplate()
{
    const ProgramSettings& s = appSetting();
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
