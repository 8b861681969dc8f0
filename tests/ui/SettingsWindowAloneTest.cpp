/*
 * Tests the settings window with no service core behind it. They cover the start sequence and its
 * logging, the behaviour of tray, show and configuration modes and of a desktop without a
 * notification area, closing and quitting, the screen operations, how template entries are
 * applied, the tray menu, hand-offs to the desktop, the about box, update checks, and reloads
 * after another instance saves. makeForm attaches a RecordingPrompter whose answers each test
 * scripts and whose boxes and notices it inspects. ScriptedWindowActions stands in for the core's
 * actions, and setOpenUrl captures what would be opened. watchOutsideSaves starts the file watcher
 * and counts reloads that come from the file.
 */
#include "ui/SettingsWindow.h"

#include "RecordingPrompter.h"
#include "ScriptedWindowActions.h"
#include "TestDataFolder.h"
#include "app/AppError.h"
#include "app/Cipher.h"
#include "app/IniFile.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "core/SettingsFileWatcher.h"
#include "core/SettingsStore.h"
#include "tickets/PrintJournal.h"
#include "ui/AboutBox.h"
#include "ui/BusyIndicator.h"
#include "ui/PrinterIdEdit.h"
#include "ui/SettingsPages.h"
#include "ui/TrayIcon.h"
#include "ui/WholeNumberSpinner.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// People see the program as "Print Server"; the long title stays in the about box.
const QString kTitle = QStringLiteral("Print Server");
// The exact quit question; both the tray's Exit item and the Quit button must ask it.
const QString kExitQuestion =
    QStringLiteral("Quit Print Server?\n\nPrinting stops: tickets wait at Quillbay until Print "
                   "Server is started again (from the menu, or at the next login).");

// Five rounds of event processing let deferred window events, such as hiding after a minimise,
// take effect before the checks.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

class SettingsWindowAloneTest : public ::testing::Test
{
protected:
    void SetUp() override { resetDataFolder(); }

    // The prompter is attached before the window's own start steps are installed; the start
    // sequence is not run, so each test decides whether and when to run it.
    std::unique_ptr<SettingsWindow> makeForm(StartMode mode, bool trayAvailable = true)
    {
        auto form = std::make_unique<SettingsWindow>(mode, trayAvailable);
        form->setPrompter(&m_prompter);
        form->installOwnSteps();
        return form;
    }

    // Watches the settings file as the core does in a printing instance, and counts the
    // reloads it brings.
    static std::shared_ptr<int> watchOutsideSaves(SettingsWindow& form)
    {
        auto reloads = std::make_shared<int>(0);
        QObject::connect(form.settingsStore(), &SettingsStore::changed, &form,
                         [reloads](const ProgramSettings&, SettingsStore::Origin origin) {
                             if (origin == SettingsStore::Origin::File)
                                 ++*reloads;
                         });
        form.settingsStore()->startWatching();
        return reloads;
    }

    template <typename T>
    static T* child(const SettingsWindow& form, const char* name)
    {
        T* widget = form.findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    RecordingPrompter m_prompter;
};

TEST_F(SettingsWindowAloneTest, StartSequenceCreatesTheDataAndWritesTheSettingsBlock)
{
    forceDirectory(settingsFolder());
    QFile settings(settingsFilePath());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // The settings file is written with bare line feeds, while the log is expected to use CRLF
    // line ends.
    settings.write("[settings]\nprinterGUID=197#53#84#169#65#53#210#59#\npollInterval=7\n");
    settings.close();

    auto form = makeForm(StartMode::Tray);
    form->runStartSequence();
    for (const QString& folder :
         {settingsFolder(), downloadFolder(), logFolder(), templatesFolder()})
        EXPECT_TRUE(QDir(folder).exists()) << folder.toStdString();
    QFile log(logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // The log shows the printer ID masked down to its last characters; the full ID must never
    // appear in it.
    EXPECT_TRUE(text.contains(": Printer ID: *****D/1\r\n"));
    EXPECT_FALSE(text.contains("A12BCD/1"));
    EXPECT_TRUE(text.contains(": Poll Interval: 7\r\n"));

    // In tray mode the start sequence adds the tray icon, which reports Starting until the
    // connection state is known.
    ASSERT_NE(form->trayIcon(), nullptr);
    EXPECT_TRUE(form->trayIcon()->isAdded());
    EXPECT_EQ(form->trayIcon()->toolTip(), QStringLiteral("Print Server (Starting)"));
}

TEST_F(SettingsWindowAloneTest, AFailingStepStopsTheSequence)
{
    forceDirectory(settingsFolder());
    QFile settings(settingsFilePath());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // 24:30 is not a valid clock time, so reading the settings fails in the start sequence.
    settings.write("[settings]\npollTo=24:30\n");
    settings.close();

    auto form = makeForm(StartMode::Tray);
    try {
        form->runStartSequence();
        ADD_FAILURE() << "started half-initialised";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("'24:30' is not a valid time"));
    }
    // Nothing after the failing step ran: no tray icon, and the log is empty or absent (QFileInfo
    // reports size 0 for a missing file).
    EXPECT_FALSE(form->trayIcon()->isAdded());
    EXPECT_EQ(QFileInfo(logFilePath()).size(), 0);
}

TEST_F(SettingsWindowAloneTest, ShowingSetsTheCaptionFirstPageAndDisablesApply)
{
    auto form = makeForm(StartMode::Tray);
    EXPECT_EQ(form->windowTitle(), kTitle);
    SettingsPages* pages = form->pages();
    // Sets up a chosen printer, a chosen template, another page and an enabled Apply, so the test
    // can tell what "show" resets and what it keeps.
    pages->cmbTicketPrinter->addItem(QStringLiteral("Zebra"));
    pages->cmbTicketPrinter->setCurrentIndex(0);
    form->setTemplateList({QStringLiteral("Standard")}, {QStringLiteral("standard.fr3")}, 0);
    pages->selectPage(SettingsPages::PrinterSettings);
    pages->btnApplyChanges->setEnabled(true);

    // The "show" message comes from a second start of the program; it adds the version to the
    // title, returns to page 0 and disables Apply.
    form->handleInstanceMessage("show");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), kTitle + QStringLiteral(" (Version: 7.4.0.18)"));
    EXPECT_EQ(pages->nbkPreferences->currentIndex(), 0);
    EXPECT_FALSE(pages->btnApplyChanges->isEnabled());
    EXPECT_TRUE(pages->btnPrintTestTicket->isEnabled());
    // Not resizable; its size follows the desktop's font (see the settings pages' tests).
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(form->size(), form->minimumSize());
}

TEST_F(SettingsWindowAloneTest, InTrayModeCloseAndMinimiseOnlyHide)
{
    auto form = makeForm(StartMode::Tray);
    form->runStartSequence();
    QSignalSpy closed(form.get(), &SettingsWindow::closed);
    form->showSettingsWindow();
    // close() returns false because the close is turned into a hide, not an end.
    EXPECT_FALSE(form->close());
    EXPECT_FALSE(form->isVisible());

    form->showSettingsWindow();
    form->showMinimized();
    settle();
    EXPECT_FALSE(form->isVisible());

    form->showSettingsWindow();
    form->pages()->btnClose->click();
    EXPECT_FALSE(form->isVisible());

    // Escape acts as Close, also from the printer ID field.
    form->showSettingsWindow();
    QApplication::setActiveWindow(form.get());
    form->pages()->edtPrinterGUID->setFocus();
    QTest::keyClick(form->pages()->edtPrinterGUID, Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    // None of the ways of hiding it emitted closed or raised a box, and the tray icon stays.
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_TRUE(m_prompter.boxes.isEmpty());
    EXPECT_TRUE(form->trayIcon()->isAdded());
}

TEST_F(SettingsWindowAloneTest, ExitAsksAndEndsOnlyOnYes)
{
    auto form = makeForm(StartMode::Tray);
    form->runStartSequence();
    QSignalSpy closed(form.get(), &SettingsWindow::closed);

    // The first Exit is answered No: exactly one box with the program caption and the quit
    // question, and nothing ends.
    m_prompter.answers = {false};
    form->trayIcon()->mniExit()->trigger();
    ASSERT_EQ(m_prompter.boxes.size(), 1);
    EXPECT_EQ(m_prompter.boxes.at(0).caption, kTitle);
    EXPECT_EQ(m_prompter.boxes.at(0).text, kExitQuestion);
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_TRUE(form->trayIcon()->isAdded());

    m_prompter.answers = {true};
    // The second Exit is answered Yes: closed fires once and the tray icon is removed.
    form->trayIcon()->mniExit()->trigger();
    EXPECT_EQ(closed.size(), 1);
    EXPECT_FALSE(form->trayIcon()->isAdded());
}

TEST_F(SettingsWindowAloneTest, InConfigurationModeItIsAnOrdinaryWindow)
{
    // Configuration mode creates no tray icon, so its Close button ends the window at once,
    // without a question.
    auto form = makeForm(StartMode::Config);
    form->runStartSequence();
    EXPECT_EQ(form->trayIcon(), nullptr);
    form->showAtStart();
    EXPECT_TRUE(form->isVisible());
    QSignalSpy closed(form.get(), &SettingsWindow::closed);
    form->pages()->btnClose->click();
    EXPECT_EQ(closed.size(), 1);
    EXPECT_TRUE(m_prompter.boxes.isEmpty());

    // A second configuration window, this time closed by close() instead of the button; the close
    // is accepted and closed fires.
    auto other = makeForm(StartMode::Config);
    other->showAtStart();
    QSignalSpy otherClosed(other.get(), &SettingsWindow::closed);
    EXPECT_TRUE(other->close());
    EXPECT_EQ(otherClosed.size(), 1);
}

// Without a notification area the window is the program's face: closing it keeps printing
// (and says once how to come back), and only Quit, after its question, ends the program.
TEST_F(SettingsWindowAloneTest, WithoutANotificationAreaCloseKeepsPrintingAndQuitAsks)
{
    auto form = makeForm(StartMode::Tray, false);
    form->runStartSequence();
    EXPECT_FALSE(form->usesTray());
    form->showAtStart();
    EXPECT_TRUE(form->isVisible());
    QSignalSpy closed(form.get(), &SettingsWindow::closed);

    form->pages()->btnClose->click();
    EXPECT_FALSE(form->isVisible());
    form->showSettingsWindow();
    EXPECT_FALSE(form->close()); // the close box
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_TRUE(m_prompter.boxes.isEmpty()); // no question: nothing stops
    ASSERT_EQ(m_prompter.notices.size(), 1); // said once, not at every close
    EXPECT_EQ(m_prompter.notices[0].text,
              u"Print Server keeps printing. Start Print Server from the menu to open its "
              u"window again."_qs);

    form->handleInstanceMessage("show"); // a start from the menu
    EXPECT_TRUE(form->isVisible());
    QPushButton* quit = form->pages()->btnQuit;
    EXPECT_TRUE(quit->isVisible());
    EXPECT_EQ(quit->text(), u"&Quit Print Server"_qs);
    m_prompter.answers = {false};
    // No keeps the window open; Yes asks again and then ends it. That gives two boxes in all, both
    // the quit question.
    quit->click();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(closed.isEmpty());
    m_prompter.answers = {true};
    quit->click();
    ASSERT_EQ(m_prompter.boxes.size(), 2);
    EXPECT_EQ(m_prompter.boxes.at(1).caption, kTitle);
    EXPECT_EQ(m_prompter.boxes.at(1).text, kExitQuestion);
    EXPECT_EQ(closed.size(), 1);
}

TEST_F(SettingsWindowAloneTest, AConfigurationWindowHasNoQuit)
{
    auto form = makeForm(StartMode::Config);
    form->runStartSequence();
    form->showAtStart();
    EXPECT_FALSE(form->pages()->btnQuit->isVisible());
}

TEST_F(SettingsWindowAloneTest, TrayModeStartsHiddenAndShowModeVisible)
{
    auto tray = makeForm(StartMode::Tray);
    tray->runStartSequence();
    tray->showAtStart();
    EXPECT_FALSE(tray->isVisible());
    // A plain "raise" start does not bring up a window that is hidden in the tray; a double-click
    // on the icon does.
    tray->handleInstanceMessage("raise"); // a hidden window is not brought up by a plain start
    EXPECT_FALSE(tray->isVisible());
    tray->trayIcon()->doubleClick();
    EXPECT_TRUE(tray->isVisible());

    // Show mode starts visible and still adds the tray icon.
    auto show = makeForm(StartMode::Show);
    show->runStartSequence();
    show->showAtStart();
    EXPECT_TRUE(show->isVisible());
    EXPECT_TRUE(show->trayIcon()->isAdded());
}

TEST_F(SettingsWindowAloneTest, AShowStartDuringTheStartSequenceKeepsTheTrayInstancesWindowShown)
{
    auto tray = makeForm(StartMode::Tray);
    // A step waiting on the user (the link check's box) serves a "show" start meanwhile.
    tray->startSequence().setStep(StartStep::CheckLink,
                                  [&tray] { tray->handleInstanceMessage("show"); });
    tray->runStartSequence();
    tray->showAtStart();
    EXPECT_TRUE(tray->isVisible());
}

TEST_F(SettingsWindowAloneTest, HidingWithUnappliedEditsAsksToApply)
{
    auto form = makeForm(StartMode::Tray);
    form->runStartSequence();
    int linkChecks = 0;
    ScriptedWindowActions actions;
    // The link check completes at once, so an Apply that waits on it finishes within the click.
    actions.linkCheck = [&linkChecks](const std::function<void()>& done) {
        ++linkChecks;
        done();
    };
    form->setActions(&actions);
    form->showSettingsWindow();
    // Hiding without edits asks nothing.
    form->hide();
    EXPECT_TRUE(m_prompter.boxes.isEmpty());

    // No keeps the edit in the window, unapplied; Yes applies it as the button would.
    QCheckBox* receipt = form->pages()->chkIncludeReceipt;
    // Round one answers No, so the edit stays in the checkbox but is not stored; showing the
    // window again disables Apply, and the next click toggles the box back and counts as a new
    // edit. Round two answers Yes, which stores the box's state. The stored value must be false
    // after No and equal the box after Yes.
    for (const bool yes : {false, true}) {
        form->showSettingsWindow();
        receipt->click();
        ASSERT_TRUE(form->pages()->btnApplyChanges->isEnabled());
        m_prompter.answers = {yes};
        form->pages()->btnClose->click();
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(appSetting().includeReceipt, yes && receipt->isChecked());
    }
    ASSERT_EQ(m_prompter.boxes.size(), 2);
    EXPECT_EQ(m_prompter.boxes.at(0).text,
              QStringLiteral("Do you want to apply changes made to Print Server settings?"));
    EXPECT_EQ(m_prompter.boxes.at(0).caption, kTitle);
    EXPECT_TRUE(m_prompter.boxes.at(1).question);
    // Only the Yes round applied, so exactly one link check ran.
    EXPECT_EQ(linkChecks, 1);
    EXPECT_FALSE(form->pages()->btnApplyChanges->isEnabled());
}

TEST_F(SettingsWindowAloneTest, ScreenOperationsReachTheirControls)
{
    auto form = makeForm(StartMode::Tray);
    form->runStartSequence();
    form->showSettingsWindow();
    auto* status = child<QLabel>(*form, "lblPrintServerStatusA");
    auto* descQ = child<QLabel>(*form, "lblPrinterDescQ");
    auto* descA = child<QLabel>(*form, "lblPrinterDescA");
    EXPECT_FALSE(descQ->isVisible());

    const QSize before = form->size();
    // Showing the description must not resize the window, because room for it is always kept.
    form->showStatus(QStringLiteral("Linked to Quillbay"), PrinterLink::Linked, true,
                     QStringLiteral("Box office printer"));
    EXPECT_EQ(form->size(), before); // room was kept: the window does not jump
    EXPECT_EQ(descA->accessibleName(), QStringLiteral("Printer Description"));
    EXPECT_EQ(descA->accessibleDescription(), QStringLiteral("Box office printer"));
    EXPECT_EQ(status->text(), QStringLiteral("Linked to Quillbay"));
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(Qt::darkGreen));
    EXPECT_TRUE(descQ->isVisible());
    EXPECT_EQ(descA->text(), QStringLiteral("Box office printer"));
    // Both not-linked states show the status in red and hide the description label and its
    // caption.
    for (const PrinterLink link : {PrinterLink::NotLinked, PrinterLink::NoConnection}) {
        form->showStatus(QStringLiteral("Unable to connect to Quillbay website"), link, false, {});
        EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(Qt::red));
    }
    EXPECT_FALSE(descQ->isVisible());
    EXPECT_FALSE(descA->isVisible());

    auto* picker = child<QComboBox>(*form, "jhcmbTicketTemplate");
    // The third argument is the index to choose: 1 chooses "B" and its file "b.fr3" from the item
    // data; -1 leaves nothing chosen.
    form->setTemplateList({QStringLiteral("A"), QStringLiteral("B")},
                          {QStringLiteral("a.fr3"), QStringLiteral("b.fr3")}, 1);
    EXPECT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->currentIndex(), 1);
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("b.fr3"));
    form->setTemplateList({QStringLiteral("A")}, {QStringLiteral("a.fr3")}, -1);
    EXPECT_EQ(picker->currentIndex(), -1);

    auto* printers = child<QComboBox>(*form, "cmbTicketPrinter");
    printers->clear();
    printers->addItems({QStringLiteral("PDF"), QStringLiteral("Zebra"), QStringLiteral("zebra")});
    printers->setCurrentIndex(-1);
    // The match is case-sensitive: "zebra" selects index 2, not "Zebra" at index 1. A name not in
    // the list keeps the current choice.
    form->selectPrinter(QStringLiteral("zebra"));
    EXPECT_EQ(printers->currentIndex(), 2);
    form->selectPrinter(QStringLiteral("Missing"));
    EXPECT_EQ(printers->currentIndex(), 2);

    auto* button = child<QPushButton>(*form, "btnPrintTestTicket");
    // A printer (index 2) is chosen but no template, so the button stays disabled until a template
    // is picked.
    form->updateTestTicketButton();
    EXPECT_FALSE(button->isEnabled()); // no template chosen
    picker->setCurrentIndex(0);
    form->updateTestTicketButton();
    EXPECT_TRUE(button->isEnabled());

    auto* busy = child<BusyIndicator>(*form, "imgAJAX");
    EXPECT_FALSE(busy->isVisible());
    form->setBusy(true);
    EXPECT_TRUE(busy->isVisible());
    EXPECT_TRUE(busy->isAnimating());
    form->setBusy(false);
    EXPECT_FALSE(busy->isVisible());

    // Each tray state has its own tooltip text, and state() reports the state that was set.
    const std::pair<TrayState, QString> states[] = {
        {TrayState::Connected, QStringLiteral("Print Server (Connected)")},
        {TrayState::NotConnected, QStringLiteral("Print Server (Not connected)")},
        {TrayState::Starting, QStringLiteral("Print Server (Starting)")}};
    for (const auto& [state, tip] : states) {
        form->setTrayIcon(state);
        EXPECT_EQ(form->trayIcon()->toolTip(), tip);
        EXPECT_EQ(form->trayIcon()->state(), state);
    }
}

// appliedFile and appliedDescription are the values the settings record must hold after Apply;
// empty means nothing stored.
struct TemplateEntryCase
{
    QStringList descriptions;
    QStringList files;
    int chosen;
    QString appliedFile;
    QString appliedDescription;
};

// Apply stores the chosen entry's own file and description; an entry the list gave no file
// (a shorter file list, or a list refilled after one that had a file there) stores neither.
TEST_F(SettingsWindowAloneTest, ApplyStoresOnlyTheChosenTemplateEntrysOwnFile)
{
    // Traced cases: choosing B with two files stores b.fr3 and B. Choosing B when the file list
    // has one entry stores neither, because index 1 has no file. Choosing A stores a.fr3 and A.
    // The list {C} with no files comes after a list that had a.fr3 at index 0, and it must not
    // reuse that file.
    const std::vector<TemplateEntryCase> cases = {
        {{u"A"_qs, u"B"_qs}, {u"a.fr3"_qs, u"b.fr3"_qs}, 1, u"b.fr3"_qs, u"B"_qs},
        {{u"A"_qs, u"B"_qs}, {u"a.fr3"_qs}, 1, {}, {}},
        {{u"A"_qs, u"B"_qs}, {u"a.fr3"_qs, u"b.fr3"_qs}, 0, u"a.fr3"_qs, u"A"_qs},
        {{u"C"_qs}, {}, 0, {}, {}},
    };
    auto form = makeForm(StartMode::Config);
    form->runStartSequence();
    form->showSettingsWindow();
    SettingsPages* pages = form->pages();
    for (const TemplateEntryCase& c : cases) {
        const std::string name =
            c.descriptions.join(u',').toStdString() + " / " + c.files.join(u',').toStdString();
        // Refilling with nothing chosen, then choosing an entry, is an edit each time, which the
        // ASSERT on Apply relies on.
        form->setTemplateList(c.descriptions, c.files, -1);
        pages->jhcmbTicketTemplate->setCurrentIndex(c.chosen);
        ASSERT_TRUE(pages->btnApplyChanges->isEnabled()) << name;
        pages->btnApplyChanges->click();
        EXPECT_EQ(appSetting().templateFile, c.appliedFile) << name;
        EXPECT_EQ(appSetting().templateDesc, c.appliedDescription) << name;
        EXPECT_EQ(pages->chosenTemplateFile(), c.appliedFile) << name;
    }
}

TEST_F(SettingsWindowAloneTest, TrayMenuHoldsItsItemsInOrder)
{
    auto form = makeForm(StartMode::Tray);
    form->runStartSequence();
    QMenu* menu = form->trayIcon()->menu();
    EXPECT_EQ(menu->objectName(), QStringLiteral("mnupopSettings"));
    QStringList items;
    // Each item is written as objectName=text, with a separator shown as "-", so order, names,
    // captions and mnemonics are compared in one go.
    for (const QAction* action : menu->actions())
        items << action->objectName() + QLatin1Char('=') +
                     (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(items,
              QStringList({QStringLiteral("mniSettings=&Settings"), QStringLiteral("mniSep2=-"),
                           QStringLiteral("mniUserManual=&View user manual"),
                           QStringLiteral("mniAboutQuillbayThermalTicketPrintServer=&About "
                                          "Print Server"),
                           QStringLiteral("mniSep1=-"), QStringLiteral("mniExit=E&xit")}));

    // Either mouse button on the icon opens the menu; the menu is hidden again before the Settings
    // item is triggered.
    form->trayIcon()->leftOrRightClick();
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
    form->trayIcon()->mniSettings()->trigger();
    EXPECT_TRUE(form->isVisible());

    // Every item works.
    for (const QAction* action : menu->actions())
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
}

TEST_F(SettingsWindowAloneTest, OnlyTheTrayModeWindowStaysOffTheTaskBar)
{
    const struct
    {
        StartMode mode;
        bool trayAvailable;
        bool offTaskBar;
    } cases[] = {{StartMode::Tray, true, true},
                 {StartMode::Tray, false, false}, // no notification area to come back from
                 {StartMode::Show, true, false},
                 {StartMode::Config, true, false}};
    for (const auto& c : cases) {
        auto form = makeForm(c.mode, c.trayAvailable);
        // Only a tray-mode window with a notification area is a Qt::Tool window, which keeps it
        // off the task bar. Every mode has a minimise button and no maximise button.
        EXPECT_EQ(form->windowType() == Qt::Tool, c.offTaskBar) << int(c.mode);
        EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    }
}

TEST_F(SettingsWindowAloneTest, TroubleshootingButtonsHandTheLogAndTheDataFolderToTheDesktop)
{
    auto form = makeForm(StartMode::Config);
    form->runStartSequence();
    QList<QUrl> opened;
    bool opens = true;
    // Replaces the desktop's opener; the lambda records each address and returns opens, so the
    // test can make the desktop fail.
    form->setOpenUrl([&](const QUrl& url) {
        opened.append(url);
        return opens;
    });
    SettingsPages* pages = form->pages();
    pages->btnShowTroubleshootingLog->click();
    pages->btnDebugLogShowDataDirectory->click();
    EXPECT_EQ(opened,
              (QList<QUrl>{QUrl::fromLocalFile(logFilePath()), QUrl::fromLocalFile(dataFolder())}));
    EXPECT_TRUE(m_prompter.boxes.isEmpty());

    // A desktop that cannot open them: the user learns where they are.
    opens = false;
    pages->btnShowTroubleshootingLog->click();
    ASSERT_EQ(m_prompter.boxes.size(), 1);
    EXPECT_TRUE(m_prompter.boxes[0].text.endsWith(logFilePath()));
}

TEST_F(SettingsWindowAloneTest, TheUserManualOpensWhereItIsInstalledAndIsMissedOtherwise)
{
    auto form = makeForm(StartMode::Tray);
    form->runStartSequence();
    QList<QUrl> opened;
    form->setOpenUrl([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    form->trayIcon()->mniUserManual()->trigger();
    // With no installed manual nothing is opened, and a box explains that it was not found.
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(m_prompter.boxes.size(), 1);
    EXPECT_TRUE(m_prompter.boxes[0].text.startsWith(u"The user manual was not found."_qs));

    // Installed as the package installs it: <data dir>/printserver/manual/index.html, with the
    // data dir one of $XDG_DATA_DIRS (/usr/share for the package).
    QTemporaryDir usrShare;
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    // The temporary folder is put first in XDG_DATA_DIRS, followed by a folder that does not
    // exist, so the manual is found only in the temporary folder; the variable is restored right
    // after the trigger.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(usrShare.path() + u":/nonexistent"_qs));
    const QString manual = usrShare.path() + u"/printserver/manual/index.html"_qs;
    forceDirectory(QFileInfo(manual).path() + u"/images"_qs);
    QFile file(manual);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<!DOCTYPE html><title>manual</title>\n");
    file.close();
    form->trayIcon()->mniUserManual()->trigger();
    qputenv("XDG_DATA_DIRS", savedDirs);
    // Handed to the desktop as a file address, which it opens in the web browser.
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(manual)});
    // The second trigger found the manual and raised no new box.
    EXPECT_EQ(m_prompter.boxes.size(), 1);
}

TEST_F(SettingsWindowAloneTest, TheAboutBoxShowsVersionBuildAndTheWebsite)
{
    auto form = makeForm(StartMode::Tray);
    form->runStartSequence();
    QList<QUrl> opened;
    form->setOpenUrl([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    QStringList seen;
    for (int i = 0; i < 2; ++i) {
        // The about box runs modally, so this zero-delay timer fires inside its event loop. It
        // reads the texts, clicks the website link and presses OK. An ASSERT failure here only
        // leaves the lambda.
        QTimer::singleShot(0, form.get(), [&] {
            auto* about = qobject_cast<AboutBox*>(QApplication::activeModalWidget());
            ASSERT_NE(about, nullptr);
            seen << about->windowTitle() << about->version()->text() << about->build()->text();
            QTest::mouseClick(about->lblAboutBoxVisit2(), Qt::LeftButton);
            about->findChild<QPushButton*>(u"btnOK"_qs)->click();
        });
        form->trayIcon()->mniAbout()->trigger();
    }
    // Two openings with three texts each: title, version line and build line.
    ASSERT_EQ(seen.size(), 6);
    EXPECT_EQ(seen[0], u"About Print Server"_qs);
    EXPECT_EQ(seen[1], u"Version 7.4.0.18"_qs);
    EXPECT_EQ(seen[2], AboutBox::buildText(
                           QFileInfo(QCoreApplication::applicationFilePath()).lastModified()));
    EXPECT_EQ(seen.mid(3), seen.mid(0, 3)); // a fresh dialog, the same texts
    // The website link was clicked in each dialog, so its address was handed to the desktop twice.
    EXPECT_EQ(opened,
              (QList<QUrl>{QUrl(AboutBox::websiteAddress()), QUrl(AboutBox::websiteAddress())}));
    EXPECT_TRUE(m_prompter.boxes.isEmpty());
}

TEST_F(SettingsWindowAloneTest, TheBuildTimeHasTheFileDateResolution)
{
    const QLocale locale;
    const QDate day(2026, 3, 14);
    // Expected results for the fixed day: 13:05:07 shows as 13:05:06 and 13:05:08.999 as 13:05:08,
    // so seconds are cut to an even value and milliseconds dropped. 00:00:01 becomes midnight, and
    // only the date is shown.
    const struct
    {
        QTime modified;
        QString expected;
    } cases[] = {
        {QTime(13, 5, 7), locale.toString(day, QLocale::ShortFormat) + u' ' +
                              locale.toString(QTime(13, 5, 6), QLocale::LongFormat)},
        {QTime(13, 5, 8, 999), locale.toString(day, QLocale::ShortFormat) + u' ' +
                                   locale.toString(QTime(13, 5, 8), QLocale::LongFormat)},
        {QTime(0, 0, 1), locale.toString(day, QLocale::ShortFormat)}, // midnight: no time
    };
    for (const auto& c : cases)
        EXPECT_EQ(AboutBox::buildText(QDateTime(day, c.modified)), u"Build: "_qs + c.expected)
            << c.modified.toString().toStdString();
}

TEST_F(SettingsWindowAloneTest, CheckForUpdatesWaitsForTheUpdateChecker)
{
    auto form = makeForm(StartMode::Tray);
    QPushButton* button = form->pages()->btnCheckForUpdates;
    // Before any actions are set the window cannot check, so the button is disabled.
    EXPECT_FALSE(button->isEnabled());
    enum class Checker
    {
        Fails,
        StartsNone,
        Starts
    };
    int checks = 0;
    Checker checker = Checker::Fails;
    ScriptedWindowActions actions;
    // Fails throws an AppError, StartsNone returns false (no check was started), and Starts
    // returns true (a check keeps running after the click).
    actions.updateCheck = [&] {
        ++checks;
        if (checker == Checker::Fails)
            throw AppError(u"Unable to read the version file"_qs);
        return checker == Checker::Starts;
    };
    form->setActions(&actions);
    ASSERT_TRUE(button->isEnabled());

    // An error is shown, and the button can be pressed again.
    button->click();
    EXPECT_EQ(checks, 1);
    ASSERT_EQ(m_prompter.boxes.size(), 1);
    EXPECT_EQ(m_prompter.boxes[0].text, u"Unable to read the version file"_qs);
    EXPECT_TRUE(button->isEnabled());

    // No check started (one is running already): nothing to wait for.
    checker = Checker::StartsNone;
    button->click();
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(button->isEnabled());

    // A check that goes on after the click keeps the button disabled until it ends.
    checker = Checker::Starts;
    button->click();
    EXPECT_EQ(checks, 3);
    EXPECT_FALSE(button->isEnabled());
    // The end of a running check is what enables the button again.
    form->updateCheckEnded();
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(SettingsWindowAloneTest, AnOutsideSaveIsReloadedCheckedAndShown)
{
    auto form = makeForm(StartMode::Tray);
    form->runStartSequence();
    const std::shared_ptr<int> reloads = watchOutsideSaves(*form);
    int linkChecks = 0;
    ScriptedWindowActions actions;
    actions.linkCheck = [&linkChecks](const std::function<void()>& done) {
        ++linkChecks;
        done();
    };
    form->setActions(&actions);
    SettingsPages* pages = form->pages();
    form->showSettingsWindow();

    // Another instance saves, one key at a time.
    const auto saveElsewhere = [](const QString& key, const QString& value) {
        IniFile(settingsFilePath()).writeString(u"settings"_qs, key, value);
    };
    // Two separate writes to the file, as another instance would make them; the test expects both
    // values in the first reload.
    saveElsewhere(u"pollInterval"_qs, u"45"_qs);
    saveElsewhere(u"printerGUID"_qs, encryptIdentifier(u"NEW123"_qs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return *reloads == 1; }, 10000));
    EXPECT_EQ(appSetting().printerGUID, u"NEW123"_qs);
    EXPECT_EQ(appSetting().pollInterval, 45);
    EXPECT_EQ(pages->edtPrinterGUID->text(), u"NEW123"_qs);
    EXPECT_EQ(pages->spnPollInterval->value(), 45);
    // A reload fills the controls and is not an edit, so Apply stays disabled.
    EXPECT_FALSE(pages->btnApplyChanges->isEnabled());

    // While the user edits, the edits stay on screen; the record follows the file, and so do
    // the controls the user has not touched.
    pages->chkIncludeReceipt->click();
    saveElsewhere(u"pollInterval"_qs, u"50"_qs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return *reloads == 2; }, 10000));
    EXPECT_EQ(appSetting().pollInterval, 50);
    EXPECT_EQ(pages->spnPollInterval->value(), 50);
    EXPECT_TRUE(pages->chkIncludeReceipt->isChecked());
    EXPECT_TRUE(pages->btnApplyChanges->isEnabled());

    // The window's own Apply needs no reload: one link check, its own.
    EXPECT_EQ(linkChecks, 0);
    pages->btnApplyChanges->click();
    EXPECT_EQ(linkChecks, 1);
    // Waits longer than any watcher delay so that a reload caused by the window's own write would
    // have arrived; the count staying at 2 shows the window's Apply caused none.
    QTest::qWait(SettingsFileWatcher::kLongestDelayMs + 4 * SettingsFileWatcher::kQuietMs);
    EXPECT_EQ(linkChecks, 1);
    EXPECT_EQ(*reloads, 2);
}

// edit changes one control as a user would; showsTheEdit tells whether that control still shows
// the change.
struct EditCase
{
    const char* control;
    std::function<void(SettingsPages&)> edit;
    std::function<bool(const SettingsPages&)> showsTheEdit;
};

// An outside save refills each control from the file unless the user changed that control
// since the last load; the window's other controls follow the file.
TEST_F(SettingsWindowAloneTest, AnOutsideSaveKeepsEachControlTheUserEdited)
{
    // The case labelled radInternetConnectionWebPost edits and checks radSystemMode, and
    // chkUpdateChecker counts as edited when it is unchecked, since it starts checked.
    const EditCase cases[] = {
        {"edtPrinterGUID", [](SettingsPages& p) { p.edtPrinterGUID->setText(u"USER12"_qs); },
         [](const SettingsPages& p) { return p.edtPrinterGUID->text() == u"USER12"_qs; }},
        {"spnPollInterval",
         [](SettingsPages& p) {
             p.spnPollInterval->setFocus();
             p.spnPollInterval->selectAll();
             QTest::keyClicks(p.spnPollInterval, u"30"_qs);
         },
         [](const SettingsPages& p) { return p.spnPollInterval->text() == u"30"_qs; }},
        {"chkIncludeReceipt", [](SettingsPages& p) { p.chkIncludeReceipt->click(); },
         [](const SettingsPages& p) { return p.chkIncludeReceipt->isChecked(); }},
        {"radPollAlwaysOff", [](SettingsPages& p) { p.radPollAlwaysOff->click(); },
         [](const SettingsPages& p) { return p.radPollAlwaysOff->isChecked(); }},
        {"dtPollFrom",
         [](SettingsPages& p) {
             p.radPollAlwaysOff->click();
             p.dtPollFrom->setTime(QTime(7, 15));
         },
         [](const SettingsPages& p) { return p.dtPollFrom->time() == QTime(7, 15); }},
        {"radInternetConnectionWebPost", [](SettingsPages& p) { p.radSystemMode->click(); },
         [](const SettingsPages& p) { return p.radSystemMode->isChecked(); }},
        {"chkUpdateChecker", [](SettingsPages& p) { p.chkUpdateChecker->click(); },
         [](const SettingsPages& p) { return !p.chkUpdateChecker->isChecked(); }},
    };
    for (const EditCase& c : cases) {
        for (const bool declined : {false, true}) {
            SCOPED_TRACE(std::string(c.control) + (declined ? " after a declined question" : ""));
            // Each round starts from fresh defaults, which the ASSERTs below check before the
            // edit.
            resetDataFolder();
            auto form = makeForm(StartMode::Tray);
            form->runStartSequence();
            const std::shared_ptr<int> reloads = watchOutsideSaves(*form);
            SettingsPages* pages = form->pages();
            form->showSettingsWindow();
            ASSERT_TRUE(pages->radPollAlwaysOn->isChecked());
            ASSERT_TRUE(pages->radApplicationMode->isChecked());
            ASSERT_TRUE(pages->chkUpdateChecker->isChecked());
            ASSERT_TRUE(pages->chkIncludeAddress->isChecked());

            c.edit(*pages);
            ASSERT_TRUE(c.showsTheEdit(*pages));
            if (declined) {
                // Closing asks to apply; No hides the window with the edit kept, and showing it
                // again disables Apply Changes.
                m_prompter.answers = {false};
                pages->btnClose->click();
                form->showSettingsWindow();
                ASSERT_FALSE(pages->btnApplyChanges->isEnabled());
            }

            // Another instance saves another setting.
            IniFile(settingsFilePath()).writeString(u"settings"_qs, u"includeAddress"_qs, u"0"_qs);
            ASSERT_TRUE(QTest::qWaitFor([&] { return *reloads == 1; }, 10000));
            EXPECT_FALSE(appSetting().includeAddress);
            EXPECT_FALSE(pages->chkIncludeAddress->isChecked()); // not edited: refreshed
            EXPECT_TRUE(c.showsTheEdit(*pages));                 // edited: the user's value
            // The kept edit still differs from the file, so Apply stays enabled, even after the
            // declined question had disabled it.
            EXPECT_TRUE(pages->btnApplyChanges->isEnabled());
        }
    }
}

} // namespace

// A notice of a job that failed at the printer leads to the history: the tray tip says where
// to look until the page was opened, and a click on the notice opens it. Other notices do not.
TEST_F(SettingsWindowAloneTest, ANoticeOfAFailedJobPointsToThePrintHistory)
{
    auto made = makeForm(StartMode::Tray);
    SettingsWindow& form = *made;
    form.runStartSequence();
    ASSERT_NE(form.trayIcon(), nullptr);
    // The tray tooltip carries this hint only while a failed-job notice is waiting to be followed.
    const QString hint = u"A job did not print: see Print History in the settings window"_qs;
    const struct
    {
        QString notice;
        bool leads;
    } cases[] = {
        {u"the print system cannot say what became of the jobs sent to it (x)"_qs, false},
        {u"job 12 did not print (CUPS job 3 on capture was aborted); it prints again once the "
         u"printer is ready (attempt 2 of 3)"_qs +
             PrintJournal::historyHint(),
         true},
    };
    // Before each notice the window is hidden and on another page, so a click that opens Print
    // History is visible in both checks.
    for (const auto& c : cases) {
        form.hide();
        form.pages()->selectPage(SettingsPages::ConnectionSettings);
        // Only notifyFailedJob adds the hint and makes a click on the notice lead to the history;
        // a plain warning via notify does neither.
        if (c.leads)
            form.notifyFailedJob(u"Print Server"_qs, c.notice);
        else
            form.notify(u"Print Server"_qs, c.notice, MessageIcon::Warning);
        EXPECT_EQ(form.trayIcon()->toolTip().contains(hint), c.leads) << c.notice.toStdString();
        emit form.trayIcon()->messageClicked();
        EXPECT_EQ(form.isVisible(), c.leads);
        EXPECT_EQ(form.pages()->currentPage() == SettingsPages::PrintHistory, c.leads);
    }
    // Opening Print History through the notice removed the hint from the tooltip.
    EXPECT_FALSE(form.trayIcon()->toolTip().contains(hint)); // the page was opened
}
