#pragma once

#include "app/Screen.h"
#include "app/StartMode.h"
#include "app/StartSequence.h"
#include "ui/PrintHistoryPage.h"
#include "ui/PrintingState.h"
#include "ui/SettingsWindowActions.h"
#include "ui/TrayController.h"

#include <QByteArray>
#include <QVariantList>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PollingSettingsPage;
class PrinterSettingsPage;
class DownloadProgressWindow;
class Prompter;
class QTimer;
class QUrl;
class SettingsPagePart;
class SettingsPages;
class SettingsStore;
class TrayIcon;
class UpdateSettingsPage;

// The settings window and main window of the program. Its creation runs the start sequence;
// in tray and show mode closing it only hides it (printing goes on, with or without a
// notification area), and the program ends through Quit on the window or Exit in the tray
// menu, both after a question. In configuration mode it is an ordinary window without a tray
// icon.
// Its pages are built when first needed: a tray instance whose window nobody opens keeps only
// what the core last told it, and shows that on the pages once they are built.
class SettingsWindow final : public QWidget, public TrayOwner
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsWindow)

public:
    // trayAvailable: whether the desktop has a notification area (tests decide it themselves).
    explicit SettingsWindow(StartMode mode, bool trayAvailable, QWidget* parent = nullptr);
    explicit SettingsWindow(StartMode mode);
    ~SettingsWindow() override;

    StartMode startMode() const { return m_mode; }
    // Whether the window lives in the notification area: a tray instance on a desktop that
    // has one. Otherwise the window is shown at start and minimises normally.
    bool usesTray() const;

    // The steps other parts install before the sequence runs (see DesktopFront.cpp).
    StartSequence& startSequence() { return m_startSequence; }
    // Runs the start sequence once; a failing step throws and the program must end.
    void runStartSequence();
    // Shows or hides the window as the start mode asks, after the start sequence; a window a
    // "show" start asked for meanwhile stays shown.
    void showAtStart();

    // Start-sequence steps the window carries out itself; installOwnSteps puts them in the
    // sequence (AddTrayIcon through the tray controller, LoadSettingsIntoControls). The core
    // installs its own.
    void installOwnSteps();
    // Whether the program may end now to start again: no settings being changed would be
    // thrown away, and no box is waiting for an answer.
    bool mayEndForNewStart() const override;

    // The settings store Apply Changes saves through (the core's); until one is given the
    // window makes one of its own when it first needs one. Not owned. A change another instance
    // saved refills the controls.
    void setSettingsStore(SettingsStore* store);
    SettingsStore* settingsStore();

    // What the window asks of the program behind it (the core's calls; not owned). Until
    // they are given, what needs them goes without and its button stays disabled.
    void setActions(SettingsWindowActions* actions);
    // A check for updates that the window started has ended.
    void updateCheckEnded();

    // How files, folders and web addresses are handed to the desktop (QDesktopServices by
    // default; tests record them). Returns false when the desktop could not open it.
    using OpenUrl = std::function<bool(const QUrl&)>;
    void setOpenUrl(OpenUrl openUrl);

    // Replaces the message boxes (GUI tests answer questions through it). Not owned.
    void setPrompter(Prompter* prompter);

    // A refused start's request: "show" shows the window in front; "raise" brings a visible
    // window forward, restoring it when minimised.
    void handleInstanceMessage(const QByteArray& message);

    // To show the settings window is to make it visible and bring it to the front.
    void showSettingsWindow();
    // Shows the window on its Print History page (where a notice of a failed job leads).
    void showHistoryPage() override;

    // Handlers of the menu, the buttons and the poll timer.
    void mniSettingsClick() override;
    void mniExitClick() override;
    void mniUserManualClick() override;
    void mniAboutQuillbayThermalTicketPrintServerClick() override;
    void btnCloseClick();
    void btnPrintTestTicketClick();
    // Closes the window for good, as Exit does after its question: the program ends.
    void closeForGood();

    // The settings pages (SettingsWindowControls.cpp): the controls are a working copy of the
    // settings record, filled at start and written back only by Apply Changes. Each page's part
    // of the record is loaded and saved by its SettingsPagePart; the window decides when.
    void loadSettingsIntoControls();
    void settingChanged();
    void printerSettingsChanged();
    void radPollAlwaysClick();
    void chkUpdateCheckerClick();
    void radUpdateCheckedClick();
    void btnApplyChangesClick();
    void bgPreferencesButtonClicked(int index);
    void btnShowTroubleshootingLogClick();
    void btnDebugLogShowDataDirectoryClick();
    void btnPreviewTestTicketClick();
    // Another instance saved the settings file and the store reloaded it: the controls show
    // the new values, except those the user changed since they were last filled.
    void settingsReloaded();
    // Where the user manual is looked for, in order.
    static QStringList userManualCandidates();

    // The pages, built (and filled with what the core last told the window) on first use.
    SettingsPages* pages();
    bool pagesBuilt() const { return m_pages != nullptr; }
    // Builds the pages first when the window is about to be shown.
    void setVisible(bool visible) override;
    TrayIcon* trayIcon() const;
    // The notification area and notices (see TrayController).
    TrayController& tray() const { return *m_tray; }

    // Screen
    void showStatus(const QString& text, PrinterLink link, bool descriptionVisible,
                    const QString& description) override;
    void setTrayIcon(TrayState state) override;
    void updateTestTicketButton() override;
    void setBusy(bool busy) override;
    void setTemplateList(const QStringList& descriptions, const QStringList& files,
                         int selected) override;
    void selectPrinter(const QString& name) override;
    void tell(const QString& caption, const QString& text, MessageIcon icon) override;
    bool ask(const QString& caption, const QString& text) override;
    void askThen(const QString& caption, const QString& text,
                 std::function<void(bool yes)> answered) override;
    void notify(const QString& caption, const QString& text, MessageIcon icon) override;
    void notifyFailedJob(const QString& caption, const QString& text) override;
    void showPrinterState(const QString& problem) override;
    // The problem last shown by showPrinterState, empty when the printer can print.
    QString printerProblem() const { return m_printerProblem; }
    // What the icon, its tip, the status line and the log say about printing: the link, the
    // printer's problem and the bookings that wait for a person, as one state.
    const PrintingState& printingState() const;
    // Reads again how many bookings wait for a person (a printing instance only).
    void recountBookingsNeedingPerson();
    void beginProgress(const QString& title, const QString& fileName) override;
    bool showProgress(qint64 received, qint64 total) override;
    void endProgress() override;
    DownloadProgressWindow* progressWindow() const { return m_progress.get(); }

signals:
    // The window closed for good: the program ends.
    void closed();
    // The program should end as at a logout and start again in the same mode.
    void newStartWanted();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct PendingApply;
    // What the controls of each page part show (SettingsPagePart::shown), in page order.
    using ControlsShown = std::vector<QVariantList>;

    void buildPages();
    // The buttons and the Print History page as the actions given allow.
    void connectActions();
    void buildPageParts();
    ControlsShown shownOnPages() const;
    // Stores what Apply read once the chosen template is in place.
    void finishApply(const PendingApply& apply);
    void guarded(const std::function<void()>& action);
    void connectSettingControls();
    void setDependentStates();
    void showUpdateLastCheck();
    void refillControlsFromSettings();
    void selectSavedTemplate();
    void fitToContents();
    void openOrSay(const QString& path, const QString& what);
    // The status line follows the printing state.
    void showPrintingState();
    void showStatusLine();
    // Close and the close box: the window goes, printing goes on.
    void hideAndKeepPrinting();

    StartMode m_mode;
    StartSequence m_startSequence;
    SettingsPages* m_pages = nullptr;
    // The page parts, built with the pages; the typed ones are those the window asks more of.
    std::vector<std::unique_ptr<SettingsPagePart>> m_pageParts;
    PrinterSettingsPage* m_printerPage = nullptr;
    PollingSettingsPage* m_pollingPage = nullptr;
    UpdateSettingsPage* m_updatePage = nullptr;
    std::unique_ptr<Prompter> m_ownPrompter;
    SettingsWindowActions* m_actions = nullptr;
    Prompter* m_prompter;
    TrayController* m_tray;
    std::unique_ptr<DownloadProgressWindow> m_progress;
    std::unique_ptr<SettingsStore> m_ownStore;
    SettingsStore* m_store = nullptr;
    OpenUrl m_openUrl;
    // What the core last told the window while its pages were not built yet; shown on them
    // when they are.
    struct Told
    {
        struct TemplateList
        {
            QStringList descriptions;
            QStringList files;
            int selected = -1;
        };
        std::optional<StatusLine> status;
        bool busy = false;
        std::optional<TemplateList> templateList;
        std::optional<QString> printer;
        // The start sequence filled the controls (or would have).
        bool settingsLoaded = false;
        // Another instance saved the settings file meanwhile.
        bool reloaded = false;
    } m_told;
    QString m_printerProblem;
    // Choices of printer and template the user made and has not applied yet: a refresh of the
    // template list keeps them instead of going back to the saved ones.
    QString m_pendingPrinter;
    QString m_pendingTemplateFile;
    // The controls as the last load (or Apply) left them: an outside change of the settings
    // file refills only the controls that still show this.
    std::optional<ControlsShown> m_loadedControls;
    bool m_applying = false;
    bool m_printerPending = false;
    bool m_templatePending = false;
    bool m_filling = false;
    bool m_closing = false;
    bool m_buildingPages = false;
    bool m_started = false;
    bool m_showRequested = false;
};
