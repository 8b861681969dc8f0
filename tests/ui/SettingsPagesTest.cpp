// The settings pages as a user meets them: names that assistive technology reads, the printer
// ID's key filter, the dependent states, the spinners' bounds, the printer list and a window
// that nothing is cut off in at larger fonts. The window runs without the service here.

#include "ui/SettingsPages.h"

#include "CupsSandbox.h"
#include "RecordingPrompter.h"
#include "TestApplication.h"
#include "TestDataFolder.h"
#include "app/Cipher.h"
#include "app/LinkState.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "ui/PrinterIdEdit.h"
#include "ui/SettingsWindow.h"
#include "ui/WholeNumberSpinner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Filled in by runTestsWithCups in main; stays null or stopped when no private CUPS could be
// started, and the printer-list test then skips.
CupsSandbox* g_cups = nullptr;
// The queues created in the private CUPS; the printer list is expected to show them in reverse,
// followed by the PDF entry.
const QStringList kQueues = {QStringLiteral("alpha"), QStringLiteral("beta"),
                             QStringLiteral("gamma")};

class SettingsPagesTest : public ::testing::Test
{
protected:
    // Each test starts from a fresh data folder holding only a [settings] block whose service
    // entries point at the loopback host, so no reply ever arrives.
    void SetUp() override
    {
        resetDataFolder();
        // Nothing to reach: the pages work without the service.
        forceDirectory(settingsFolder());
        QFile file(settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The block ends with a line break and [settings] is the last section, so tests can append
        // more settings keys to it in Append mode.
        file.write("[settings]\r\nurlAPI=127.0.0.1:9\r\nurlCDN=127.0.0.1:9\r\n");
    }

    // The prompter is set before the start sequence so any box it raises is recorded rather than
    // shown. Making the window active lets key clicks, Tab and Alt shortcuts reach it.
    void start(StartMode mode = StartMode::Show)
    {
        // The second argument is the tray availability; false here.
        form = std::make_unique<SettingsWindow>(mode, false);
        form->setPrompter(&prompter);
        form->installOwnSteps();
        form->runStartSequence();
        form->showSettingsWindow();
        QApplication::setActiveWindow(form.get());
        pages = form->pages();
    }

    // A missing child is recorded as a failure but still returned as null, so callers that go on
    // to use it must ASSERT first.
    template <typename T>
    T* child(const QString& name) const
    {
        T* widget = form->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    // The label whose buddy the control is, if any.
    QLabel* labelOf(const QWidget* control) const
    {
        for (QLabel* label : form->findChildren<QLabel*>()) {
            if (label->buddy() == control)
                return label;
        }
        return nullptr;
    }

    void TearDown() override { form.reset(); }

    RecordingPrompter prompter;
    std::unique_ptr<SettingsWindow> form;
    SettingsPages* pages = nullptr;
};

// --- Names -----------------------------------------------------------------------------------

struct NameCase
{
    const char* object;
    const char* name;
    // Null means the control must have no buddy label at all.
    const char* label; // an edit, list, spinner or value: the label whose buddy it is
};

class ControlNames : public SettingsPagesTest, public ::testing::WithParamInterface<NameCase>
{
};

// Checks both the accessible name and the visible caption of the buddy label. The '&' markers are
// stripped before comparing, so a caption such as "&Close" compares as "Close".
TEST_P(ControlNames, CarryTheirCaptions)
{
    start();
    const NameCase& c = GetParam();
    auto* control = child<QWidget>(QLatin1String(c.object));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->accessibleName(), QString::fromUtf8(c.name));
    const QLabel* label = labelOf(control);
    if (c.label) {
        ASSERT_NE(label, nullptr) << c.object;
        EXPECT_EQ(label->text().remove(u'&'), QString::fromUtf8(c.label));
    } else {
        EXPECT_EQ(label, nullptr) << c.object;
    }
}

// The object name doubles as the test name, so each must be a valid gtest parameter name: letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Pages, ControlNames,
    ::testing::Values(
        NameCase{"btnConnectionSettings", "Connection Settings", nullptr},
        NameCase{"btnPrinterSettings", "Printer Settings", nullptr},
        NameCase{"btnGeneralPreferences", "General Preferences", nullptr},
        NameCase{"btnUpdateChecker", "Update Checker", nullptr},
        NameCase{"btnTroubleshooting", "Troubleshooting", nullptr},
        NameCase{"lblPrintServerGUIDA", "Print Server ID", "Print Server ID"},
        NameCase{"lblPrintServerStatusA", "Print Server Status", "Print Server Status"},
        NameCase{"edtPrinterGUID", "Printer ID", "Printer ID"},
        NameCase{"lblPrinterDescA", "Printer Description", "Printer Description"},
        NameCase{"cmbTicketPrinter", "Ticket Printer", "Ticket Printer"},
        NameCase{"jhcmbTicketTemplate", "Ticket Template", "Ticket Template"},
        NameCase{"btnPreviewTestTicket", "Preview", nullptr},
        NameCase{"btnPrintTestTicket", "Print Test Ticket", nullptr},
        NameCase{"radPollAlwaysOn", "Poll print queue at all times", nullptr},
        NameCase{"radPollAlwaysOff", "Poll print queue during the following times", nullptr},
        NameCase{"dtPollFrom", "Between (start time)", "Between"},
        NameCase{"dtPollTo", "and (end time)", "and"},
        NameCase{"spnPollInterval", "Poll print queue for tickets every (seconds)",
                 "Poll print queue for tickets every"},
        NameCase{"chkIncludeAddress", "Print customer's name and address on the lead ticket",
                 nullptr},
        NameCase{"chkIncludeReceipt", "Print customer's receipt on the lead ticket", nullptr},
        NameCase{"chkUpdateChecker", "Automatically check for Print Server software updates",
                 nullptr},
        NameCase{"radEveryTime", "every time Print Server is started", nullptr},
        NameCase{"radEveryNoDays", "every", nullptr}, NameCase{"spnNoDays", "every (days)", "days"},
        NameCase{"btnCheckForUpdates", "Check for Updates", nullptr},
        NameCase{"radInternetConnectionWebPost", "System mode", "Internet connection"},
        NameCase{"radInternetConnectionIndy", "Application mode (default)", nullptr},
        NameCase{"btnShowTroubleshootingLog", "show troubleshooting log", nullptr},
        NameCase{"btnDebugLogShowDataDirectory", "show data directory", nullptr},
        NameCase{"btnApplyChanges", "Apply Changes", nullptr},
        NameCase{"btnClose", "Close", nullptr}, NameCase{"btnQuit", "Quit Print Server", nullptr}),
    [](const auto& info) { return std::string(info.param.object); });

// Headings are found by the index-suffixed names lblHeading0 to lblHeading(PageCount-1), and each
// must match pageCaption for its index and be bold.
TEST_F(SettingsPagesTest, EveryPageStartsWithItsCaption)
{
    start();
    for (int i = 0; i < SettingsPages::PageCount; ++i) {
        auto* heading = child<QLabel>(QStringLiteral("lblHeading%1").arg(i));
        EXPECT_EQ(heading->text(), SettingsPages::pageCaption(i));
        EXPECT_TRUE(heading->font().bold());
    }
    EXPECT_EQ(child<QLabel>(u"lblAccountDetailsInfo"_qs)->text(),
              u"Provide a printer ID below to link the connected thermal printer to your "
              "Quillbay account."_qs);
}

// An Alt key reaches one control only: on every page, the navigation, the footer and the
// page's own controls carry different mnemonics.
TEST_F(SettingsPagesTest, NoTwoControlsOnAPageShareAnAltKey)
{
    start();
    form->showSettingsWindow();
    // Returns the lower-cased character after the first single '&', or a null QChar. For "A&&B&c"
    // it skips the "&&" pair at index 1, then returns 'c' from index 4. A trailing lone '&' is
    // ignored, because the loop stops one character early.
    const auto mnemonic = [](const QString& text) -> QChar {
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != u'&')
                continue;
            if (text[i + 1] != u'&')
                return text[i + 1].toLower();
            ++i; // "&&" is a plain ampersand
        }
        return {};
    };
    // findChildren returns the widgets of all pages, so isVisible is what limits each round to the
    // selected page plus the navigation and footer.
    for (int page = 0; page < SettingsPages::PageCount; ++page) {
        pages->selectPage(page);
        QHash<QChar, QString> owners;
        QStringList clashes;
        // A clash names the earlier owner and the newcomer. The newcomer then becomes the owner,
        // so a third clash on the same key is reported against the second.
        const auto take = [&](const QString& name, const QString& text) {
            const QChar key = mnemonic(text);
            if (key.isNull())
                return;
            if (owners.contains(key))
                clashes << owners.value(key) + u" / "_qs + name;
            owners.insert(key, name);
        };
        for (const QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
            if (button->isVisible())
                take(button->objectName(), button->text());
        }
        // Only labels with a buddy count, since only they pass their Alt key on to a control.
        for (const QLabel* label : form->findChildren<QLabel*>()) {
            if (label->isVisible() && label->buddy())
                take(label->objectName(), label->text());
        }
        EXPECT_TRUE(clashes.isEmpty()) << SettingsPages::pageCaption(page).toStdString() << ": "
                                       << clashes.join(u", "_qs).toStdString();
    }
}

// --- The printer ID's key filter ---------------------------------------------------------------

struct Key
{
    // Held as int so the cases can list plain key codes; it is cast to Qt::Key when sent.
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

struct KeyCase
{
    const char* name;
    const char* before;
    std::vector<Key> keys;
    const char* after;
};

class PrinterIdKeys : public SettingsPagesTest, public ::testing::WithParamInterface<KeyCase>
{
};

// end(false) puts the cursor after the preset text without selecting it, so the keys in each case
// act from the end.
TEST_P(PrinterIdKeys, PassOrAreSwallowed)
{
    start();
    const KeyCase& c = GetParam();
    PrinterIdEdit* edit = pages->edtPrinterGUID;
    edit->setText(QString::fromUtf8(c.before));
    edit->setFocus();
    edit->end(false);
    for (const Key& key : c.keys)
        QTest::keyClick(edit, static_cast<Qt::Key>(key.key), key.modifiers);
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.after));
}

// Traced cases: "ABCDEFGH1" already has nine characters, so Z is refused. "AB12" loses '2' to
// Backspace, then Home and Delete remove 'A', leaving "B1". "AB" with Left inserts C before B, and
// Home then puts D first, giving "DACB". Keypad minus and slash pass, while the same characters
// from the main block are swallowed.
INSTANTIATE_TEST_SUITE_P(
    Keys, PrinterIdKeys,
    ::testing::Values(
        KeyCase{"LowerCaseLettersShowInUpperCase", "", {{Qt::Key_B}, {Qt::Key_X}}, "BX"},
        KeyCase{"DigitsOfTheMainBlock", "", {{Qt::Key_0}, {Qt::Key_7}}, "07"},
        KeyCase{"KeypadDigits", "", {{Qt::Key_5, Qt::KeypadModifier}}, "5"},
        KeyCase{"KeypadZeroIsSwallowed", "", {{Qt::Key_0, Qt::KeypadModifier}}, ""},
        KeyCase{"KeypadOperators",
                "",
                {{Qt::Key_Minus, Qt::KeypadModifier}, {Qt::Key_Slash, Qt::KeypadModifier}},
                "-/"},
        KeyCase{"MainBlockPunctuationIsSwallowed",
                "",
                {{Qt::Key_Minus}, {Qt::Key_Slash}, {Qt::Key_Space}, {Qt::Key_Exclam}},
                ""},
        KeyCase{"ATenthCharacterIsRefused", "ABCDEFGH1", {{Qt::Key_Z}}, "ABCDEFGH1"},
        KeyCase{"BackspaceAndDelete",
                "AB12",
                {{Qt::Key_Backspace}, {Qt::Key_Home}, {Qt::Key_Delete}},
                "B1"},
        KeyCase{"LeftAndHomeMoveTheCursor",
                "AB",
                {{Qt::Key_Left}, {Qt::Key_C}, {Qt::Key_Home}, {Qt::Key_D}},
                "DACB"},
        KeyCase{"UpAndDownAreSwallowed", "AB", {{Qt::Key_Up}, {Qt::Key_Down}, {Qt::Key_C}}, "ABC"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ten pasted characters are raised and cut to nine, dropping the final 'q'. Unlike typed
// main-block punctuation, the pasted '-' and '/' are kept. A paste counts as an edit, so Apply
// becomes enabled.
TEST_F(SettingsPagesTest, PastedTextIsRaisedAndCutAtNineCharacters)
{
    start();
    QApplication::clipboard()->setText(u"ab-c/1xyzq"_qs);
    PrinterIdEdit* edit = pages->edtPrinterGUID;
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), u"AB-C/1XYZ"_qs);
    EXPECT_TRUE(pages->btnApplyChanges->isEnabled());
}

TEST_F(SettingsPagesTest, TheFieldIsReachedByItsAccessKeyNotByTab)
{
    start();
    // Tab walks every control of the page and the footer without stopping at the field.
    pages->lblPrintServerGUIDA->setFocus();
    // Ten Tab presses starting from the server-ID label; none may land on the printer ID field.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), pages->edtPrinterGUID);
    }
    QTest::keyClick(form.get(), Qt::Key_I, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), pages->edtPrinterGUID);
}

TEST_F(SettingsPagesTest, AStoredIdLongerThanATypedOneIsKeptWhole)
{
    QFile file(settingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    // The stored ID is sixteen characters, well past the nine a user can type. It is stored
    // encrypted, as the program reads it.
    file.write("printerGUID=" + encryptIdentifier(u"RVP-BOXOFFICE-01"_qs).toUtf8() + "\r\n");
    file.close();
    // A stored ID longer than nine characters (written by hand or by an older version) must
    // survive an Apply of some other setting.
    start();
    EXPECT_EQ(pages->edtPrinterGUID->text(), u"RVP-BOXOFFICE-01"_qs);
    // Toggling an unrelated setting enables Apply, so the window writes back all its fields, the
    // long ID included. Reloading from the file proves the ID was not cut.
    pages->chkIncludeReceipt->click();
    pages->btnApplyChanges->click();
    loadSettings();
    EXPECT_EQ(appSetting().printerGUID, u"RVP-BOXOFFICE-01"_qs);
}

// --- Dependent states ------------------------------------------------------------------------

struct StateCase
{
    const char* name;
    bool pollAlways;
    bool updateOn;
    bool updateEvery;
};

class DependentStates : public SettingsPagesTest, public ::testing::WithParamInterface<StateCase>
{
protected:
    // The update-frequency widgets are tested with isHidden rather than isVisible, because they
    // sit on a page that may not be the one shown. The days spinner is enabled only when updates
    // do not run at every start.
    void expectStates(bool pollAlways, bool updateOn, bool updateEvery)
    {
        EXPECT_EQ(pages->radPollAlwaysOn->isChecked(), pollAlways);
        EXPECT_EQ(pages->dtPollFrom->isEnabled(), !pollAlways);
        EXPECT_EQ(pages->dtPollTo->isEnabled(), !pollAlways);
        for (QWidget* w :
             std::initializer_list<QWidget*>{pages->radEveryTime, pages->radEveryNoDays,
                                             pages->spnNoDays, pages->lblEveryNoDays})
            EXPECT_EQ(!w->isHidden(), updateOn) << w->objectName().toStdString();
        EXPECT_EQ(pages->spnNoDays->isEnabled(), !updateEvery);
    }
};

TEST_P(DependentStates, FollowTheFilledSettingsAndEachClick)
{
    const StateCase& c = GetParam();
    QFile file(settingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    // pollAlways goes into [settings]; the two update keys go into a new [update] section appended
    // after it.
    file.write(QStringLiteral("pollAlways=%1\r\n[update]\r\nupdateOn=%2\r\nupdateEvery=%3\r\n")
                   .arg(int(c.pollAlways))
                   .arg(int(c.updateOn))
                   .arg(int(c.updateEvery))
                   .toUtf8());
    file.close();
    start();
    expectStates(c.pollAlways, c.updateOn, c.updateEvery);
    // Loading the stored values is not an edit, so Apply starts disabled.
    EXPECT_FALSE(pages->btnApplyChanges->isEnabled());

    pages->selectPage(SettingsPages::GeneralPreferences);
    (c.pollAlways ? pages->radPollAlwaysOff : pages->radPollAlwaysOn)->click();
    expectStates(!c.pollAlways, c.updateOn, c.updateEvery);
    EXPECT_TRUE(pages->btnApplyChanges->isEnabled());

    pages->selectPage(SettingsPages::UpdateChecker);
    pages->chkUpdateChecker->click();
    expectStates(!c.pollAlways, !c.updateOn, c.updateEvery);
    // Only when the checker was off at first is it now on, so the frequency radios can be clicked;
    // the other radio flips the days spinner's enabled state.
    if (!c.updateOn) {
        (c.updateEvery ? pages->radEveryNoDays : pages->radEveryTime)->click();
        expectStates(!c.pollAlways, true, !c.updateEvery);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, DependentStates,
                         ::testing::Values(StateCase{"AlwaysUpdatesEveryStart", true, true, true},
                                           StateCase{"WindowUpdatesEveryNDays", false, true, false},
                                           StateCase{"AlwaysNoUpdates", true, false, false},
                                           StateCase{"WindowNoUpdatesEveryStart", false, false,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Spinners --------------------------------------------------------------------------------

struct SpinCase
{
    const char* name;
    const char* spinner;
    const char* typed;
    const char* shown;
};

class SpinnerBounds : public SettingsPagesTest, public ::testing::WithParamInterface<SpinCase>
{
};

TEST_P(SpinnerBounds, ApplyWhenTheSpinnerIsLeft)
{
    start();
    const SpinCase& c = GetParam();
    auto* spinner = child<WholeNumberSpinner>(QLatin1String(c.spinner));
    // Only the days spinner lives on the update page; the poll interval is on the general page.
    pages->selectPage(spinner == pages->spnNoDays ? SettingsPages::UpdateChecker
                                                  : SettingsPages::GeneralPreferences);
    // Makes sure the days spinner is enabled (it is disabled while "every time" is chosen); for
    // the interval case it changes nothing the test reads.
    pages->radEveryNoDays->click();
    spinner->setFocus();
    // Select all and Backspace empty the field, so only the typed text remains.
    spinner->selectAll();
    QTest::keyClick(spinner, Qt::Key_Backspace);
    QTest::keyClicks(spinner, QString::fromUtf8(c.typed));
    // Moving focus to Close makes the spinner fix its text: "" or "3" becomes the minimum 5 for
    // the interval, "1x5" keeps its digits as 15, "0" days becomes 1, and empty days stays empty.
    pages->btnClose->setFocus(); // leaves the spinner
    EXPECT_EQ(spinner->text(), QString::fromUtf8(c.shown));
}

INSTANTIATE_TEST_SUITE_P(
    Typed, SpinnerBounds,
    ::testing::Values(SpinCase{"PollIntervalEmpty", "spnPollInterval", "", "5"},
                      SpinCase{"PollIntervalBelowFive", "spnPollInterval", "3", "5"},
                      SpinCase{"PollIntervalAboveFive", "spnPollInterval", "12", "12"},
                      SpinCase{"PollIntervalLetters", "spnPollInterval", "1x5", "15"},
                      SpinCase{"DaysEmptyStaysEmpty", "spnNoDays", "", ""},
                      SpinCase{"DaysZero", "spnNoDays", "0", "1"},
                      SpinCase{"DaysThirty", "spnNoDays", "30", "30"}),
    [](const auto& info) { return std::string(info.param.name); });

// stored is the value expected in the settings record after Enter, and after it is read back from
// the file.
struct EnterCase
{
    const char* name;
    const char* spinner;
    const char* typed;
    int stored;
};

class SpinnerBoundsOnEnter : public SettingsPagesTest,
                             public ::testing::WithParamInterface<EnterCase>
{
};

// Enter applies the page while the cursor is still in the spinner: the bound holds all the same.
TEST_P(SpinnerBoundsOnEnter, ApplyWhenEnterIsPressedInTheSpinner)
{
    start();
    const EnterCase& c = GetParam();
    auto* spinner = child<WholeNumberSpinner>(QLatin1String(c.spinner));
    pages->selectPage(spinner == pages->spnNoDays ? SettingsPages::UpdateChecker
                                                  : SettingsPages::GeneralPreferences);
    // Turning the checker on shows the frequency widgets, so the days spinner can be reached and
    // typed into.
    pages->chkUpdateChecker->setChecked(true);
    pages->radEveryNoDays->click();
    spinner->setFocus();
    spinner->selectAll();
    QTest::keyClick(spinner, Qt::Key_Backspace);
    QTest::keyClicks(spinner, QString::fromUtf8(c.typed));
    ASSERT_TRUE(spinner->hasFocus());
    ASSERT_TRUE(pages->btnApplyChanges->isEnabled());
    // Return arrives while the spinner still holds raw text, so the clamp must happen in the apply
    // step itself, not on focus loss.
    QTest::keyClick(spinner, Qt::Key_Return);

    ASSERT_FALSE(pages->btnApplyChanges->isEnabled()) << "Enter did not apply";
    // s refers to the record itself, not a copy, so after loadSettings the same reference shows
    // what was read back from the file.
    const ProgramSettings& s = appSetting();
    EXPECT_EQ(spinner == pages->spnNoDays ? s.updateEveryNo : s.pollInterval, c.stored);
    // What was stored is what the program reads back at its next start.
    loadSettings();
    EXPECT_EQ(spinner == pages->spnNoDays ? s.updateEveryNo : s.pollInterval, c.stored);
    // The field shows what was stored.
    EXPECT_EQ(spinner->value(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Typed, SpinnerBoundsOnEnter,
                         ::testing::Values(EnterCase{"PollIntervalTwo", "spnPollInterval", "2", 5},
                                           EnterCase{"PollIntervalEmpty", "spnPollInterval", "", 5},
                                           EnterCase{"PollIntervalZero", "spnPollInterval", "0", 5},
                                           EnterCase{"PollIntervalFour", "spnPollInterval", "4", 5},
                                           EnterCase{"PollIntervalFive", "spnPollInterval", "5", 5},
                                           EnterCase{"PollIntervalThirty", "spnPollInterval", "30",
                                                     30},
                                           EnterCase{"DaysZero", "spnNoDays", "0", 1},
                                           EnterCase{"DaysSeven", "spnNoDays", "7", 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsPagesTest, SpinnersStepWithinTheirBound)
{
    start();
    WholeNumberSpinner* interval = pages->spnPollInterval;
    // From 6, a step of -5 would give 1; the minimum of 5 clamps it. A step of +3 then gives 8.
    // Stepping is an edit, so Apply becomes enabled.
    interval->setValue(6);
    interval->stepBy(-5);
    EXPECT_EQ(interval->value(), 5);
    interval->stepBy(3);
    EXPECT_EQ(interval->value(), 8);
    EXPECT_TRUE(pages->btnApplyChanges->isEnabled());
}

// --- Printer list ------------------------------------------------------------------------------

TEST_F(SettingsPagesTest, PrintersAreListedInReverseWithNothingSelected)
{
    // Needs the private CUPS that main started; without it the list would depend on the machine's
    // own printers.
    if (!g_cups || !g_cups->isRunning())
        GTEST_SKIP() << "no private CUPS";
    start();
    QComboBox* printers = pages->cmbTicketPrinter;
    QStringList listed;
    for (int i = 0; i < printers->count(); ++i)
        listed.append(printers->itemText(i));
    EXPECT_EQ(listed, (QStringList{u"gamma"_qs, u"beta"_qs, u"alpha"_qs, u"PDF file"_qs}));
    // Index -1 means no printer is chosen yet, even with printers listed.
    EXPECT_EQ(printers->currentIndex(), -1);
    // Filling the template list and choosing index 0 is not an edit, so Apply stays disabled. The
    // test ticket still needs a printer, so its button stays disabled too.
    form->setTemplateList({u"Standard"_qs}, {u"standard.fr3"_qs}, 0);
    EXPECT_FALSE(pages->btnPrintTestTicket->isEnabled());
    EXPECT_FALSE(pages->btnApplyChanges->isEnabled());

    // Choosing a printer is an edit, and with a template chosen the test ticket can print.
    printers->setCurrentIndex(1);
    EXPECT_TRUE(pages->btnPrintTestTicket->isEnabled());
    EXPECT_TRUE(pages->btnApplyChanges->isEnabled());
}

// --- Size --------------------------------------------------------------------------------------

class LargerFonts : public SettingsPagesTest, public ::testing::WithParamInterface<double>
{
};

TEST_P(LargerFonts, CutNothingOff)
{
    start();
    // Long status and description texts fill every label that can grow, before the font is scaled.
    appLinkState().printerDesc = u"Box office counter 1"_qs;
    form->showStatus(u"Linked to Riverside Playhouse account"_qs, PrinterLink::Linked, true,
                     u"Box office counter 1"_qs);
    form->showPrinterState(u"The printer \"alpha\" is stopped: Paused"_qs);
    QFont font = form->font();
    // Scales the current point size by 1.0, 1.5 or 2.0 and lets the layout settle before
    // measuring.
    font.setPointSizeF(font.pointSizeF() * GetParam());
    form->setFont(font);
    QApplication::processEvents();

    const QRect window = form->rect();
    for (int page = 0; page < SettingsPages::PageCount; ++page) {
        pages->selectPage(page);
        QApplication::processEvents();
        const QWidget* shown = pages->nbkPreferences->currentWidget();
        for (const QWidget* w : shown->findChildren<QWidget*>()) {
            // Only the direct, visible children of the shown page are measured; nested widgets are
            // covered by their parent's size.
            if (!w->isVisible() || qobject_cast<const QWidget*>(w->parent()) != shown)
                continue;
            const QString name = w->objectName() + u" on page "_qs + QString::number(page);
            const QRect inWindow(w->mapTo(form.get(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(window.contains(inWindow)) << name.toStdString();
            const QSize needed = w->minimumSizeHint();
            EXPECT_GE(w->width(), needed.width()) << name.toStdString();
            // A word-wrapping widget needs the height it asks for at its actual width; any other
            // widget needs its minimum hint height.
            const int height =
                w->hasHeightForWidth() ? w->heightForWidth(w->width()) : needed.height();
            EXPECT_GE(w->height(), height) << name.toStdString();
        }
    }
    // The footer buttons sit outside the pages, so they are checked once, after the page loop.
    for (QWidget* w :
         {static_cast<QWidget*>(pages->btnApplyChanges), static_cast<QWidget*>(pages->btnClose)}) {
        EXPECT_GE(w->width(), w->minimumSizeHint().width());
        EXPECT_TRUE(window.contains(QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size())));
    }
}

// Test names are the scale in percent: Scale100, Scale150 and Scale200.
INSTANTIATE_TEST_SUITE_P(Scales, LargerFonts, ::testing::Values(1.0, 1.5, 2.0),
                         [](const auto& info) {
                             return "Scale" + std::to_string(int(info.param * 100));
                         });

} // namespace

int main(int argc, char** argv)
{
    // Creates the private CUPS with kQueues, stores its pointer in g_cups, and runs the tests
    // under a widgets application.
    return runTestsWithCups(argc, argv, TestApplication::Widgets, kQueues, &g_cups);
}
