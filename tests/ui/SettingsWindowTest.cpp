// The settings window as a new user drives it, against the local service stand-in over TLS:
// linking a printer by typing its ID, the printer and template pickers, the test ticket and its
// preview, Apply Changes and its checks, the page switch, and a configuration instance's Apply
// reaching the running tray instance through the settings file.

#include "ui/SettingsWindow.h"
#include "CoreTick.h"
#include "PrintedDocument.h"
#include "RecordingPrompter.h"
#include "SandboxProcess.h"
#include "TestDataFolder.h"
#include "app/Cipher.h"
#include "app/IniFile.h"
#include "app/JsonValue.h"
#include "app/LinkState.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "core/PrintCore.h"
#include "tickets/PrintJournal.h"
#include "tickets/PrinterList.h"
#include "ui/BusyIndicator.h"
#include "ui/DesktopFront.h"
#include "ui/PrinterIdEdit.h"
#include "ui/SettingsPages.h"
#include "ui/TicketPreviewDialog.h"
#include "ui/WholeNumberSpinner.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

const QString kPrinterId = QStringLiteral("BOXOFF123");
const QString kLinked = QStringLiteral("Linked to Harbour Arts Centre account");
const QString kProgram = QStringLiteral(PRINTSERVER_BINARY_DIR "/src/printServer");

// A click where a user clicks: on a check box's or radio button's box, a button's middle.
void click(QWidget* widget)
{
    const bool boxed = qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget);
    const QPoint at =
        boxed ? QPoint(widget->height() / 2, widget->height() / 2) : widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}

QString stored(const QString& section, const QString& key)
{
    return IniFile(settingsFilePath()).readString(section, key);
}

class SettingsWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_sandbox = new SandboxProcess(u"ui/scenario.json"_qs); }
    static void TearDownTestSuite()
    {
        delete s_sandbox;
        s_sandbox = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(sandbox().running());
        sandbox().control(R"({"reset":true})");
        const QStringList queued = queuedJobs();
        if (!queued.isEmpty())
            sandbox().clearJobs(queued);
        sandbox().clearRequests();
        resetDataFolder();
        writeSettings(QString());
    }

    void TearDown() override { form.reset(); }

    static SandboxProcess& sandbox() { return *s_sandbox; }

    // A data folder that points at the local service; linked when a printer ID is given.
    void writeSettings(const QString& printerId, const QString& extra = {})
    {
        createDataFolders();
        QFile file(settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QString text = QStringLiteral("[settings]\r\nurlAPI=%1\r\nurlCDN=%1\r\ncaFile=%2\r\n")
                           .arg(sandbox().host(), sandbox().caFile());
        if (!printerId.isEmpty())
            text += u"printerGUID="_qs + encryptIdentifier(printerId) + u"\r\n"_qs;
        file.write((text + extra).toUtf8());
    }

    // The window as the program creates it, started and shown.
    void start(StartMode mode = StartMode::Show)
    {
        form = std::make_unique<SettingsWindow>(mode, false);
        core = &attachCore(*form);
        form->setPrompter(&prompter);
        form->setOpenUrl([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        form->runStartSequence();
        form->showSettingsWindow();
        QApplication::setActiveWindow(form.get());
        pages = form->pages();
        // The link check and the template list of the start.
        waitForService(*core);
    }

    void openPage(int page)
    {
        click(pages->bgPreferences->button(page));
        ASSERT_EQ(pages->currentPage(), page);
        waitForService(*core);
    }

    // Clicks a button whose action goes on as the service answers, and waits for its end.
    void clickAndWait(QAbstractButton* button)
    {
        click(button);
        waitForService(*core);
    }

    void choosePrinter(const QString& name)
    {
        const int index = pages->cmbTicketPrinter->findText(name);
        ASSERT_GE(index, 0) << name.toStdString();
        pages->cmbTicketPrinter->setCurrentIndex(index);
    }

    void chooseTemplate(const QString& file)
    {
        const int index = static_cast<int>(pages->templateFiles().indexOf(file));
        ASSERT_GE(index, 0) << file.toStdString();
        pages->jhcmbTicketTemplate->setCurrentIndex(index);
    }

    // Types into a time picker as a user does: the hours, then the minutes.
    static void typeTime(QTimeEdit* picker, const QString& hhmm)
    {
        picker->setFocus();
        picker->setSelectedSection(QDateTimeEdit::HourSection);
        QTest::keyClicks(picker, hhmm.left(2));
        picker->setSelectedSection(QDateTimeEdit::MinuteSection);
        QTest::keyClicks(picker, hhmm.mid(3, 2));
    }

    void queueJobs(const QList<QByteArray>& jobs) { sandbox().queueJobs(kPrinterId, jobs); }

    QStringList queuedJobs()
    {
        QStringList ids;
        const JsonValue state = sandbox().state();
        if (const JsonValue* printers = state.member(u"printers"_qs)) {
            for (const JsonValue& printer : printers->items()) {
                if (const JsonValue* queued = printer.member(u"queued"_qs)) {
                    for (const JsonValue& id : queued->items())
                        ids.append(id.text());
                }
            }
        }
        return ids;
    }

    // The decrypted field of each request to one operation, in order.
    QStringList requestsTo(const QString& path, const QString& field = u"printerGUID"_qs)
    {
        return sandbox().decryptedRequestsTo(path, field);
    }

    static SandboxProcess* s_sandbox;
    RecordingPrompter prompter;
    QList<QUrl> opened;
    std::unique_ptr<SettingsWindow> form;
    PrintCore* core = nullptr; // owned by the window
    SettingsPages* pages = nullptr;
};

SandboxProcess* SettingsWindowTest::s_sandbox = nullptr;

TEST_F(SettingsWindowTest, ANewUserLinksThePrinterChoosesAndPrintsWithoutEditingAFile)
{
    // Bookings are waiting at the service before the computer is set up.
    queueJobs({SandboxProcess::booking(u"71"_qs, u"H71AAA/1"_qs),
               SandboxProcess::booking(u"72"_qs, u"H72AAA/1"_qs)});
    start();
    EXPECT_EQ(pages->lblPrintServerGUIDA->text(), computePrintServerGUID());
    EXPECT_EQ(pages->lblPrintServerStatusA->text(), u"Not linked to your Quillbay account"_qs);

    // The printer ID, typed as it comes, and Enter.
    click(pages->edtPrinterGUID);
    QTest::keyClicks(pages->edtPrinterGUID, kPrinterId.toLower());
    EXPECT_EQ(pages->edtPrinterGUID->text(), kPrinterId);
    ASSERT_TRUE(pages->btnApplyChanges->isEnabled());
    QTest::keyClick(pages->edtPrinterGUID, Qt::Key_Return);
    waitForService(*core);

    EXPECT_EQ(pages->lblPrintServerStatusA->text(), kLinked);
    EXPECT_TRUE(pages->lblPrinterDescA->isVisible());
    EXPECT_EQ(pages->lblPrinterDescA->text(), u"Front desk"_qs);
    EXPECT_FALSE(pages->btnApplyChanges->isEnabled());
    EXPECT_EQ(decryptIdentifier(stored(u"settings"_qs, u"printerGUID"_qs)), kPrinterId);
    EXPECT_EQ(requestsTo(u"/printServer_api_link.php"_qs).last(), kPrinterId);
    // Linked, but no printer chosen yet: a tick leaves the bookings waiting.
    runTick(*core);
    EXPECT_EQ(queuedJobs().size(), 2);
    EXPECT_TRUE(pdfsIn(outputFolder()).isEmpty());

    // Printer and template: nothing is chosen for the user.
    openPage(SettingsPages::PrinterSettings);
    EXPECT_EQ(pages->cmbTicketPrinter->currentIndex(), -1);
    EXPECT_EQ(pages->templateFiles(),
              (QStringList{u"standard.fr3"_qs, u"standard-no-qrcode.fr3"_qs,
                           u"standard-two-pages.fr3"_qs, u"withdrawn.fr3"_qs}));
    EXPECT_EQ(pages->jhcmbTicketTemplate->currentIndex(), -1);
    EXPECT_FALSE(pages->btnPrintTestTicket->isEnabled());
    choosePrinter(pdfFilePrinterName());
    EXPECT_FALSE(pages->btnPrintTestTicket->isEnabled());
    chooseTemplate(u"standard.fr3"_qs);
    ASSERT_TRUE(pages->btnPrintTestTicket->isEnabled());

    // The test ticket prints with the choices on screen, before they are applied.
    clickAndWait(pages->btnPrintTestTicket);
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].text, u"A test ticket was sent to the printer."_qs);
    QStringList printed = pdfsIn(outputFolder());
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(readPrintedDocument(printed[0]).at(0).codes, QStringList{u"QR-Code:X88XXX/1"_qs});

    clickAndWait(pages->btnApplyChanges);
    EXPECT_EQ(stored(u"settings"_qs, u"printer"_qs), pdfFilePrinterName());
    EXPECT_EQ(stored(u"settings"_qs, u"templateFile"_qs), u"standard.fr3"_qs);
    EXPECT_EQ(stored(u"settings"_qs, u"templateDesc"_qs), u"Standard"_qs);
    EXPECT_TRUE(QFile::exists(templatesFolder() + u"/standard.fr3"_qs));
    EXPECT_TRUE(pages->btnPrintTestTicket->isEnabled());

    // And the waiting bookings print at the next tick.
    runTick(*core);
    printed = pdfsIn(outputFolder());
    EXPECT_EQ(printed.size(), 3);
    EXPECT_TRUE(queuedJobs().isEmpty());
    EXPECT_EQ(prompter.boxes.size(), 1) << prompter.boxes.last().text.toStdString();
}

TEST_F(SettingsWindowTest, AnotherPrinterIdBringsItsAccountsTemplates)
{
    writeSettings(kPrinterId, u"templateFile=standard.fr3\r\ntemplateDesc=Standard\r\n"_qs);
    start();
    EXPECT_EQ(pages->jhcmbTicketTemplate->count(), 4);
    pages->edtPrinterGUID->setFocus();
    pages->edtPrinterGUID->selectAll();
    QTest::keyClicks(pages->edtPrinterGUID, u"other0001"_qs);
    clickAndWait(pages->btnApplyChanges);
    EXPECT_EQ(pages->lblPrinterDescA->text(), QStringLiteral("Caf\u00e9 counter"));
    // The other account offers one template; the saved one stays selectable.
    EXPECT_EQ(pages->templateFiles(),
              (QStringList{u"standard-no-qrcode.fr3"_qs, u"standard.fr3"_qs}));
    EXPECT_EQ(pages->chosenTemplateFile(), u"standard.fr3"_qs);
}

struct PollCase
{
    const char* name;
    bool duringTimes;
    const char* from;
    const char* to;
    bool refused;
    const char* storedFrom;
    const char* storedTo;
};

class PollingWindow : public SettingsWindowTest, public ::testing::WithParamInterface<PollCase>
{
};

TEST_P(PollingWindow, IsCheckedBeforeAnythingIsApplied)
{
    const PollCase& c = GetParam();
    start();
    openPage(SettingsPages::GeneralPreferences);
    click(pages->radPollAlwaysOff);
    typeTime(pages->dtPollFrom, QString::fromUtf8(c.from));
    typeTime(pages->dtPollTo, QString::fromUtf8(c.to));
    ASSERT_EQ(pages->dtPollFrom->time().toString(u"HH:mm"_qs), QString::fromUtf8(c.from));
    ASSERT_EQ(pages->dtPollTo->time().toString(u"HH:mm"_qs), QString::fromUtf8(c.to));
    if (!c.duringTimes) {
        click(pages->radPollAlwaysOn);
        ASSERT_TRUE(pages->radPollAlwaysOn->isChecked());
    }
    const int linkChecks = static_cast<int>(requestsTo(u"/printServer_api_link.php"_qs).size());

    clickAndWait(pages->btnApplyChanges);
    if (c.refused) {
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_EQ(prompter.boxes[0].caption, u"Print Server"_qs);
        EXPECT_EQ(prompter.boxes[0].text,
                  u"The polling start time is later than the polling end time.\n\n"
                  "Please check your polling times before proceeding."_qs);
        EXPECT_TRUE(pages->btnApplyChanges->isEnabled());
        EXPECT_TRUE(stored(u"settings"_qs, u"pollAlways"_qs).isNull());
        EXPECT_EQ(requestsTo(u"/printServer_api_link.php"_qs).size(), linkChecks);
        return;
    }
    EXPECT_TRUE(prompter.boxes.isEmpty()) << prompter.boxes.last().text.toStdString();
    EXPECT_FALSE(pages->btnApplyChanges->isEnabled());
    EXPECT_EQ(stored(u"settings"_qs, u"pollAlways"_qs), c.duringTimes ? u"0"_qs : u"1"_qs);
    EXPECT_EQ(stored(u"settings"_qs, u"pollFrom"_qs), QString::fromUtf8(c.storedFrom));
    EXPECT_EQ(stored(u"settings"_qs, u"pollTo"_qs), QString::fromUtf8(c.storedTo));
    EXPECT_EQ(requestsTo(u"/printServer_api_link.php"_qs).size(), linkChecks + 1);
}

INSTANTIATE_TEST_SUITE_P(Times, PollingWindow,
                         ::testing::Values(PollCase{"EqualTimesPass", true, "12:00", "12:00", false,
                                                    "12:00:00", "12:00:00"},
                                           PollCase{"EndAMinuteBeforeStartIsRefused", true, "12:00",
                                                    "11:59", true, "", ""},
                                           PollCase{"AtAllTimesStoresTheWholeDay", false, "18:00",
                                                    "08:00", false, "00:00:00", "23:59:00"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UpdateCase
{
    const char* name;
    std::function<void(SettingsPages&)> choose;
    const char* updateOn;
    const char* updateEvery;
    const char* updateEveryNo;
};

class UpdatePage : public SettingsWindowTest, public ::testing::WithParamInterface<UpdateCase>
{
};

TEST_P(UpdatePage, StoresTheChosenSchedule)
{
    const UpdateCase& c = GetParam();
    start();
    openPage(SettingsPages::UpdateChecker);
    c.choose(*pages);
    clickAndWait(pages->btnApplyChanges);
    EXPECT_EQ(stored(u"update"_qs, u"updateOn"_qs), QString::fromUtf8(c.updateOn));
    EXPECT_EQ(stored(u"update"_qs, u"updateEvery"_qs), QString::fromUtf8(c.updateEvery));
    EXPECT_EQ(stored(u"update"_qs, u"updateEveryNo"_qs), QString::fromUtf8(c.updateEveryNo));
    // The last check is the update checker's to record; Apply leaves it as it was.
    EXPECT_EQ(stored(u"update"_qs, u"updateLastCheck"_qs), u"1899-12-29"_qs);
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, UpdatePage,
    ::testing::Values(
        UpdateCase{"Off", [](SettingsPages& p) { click(p.chkUpdateChecker); }, "0", "0", "7"},
        UpdateCase{"EveryStart", [](SettingsPages& p) { click(p.radEveryTime); }, "1", "1", "7"},
        UpdateCase{"EveryThirtyDays",
                   [](SettingsPages& p) {
                       p.spnNoDays->setFocus();
                       p.spnNoDays->selectAll();
                       QTest::keyClicks(p.spnNoDays, u"30"_qs);
                   },
                   "1", "0", "30"},
        UpdateCase{"DaysLeftEmpty",
                   [](SettingsPages& p) {
                       p.spnNoDays->setFocus();
                       p.spnNoDays->selectAll();
                       QTest::keyClick(p.spnNoDays, Qt::Key_Backspace);
                   },
                   "1", "0", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsWindowTest, ConnectionModeIsStoredAndUsedAtOnce)
{
    start();
    openPage(SettingsPages::Troubleshooting);
    click(pages->radSystemMode);
    clickAndWait(pages->btnApplyChanges);
    EXPECT_EQ(stored(u"settings"_qs, u"internetConnectionWebPost"_qs), u"1"_qs);
    EXPECT_TRUE(appSetting().internetConnectionWebPost);
    EXPECT_EQ(pages->lblPrintServerStatusA->text(), u"Not linked to your Quillbay account"_qs);
}

TEST_F(SettingsWindowTest, ATemplateThatCannotBeFetchedAppliesNothingAndCanBeTriedAgain)
{
    writeSettings(kPrinterId);
    start();
    openPage(SettingsPages::PrinterSettings);
    choosePrinter(pdfFilePrinterName());
    chooseTemplate(u"withdrawn.fr3"_qs);
    openPage(SettingsPages::GeneralPreferences);
    pages->spnPollInterval->setFocus();
    pages->spnPollInterval->selectAll();
    QTest::keyClicks(pages->spnPollInterval, u"30"_qs);

    clickAndWait(pages->btnApplyChanges);
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_TRUE(prompter.boxes[0].text.contains(u"withdrawn.fr3"_qs))
        << prompter.boxes[0].text.toStdString();
    EXPECT_TRUE(pages->btnApplyChanges->isEnabled());
    EXPECT_TRUE(stored(u"settings"_qs, u"pollInterval"_qs).isNull());
    EXPECT_TRUE(appSetting().templateFile.isEmpty());
    EXPECT_EQ(appSetting().pollInterval, 10);
    EXPECT_FALSE(QFile::exists(templatesFolder() + u"/withdrawn.fr3"_qs));

    // The user picks another template and applies again.
    openPage(SettingsPages::PrinterSettings);
    EXPECT_EQ(pages->chosenTemplateFile(), u"withdrawn.fr3"_qs); // kept while unapplied
    chooseTemplate(u"standard-no-qrcode.fr3"_qs);
    clickAndWait(pages->btnApplyChanges);
    EXPECT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(stored(u"settings"_qs, u"templateFile"_qs), u"standard-no-qrcode.fr3"_qs);
    EXPECT_EQ(stored(u"settings"_qs, u"pollInterval"_qs), u"30"_qs);
    EXPECT_FALSE(pages->btnApplyChanges->isEnabled());
}

// A start without the service: the link check says so in its box, once, in both connection
// modes; the template list that follows it adds nothing.
TEST_F(SettingsWindowTest, AStartWithoutTheServiceShowsTheNoConnectionBoxOnce)
{
    for (const char* system : {"1", "0"}) {
        SCOPED_TRACE(system);
        prompter.boxes.clear();
        appLinkState() = LinkState{}; // as a new process starts
        writeSettings(kPrinterId);
        IniFile settings(settingsFilePath());
        settings.writeString(u"settings"_qs, u"urlAPI"_qs, u"127.0.0.1:9"_qs);
        settings.writeString(u"settings"_qs, u"internetConnectionWebPost"_qs,
                             QString::fromLatin1(system));
        start();
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_TRUE(prompter.boxes[0].text.contains(u"Unable to connect"_qs, Qt::CaseInsensitive))
            << prompter.boxes[0].text.toStdString();
        EXPECT_EQ(pages->lblPrintServerStatusA->text(),
                  u"Unable to connect to Quillbay website"_qs);
        form.reset();
    }
}

TEST_F(SettingsWindowTest, ApplyGoesOnWhileTheTemplateIsFetchedAndKeepsEditsMadeMeanwhile)
{
    writeSettings(kPrinterId);
    start();
    openPage(SettingsPages::PrinterSettings);
    choosePrinter(pdfFilePrinterName());
    chooseTemplate(u"standard-two-pages.fr3"_qs);
    sandbox().control(R"({"operation":"templates","delayMs":1500})");
    const bool receipt = pages->chkIncludeReceipt->isChecked();

    // The click returns while the template is on its way: nothing is stored yet, and Apply
    // cannot be pressed a second time.
    click(pages->btnApplyChanges);
    EXPECT_FALSE(QFile::exists(templatesFolder() + u"/standard-two-pages.fr3"_qs));
    EXPECT_TRUE(appSetting().templateFile.isEmpty());
    EXPECT_FALSE(pages->btnApplyChanges->isEnabled());
    // An edit made meanwhile is not part of this Apply.
    pages->chkIncludeReceipt->click();
    EXPECT_FALSE(pages->btnApplyChanges->isEnabled());

    waitForService(*core);
    EXPECT_EQ(stored(u"settings"_qs, u"templateFile"_qs), u"standard-two-pages.fr3"_qs);
    EXPECT_EQ(appSetting().includeReceipt, receipt);
    EXPECT_EQ(pages->chkIncludeReceipt->isChecked(), !receipt);
    EXPECT_TRUE(pages->btnApplyChanges->isEnabled());
    EXPECT_TRUE(prompter.boxes.isEmpty());

    // Applied in its turn.
    clickAndWait(pages->btnApplyChanges);
    EXPECT_EQ(appSetting().includeReceipt, !receipt);
    EXPECT_FALSE(pages->btnApplyChanges->isEnabled());
}

TEST_F(SettingsWindowTest, AWindowNobodyOpenedShowsAllItWasToldOnceOpened)
{
    // A tray instance: started, linked, its template list fetched and a poll made, its window
    // never opened. Its pages are not built until then.
    writeSettings(kPrinterId, u"printer="_qs + pdfFilePrinterName() +
                                  u"\r\ntemplateFile=standard.fr3\r\ntemplateDesc=Standard\r\n"_qs);
    form = std::make_unique<SettingsWindow>(StartMode::Tray, false);
    core = &attachCore(*form);
    form->setPrompter(&prompter);
    form->runStartSequence();
    waitForService(*core);
    runTick(*core);
    EXPECT_FALSE(form->pagesBuilt());

    // Another instance saves the settings file meanwhile.
    IniFile file(settingsFilePath());
    file.writeString(u"settings"_qs, u"templateFile"_qs, u"standard-no-qrcode.fr3"_qs);
    file.writeString(u"settings"_qs, u"includeReceipt"_qs, u"1"_qs);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return logMessages().contains(u"Settings file changed: settings reloaded"_qs); },
        10000));
    EXPECT_FALSE(form->pagesBuilt());

    // Opened, the window shows what an instance whose window was open all along shows.
    form->showSettingsWindow();
    pages = form->pages();
    EXPECT_EQ(pages->lblPrintServerGUIDA->text(), computePrintServerGUID());
    EXPECT_EQ(pages->lblPrintServerStatusA->text(), kLinked);
    EXPECT_FALSE(pages->lblPrinterDescA->isHidden());
    EXPECT_EQ(pages->lblPrinterDescA->text(), u"Front desk"_qs);
    EXPECT_EQ(pages->edtPrinterGUID->text(), kPrinterId);
    EXPECT_EQ(pages->cmbTicketPrinter->currentText(), pdfFilePrinterName());
    EXPECT_EQ(pages->templateFiles(),
              (QStringList{u"standard.fr3"_qs, u"standard-no-qrcode.fr3"_qs,
                           u"standard-two-pages.fr3"_qs, u"withdrawn.fr3"_qs}));
    EXPECT_EQ(pages->chosenTemplateFile(), u"standard-no-qrcode.fr3"_qs);
    EXPECT_TRUE(pages->chkIncludeReceipt->isChecked());
    EXPECT_TRUE(pages->busyIndicator->isHidden());
    EXPECT_TRUE(pages->btnPrintTestTicket->isEnabled());
    EXPECT_FALSE(pages->btnApplyChanges->isEnabled());
    EXPECT_TRUE(prompter.boxes.isEmpty());
}

TEST_F(SettingsWindowTest, PrinterSettingsRefreshesTheListAtEveryClickAndKeepsUnappliedChoices)
{
    writeSettings(kPrinterId, u"printer=PDF file\r\ntemplateFile=standard.fr3\r\n"_qs);
    start();
    const auto templateRequests = [this] {
        return requestsTo(u"/printServer_api_template.php"_qs).size();
    };
    const qsizetype atStart = templateRequests();
    openPage(SettingsPages::GeneralPreferences);
    openPage(SettingsPages::Troubleshooting);
    EXPECT_EQ(templateRequests(), atStart);
    openPage(SettingsPages::PrinterSettings);
    EXPECT_EQ(templateRequests(), atStart + 1);
    EXPECT_EQ(pages->chosenTemplateFile(), u"standard.fr3"_qs);

    chooseTemplate(u"standard-two-pages.fr3"_qs);
    openPage(SettingsPages::PrinterSettings);
    EXPECT_EQ(templateRequests(), atStart + 2);
    EXPECT_EQ(pages->chosenTemplateFile(), u"standard-two-pages.fr3"_qs);
    EXPECT_EQ(pages->cmbTicketPrinter->currentText(), pdfFilePrinterName());
    EXPECT_TRUE(pages->btnApplyChanges->isEnabled());
}

TEST_F(SettingsWindowTest, PreviewShowsTheTestTicketPageByPage)
{
    writeSettings(kPrinterId);
    start();
    openPage(SettingsPages::PrinterSettings);
    EXPECT_FALSE(pages->btnPreviewTestTicket->isEnabled());
    choosePrinter(pdfFilePrinterName());
    chooseTemplate(u"standard-two-pages.fr3"_qs);
    ASSERT_TRUE(pages->btnPreviewTestTicket->isEnabled());

    // The test ticket is one ticket page, as it prints.
    int shownPages = 0;
    QString position;
    QSize picture;
    // The preview opens once the template has arrived.
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, form.get(), [&] {
        auto* dialog = qobject_cast<TicketPreviewDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        watch.stop();
        shownPages = dialog->pageCount();
        position = dialog->findChild<QLabel*>(u"lblPreviewPage"_qs)->text();
        EXPECT_FALSE(dialog->findChild<QPushButton*>(u"btnNextPage"_qs)->isEnabled());
        EXPECT_FALSE(dialog->findChild<QPushButton*>(u"btnPreviousPage"_qs)->isEnabled());
        picture = dialog->findChild<QLabel*>(u"imgPreviewPage"_qs)
                      ->pixmap()
                      .deviceIndependentSize()
                      .toSize();
        dialog->accept();
    });
    watch.start();
    clickAndWait(pages->btnPreviewTestTicket);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownPages > 0; }, 30000));
    EXPECT_EQ(shownPages, 1);
    EXPECT_EQ(position, u"Page 1 of 1"_qs);
    // A 62 mm wide ticket at the screen's resolution, taller than wide.
    EXPECT_GT(picture.width(), 100);
    EXPECT_GT(picture.height(), picture.width());
    EXPECT_TRUE(prompter.boxes.isEmpty());
    // Nothing printed, nothing applied, the template fetched for the preview.
    EXPECT_TRUE(pdfsIn(outputFolder()).isEmpty());
    EXPECT_TRUE(appSetting().templateFile.isEmpty());
    EXPECT_TRUE(QFile::exists(templatesFolder() + u"/standard-two-pages.fr3"_qs));

    // A template that cannot be laid out says so.
    chooseTemplate(u"withdrawn.fr3"_qs);
    clickAndWait(pages->btnPreviewTestTicket);
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_TRUE(prompter.boxes[0].text.startsWith(u"The test ticket could not be laid out"_qs));
}

TEST_F(SettingsWindowTest, AConfigurationInstancesApplyReachesTheRunningTrayInstance)
{
    if (!QFileInfo::exists(kProgram))
        GTEST_SKIP() << "program not built";
    // The scheduled update check would write its date into the file a few seconds after the
    // start; this test watches that file for the configuration instance's change alone.
    writeSettings(kPrinterId, u"[update]\r\nupdateOn=0\r\n"_qs);
    // The tray instance: the real program, in this test's data folder.
    QProcess tray;
    tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tray.start(kProgram, {});
    ASSERT_TRUE(tray.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return logMessages().filter(u"Print Receipt: "_qs).size() == 1; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return requestsTo(u"/printServer_api_link.php"_qs).size() == 1; }, 30000));

    // The configuration instance beside it: a new printer ID, applied.
    start(StartMode::Config);
    pages->edtPrinterGUID->setFocus();
    pages->edtPrinterGUID->selectAll();
    QTest::keyClicks(pages->edtPrinterGUID, u"OTHER0001"_qs);
    clickAndWait(pages->btnApplyChanges);

    // The tray instance reloads once and checks the link with the new ID itself: the link
    // checks with it come from both instances.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return requestsTo(u"/printServer_api_link.php"_qs).count(u"OTHER0001"_qs) == 2; },
        30000));
    EXPECT_EQ(logMessages().count(u"Settings file changed: settings reloaded"_qs), 1);
    tray.terminate();
    EXPECT_TRUE(tray.waitForFinished(30000));
}

struct PrinterChangeCase
{
    const char* name;
    bool throughTheSettingsFile; // a configuration window's Apply, seen by this instance
    int clearingFailures;        // clearings of the old ID the service fails after the change
};

class PrinterChange : public SettingsWindowTest,
                      public ::testing::WithParamInterface<PrinterChangeCase>
{
};

TEST_P(PrinterChange, FirstClearsWhatTheOldIdPrintedAndHasNotConfirmedCleared)
{
    const PrinterChangeCase& c = GetParam();
    writeSettings(kPrinterId, u"printer="_qs + pdfFilePrinterName() +
                                  u"\r\ntemplateFile=standard.fr3\r\ntemplateDesc=Standard\r\n"_qs);
    queueJobs({SandboxProcess::booking(u"81"_qs, u"H81AAA/1"_qs),
               SandboxProcess::booking(u"82"_qs, u"H82AAA/1"_qs)});
    start();
    // Both print; their clearing fails, so the journal holds them under the old ID.
    sandbox().control(R"({"operation":"expunge","status":500,"times":1})");
    runTick(*core);
    ASSERT_EQ(pdfsIn(outputFolder()).size(), 2);
    const QString oldKey = PrintJournal::printerKey(kPrinterId);
    const PrintJournal journal(PrintJournal::defaultPath());
    ASSERT_EQ(journal.toClear(oldKey), (QStringList{u"81"_qs, u"82"_qs}));
    ASSERT_EQ(queuedJobs().size(), 2);
    sandbox().clearRequests();
    if (c.clearingFailures > 0)
        sandbox().control(QStringLiteral(R"({"operation":"expunge","status":500,"times":%1})")
                              .arg(c.clearingFailures)
                              .toUtf8());

    const QString newId = u"OTHER0001"_qs;
    if (c.throughTheSettingsFile) {
        writeSettings(newId, u"printer="_qs + pdfFilePrinterName() +
                                 u"\r\ntemplateFile=standard.fr3\r\ntemplateDesc=Standard\r\n"_qs);
        core->settings().reloadFromFile();
    } else {
        pages->edtPrinterGUID->setFocus();
        pages->edtPrinterGUID->selectAll();
        QTest::keyClicks(pages->edtPrinterGUID, newId);
        clickAndWait(pages->btnApplyChanges);
        EXPECT_EQ(decryptIdentifier(stored(u"settings"_qs, u"printerGUID"_qs)), newId);
    }
    waitForTick(*core);
    // The clearing went out at once, before the new ID was polled: a poll with the old ID
    // (which confirms nothing yet: the service still holds both), then the clearing.
    const QStringList cleared = requestsTo(u"/printServer_api_expunge.php"_qs, u"job_id"_qs);
    ASSERT_EQ(cleared, QStringList{u"81,82"_qs});
    EXPECT_EQ(requestsTo(u"/printServer_api_poll.php"_qs), QStringList{kPrinterId});
    EXPECT_EQ(logMessages()
                  .filter(u"jobs 81, 82 printed for the previous printer ID ******123"_qs)
                  .size(),
              1);
    // The old ID is written down: a restart does not forget what it has to clear.
    EXPECT_EQ(journal.previousPrinterIds(), QStringList{kPrinterId});

    // One the service did not take is sent again before each poll until it is.
    for (int tick = 0; tick < c.clearingFailures; ++tick) {
        EXPECT_EQ(journal.toClear(oldKey).size(), 2);
        runTick(*core);
    }
    EXPECT_EQ(requestsTo(u"/printServer_api_expunge.php"_qs, u"job_id"_qs),
              QStringList(c.clearingFailures + 1, u"81,82"_qs));
    EXPECT_TRUE(queuedJobs().isEmpty());

    // The next poll with the old ID confirms the clearing, as for the current ID; then the old
    // ID is done with.
    runTick(*core);
    for (const PrintJournal::Entry& entry : journal.entries(oldKey)) {
        EXPECT_TRUE(entry.clearRequested) << entry.jobId.toStdString();
        EXPECT_TRUE(entry.clearedAt.isValid()) << entry.jobId.toStdString();
    }
    EXPECT_TRUE(journal.previousPrinterIds().isEmpty());

    // Nothing more goes out for the old ID, and nothing printed twice.
    sandbox().clearRequests();
    runTick(*core);
    EXPECT_TRUE(requestsTo(u"/printServer_api_expunge.php"_qs, u"job_id"_qs).isEmpty());
    EXPECT_FALSE(requestsTo(u"/printServer_api_poll.php"_qs).contains(kPrinterId));
    EXPECT_EQ(pdfsIn(outputFolder()).size(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    SettingsWindowTest, PrinterChange,
    ::testing::Values(PrinterChangeCase{"ApplyInTheWindow", false, 0},
                      PrinterChangeCase{"AConfigurationWindowsApply", true, 0},
                      PrinterChangeCase{"ApplyWhileTheServiceFailsTheClearing", false, 2}),
    [](const ::testing::TestParamInfo<PrinterChangeCase>& info) { return info.param.name; });

} // namespace
