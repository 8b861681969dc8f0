// The update checker against the local service stand-in over TLS: the offer, the verified
// package, the hand-over to the package installer, and everything that stops short of it.
#include "update/UpdateChecker.h"

#include "FakePackageDesktop.h"
#include "FixedClock.h"
#include "SandboxProcess.h"
#include "TestDataFolder.h"
#include "app/AppTitle.h"
#include "app/Clock.h"
#include "app/IniFile.h"
#include "app/ProgramSettings.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/StartSequence.h"
#include "app/VersionInfo.h"
#include "service/CurlTransport.h"
#include "service/ServiceClient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

const QString kOffered = QStringLiteral("7.4.0.19");
const QString kFixture = QStringLiteral(PRINTSERVER_FIXTURES "/update/printserver_update.deb");
const QString kOfferStart = QStringLiteral("A newer version of ");
const QString kClosePromptEnd = QStringLiteral("install the latest update now?");
const QString kUpToDate =
    QStringLiteral("The latest version of Quillbay Vivivaz Ivavoz Odeve Dededi is currently "
                   "installed.");
const QString kNoConnection = QStringLiteral(
    "A connection could not be established with the Quillbay server.\n\nPlease check your "
    "internet connection before attempting to check again for available Quillbay updates.");

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The screen as the update checker drives it: questions answered from a script (No when the
// script is empty), messages and the progress window remembered, Cancel pressed on request.
class UpdateScreen final : public Screen
{
public:
    struct Message
    {
        QString text;
        MessageIcon icon;
    };

    void showStatus(const QString&, PrinterLink, bool, const QString&) override {}
    void setTrayIcon(TrayState) override {}
    void updateTestTicketButton() override {}
    void setBusy(bool busy) override { busyStates.push_back(busy); }
    void setTemplateList(const QStringList&, const QStringList&, int) override {}
    void selectPrinter(const QString&) override {}
    void tell(const QString& caption, const QString& text, MessageIcon icon) override
    {
        EXPECT_EQ(caption, appTitle());
        told.push_back({text, icon});
    }
    bool ask(const QString& caption, const QString& text) override
    {
        EXPECT_EQ(caption, appTitle());
        asked.push_back(text);
        if (onAsk)
            onAsk();
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void notify(const QString&, const QString&, MessageIcon) override {}
    // As the window asks: the answer comes later, from the event loop, when `answerLater` is
    // set; held in `waiting` until the test gives it.
    void askThen(const QString& caption, const QString& text,
                 std::function<void(bool)> answered) override
    {
        if (!answerLater) {
            answered(ask(caption, text));
            return;
        }
        asked.push_back(text);
        waiting.push_back(std::move(answered));
    }
    void showPrinterState(const QString&) override {}
    void beginProgress(const QString& title, const QString& fileName) override
    {
        EXPECT_FALSE(progressOpen);
        progressOpen = true;
        progressTitle = title;
        progressFile = fileName;
    }
    bool showProgress(qint64 received, qint64 total) override
    {
        EXPECT_TRUE(progressOpen);
        ++progressCalls;
        lastReceived = received;
        lastTotal = total;
        return !(cancelAtProgress > 0 && progressCalls >= cancelAtProgress);
    }
    void endProgress() override { progressOpen = false; }

    std::deque<bool> answers;
    std::function<void()> onAsk;
    bool answerLater = false;
    std::vector<std::function<void(bool)>> waiting;
    int cancelAtProgress = 0;

    std::vector<QString> asked;
    std::vector<Message> told;
    std::vector<bool> busyStates;
    bool progressOpen = false;
    QString progressTitle;
    QString progressFile;
    int progressCalls = 0;
    qint64 lastReceived = 0;
    qint64 lastTotal = 0;
};

class UpdateCheckerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_sandbox = std::make_unique<SandboxProcess>(QStringLiteral("update/scenario.json"));
    }
    static void TearDownTestSuite() { s_sandbox.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_sandbox->running());
        s_sandbox->control(R"({"reset":true,"version":"7.4.0.19","packageDigest":"auto"})");
        s_sandbox->clearRequests();
        resetDataFolder();
        createDataFolders();
        resetServiceSettings();
        ProgramSettings& setting = appSetting();
        setting.urlCDN = s_sandbox->host();
        setting.caFile = s_sandbox->caFile();
        setting.updateOn = true;
        setting.updateEveryNo = 7;
        setting.updateLastCheck = QDate(2025, 1, 1);
        Clock::setCurrent(&m_clock);

        m_screen = UpdateScreen();
        m_opened.clear();
        m_openerTakesIt = true;
        m_linkChecks = 0;
        m_ends = 0;
        m_checker = std::make_unique<UpdateChecker>(m_client, m_screen);
        m_checker->setLinkCheck([this] { ++m_linkChecks; });
        m_installerScript = QStringLiteral("printf %1 > \"$1\"").arg(kOffered);
        installOnto(*m_checker);
    }

    // The checker's installer is a shell script given the package and the file that stands for
    // the installed program's version; the version is the running one until a script writes it.
    void installOnto(UpdateChecker& checker)
    {
        QFile::remove(installedVersionFile());
        checker.setRestartProgram([this] { ++m_ends; });
        checker.setInstallerStart(
            [this](QProcess& process, const QString& path, std::function<void(bool)> done) {
                m_opened.push_back(path);
                if (!m_openerTakesIt) {
                    done(false);
                    return;
                }
                process.start(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), m_installerScript, QStringLiteral("installer"),
                               installedVersionFile(), path});
                done(process.waitForStarted());
            });
        checker.setProgramFile(installedProgram());
    }

    static QString installedVersionFile() { return dataFolder() + QStringLiteral("/installed"); }

    // The program file the checker asks for the installed version: it answers --version with
    // what an installer script wrote, or with the running version while none did.
    static QString installedProgram()
    {
        const QString path = dataFolder() + QStringLiteral("/printServer");
        QFile file(path);
        if (!file.exists()) {
            QDir().mkpath(dataFolder());
            if (!file.open(QIODevice::WriteOnly))
                ADD_FAILURE() << "cannot write " << path.toStdString();
            file.write(QStringLiteral("#!/bin/sh\n"
                                      "[ \"$1\" = --version ] || exit 2\n"
                                      "if [ -f '%1' ]; then cat '%1'; else echo %2; fi\n")
                           .arg(installedVersionFile(), getVersionInfo(vtFileVersion))
                           .toUtf8());
            file.close();
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        }
        return path;
    }

    // Runs the event loop until the installer the checker started has ended and its end
    // was handled.
    void waitForInstaller()
    {
        QElapsedTimer waited;
        waited.start();
        while ((m_checker->isInstalling() || waited.elapsed() < 50) && waited.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        settle();
    }

    // "Check for Updates", and the scheduled check's tick: each runs until the check has
    // ended (it goes on as the content host answers, with the event loop running meanwhile).
    void checkByButton()
    {
        EXPECT_TRUE(m_checker->checkOnRequest());
        EXPECT_TRUE(waitUntil([this] { return !m_checker->isChecking(); }, 20000));
    }
    void checkOnSchedule()
    {
        m_checker->runScheduledCheck();
        EXPECT_TRUE(waitUntil([this] { return !m_checker->isChecking(); }, 20000));
    }

    // Runs the event loop until `done` holds or `ms` have passed; whether it holds.
    static bool waitUntil(const std::function<bool()>& done, int ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return done();
    }

    QString logText() const
    {
        QFile file(logFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    void TearDown() override
    {
        m_checker.reset();
        Clock::setCurrent(nullptr);
    }

    static void useSystemMode(bool system) { appSetting().internetConnectionWebPost = system; }
    static void pointAtClosedPort() { appSetting().urlCDN = QStringLiteral("127.0.0.1:9"); }

    // The paths the checker fetched from the content host, in order.
    static QStringList fetched()
    {
        QStringList paths;
        const JsonValue requests = s_sandbox->requests();
        for (const JsonValue& request : requests.items())
            paths << request.memberText(QStringLiteral("path"));
        return paths;
    }

    // Lets queued calls (the end of the program) run.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    static QString packagePath() { return UpdateChecker::packagePath(kOffered); }

    static inline std::unique_ptr<SandboxProcess> s_sandbox;

    FixedClock m_clock{QDateTime(QDate(2025, 3, 14), QTime(9, 30))};
    CurlTransport m_transport;
    ServiceClient m_client{m_transport};
    UpdateScreen m_screen;
    std::unique_ptr<UpdateChecker> m_checker;
    std::vector<QString> m_opened;
    bool m_openerTakesIt = true;
    QString m_installerScript;
    int m_linkChecks = 0;
    int m_ends = 0;
};

const QString kVersionPath = QStringLiteral("/printServer/download/version.txt");
const QString kPackageUrlPath =
    QStringLiteral("/printServer/download/7.4.0.19/printserver_7.4.0.19_amd64.deb");

TEST_F(UpdateCheckerTest, AnAcceptedOfferHandsTheVerifiedPackageOverAndRestartsOnceItIsInstalled)
{
    for (const bool system : {false, true}) {
        SCOPED_TRACE(system ? "system mode" : "application mode");
        SetUp();
        useSystemMode(system);
        m_screen.answers = {true, true};

        checkByButton();

        EXPECT_EQ(fetched(), (QStringList{kVersionPath, kPackageUrlPath}));
        ASSERT_EQ(m_screen.asked.size(), 2u);
        EXPECT_TRUE(m_screen.asked[0].startsWith(kOfferStart));
        EXPECT_TRUE(m_screen.asked[1].endsWith(kClosePromptEnd));
        // The program is not closed for the install: it says so, and keeps printing.
        EXPECT_TRUE(m_screen.asked[1].contains(u"goes on printing"_qs));
        EXPECT_FALSE(m_screen.asked[1].contains(u"must be closed"_qs));
        EXPECT_TRUE(m_screen.told.empty());
        EXPECT_EQ(fileBytes(packagePath()), fileBytes(kFixture));
        EXPECT_EQ(m_opened, std::vector<QString>{packagePath()});
        EXPECT_EQ(m_screen.progressTitle,
                  QStringLiteral("Downloading Quillbay Vivivaz Ivavoz Odeve Dededi 7.4.0.19 ..."));
        EXPECT_EQ(m_screen.progressFile, QStringLiteral("printserver_7.4.0.19_amd64.deb"));
        EXPECT_GT(m_screen.progressCalls, 0);
        EXPECT_FALSE(m_screen.progressOpen);
        EXPECT_EQ(m_screen.busyStates, (std::vector<bool>{true, false}));
        // The installer runs beside the program; the restart comes once it has installed.
        EXPECT_EQ(m_ends, 0);
        waitForInstaller();
        EXPECT_EQ(m_ends, 1);
        EXPECT_TRUE(logText().contains(
            u"the package installer ended (exit status 0); version 7.4.0.19 is installed; the "
            "program starts again"_qs))
            << logText().toStdString();
        // A manual check leaves the date of the last scheduled check alone.
        EXPECT_EQ(appSetting().updateLastCheck, QDate(2025, 1, 1));
        TearDown();
    }
}

TEST_F(UpdateCheckerTest, TheRealDesktopHandlerReceivesThePackage)
{
    const FakePackageDesktop desktop;
    // A checker with the desktop's own installer start; the handler installs nothing.
    m_checker = std::make_unique<UpdateChecker>(m_client, m_screen);
    m_checker->setRestartProgram([this] { ++m_ends; });
    m_checker->setProgramFile(installedProgram());
    m_screen.answers = {true, true};

    checkByButton();

    EXPECT_EQ(desktop.waitForOpened(), packagePath() + QLatin1Char('\n'));
    EXPECT_TRUE(m_screen.told.empty());
    waitForInstaller();
    // Nothing new installed: the program keeps running, and the log says where the package is.
    EXPECT_EQ(m_ends, 0);
    EXPECT_TRUE(logText().contains(u"is still installed and keeps running; the package is in "_qs +
                                   packagePath()))
        << logText().toStdString();
}

TEST_F(UpdateCheckerTest, UpToDateIsToldOnlyToWhoeverAsked)
{
    struct Case
    {
        const char* published;
        bool manual;
    };
    // The running version, an older one and one that is not a version.
    const Case cases[] = {{"7.4.0.18", true},
                          {"7.4.0.18", false},
                          {"7.4", true},
                          {"7.x.0.0", true},
                          {"7.x.0.0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.published) + (c.manual ? " manual" : " scheduled"));
        SetUp();
        s_sandbox->control(QByteArray(R"({"version":")") + c.published + "\"}");

        if (c.manual)
            checkByButton();
        else
            checkOnSchedule();

        EXPECT_TRUE(m_screen.asked.empty());
        const QStringList paths = fetched();
        EXPECT_EQ(paths, QStringList{kVersionPath});
        if (c.manual) {
            ASSERT_EQ(m_screen.told.size(), 1u);
            EXPECT_EQ(m_screen.told[0].text, kUpToDate);
            EXPECT_EQ(m_screen.told[0].icon, MessageIcon::Information);
            EXPECT_EQ(m_linkChecks, 0);
        } else {
            EXPECT_TRUE(m_screen.told.empty());
            // A scheduled check records its day, saves it and checks the link.
            EXPECT_EQ(appSetting().updateLastCheck, QDate(2025, 3, 14));
            EXPECT_EQ(IniFile(settingsFilePath())
                          .readString(QStringLiteral("update"), QStringLiteral("updateLastCheck")),
                      QStringLiteral("2025-03-14"));
            EXPECT_EQ(m_linkChecks, 1);
        }
        TearDown();
    }
}

TEST_F(UpdateCheckerTest, NoConnection)
{
    // System mode, asked by the user: the no-connection message.
    useSystemMode(true);
    pointAtClosedPort();
    checkByButton();
    ASSERT_EQ(m_screen.told.size(), 1u);
    EXPECT_EQ(m_screen.told[0].text, kNoConnection);
    EXPECT_EQ(m_screen.told[0].icon, MessageIcon::Warning);
    EXPECT_FALSE(m_checker->isChecking());
    EXPECT_EQ(m_screen.busyStates.back(), false);

    // ... and with a version file of an earlier check that names the running version, the
    // up-to-date message after it.
    QFile earlier(UpdateChecker::versionFilePath());
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("[printServer]\r\nCurrentVersion=7.4.0.18\r\n");
    earlier.close();
    m_screen.told.clear();
    checkByButton();
    ASSERT_EQ(m_screen.told.size(), 2u);
    EXPECT_EQ(m_screen.told[0].text, kNoConnection);
    EXPECT_EQ(m_screen.told[1].text, kUpToDate);

    // System mode, scheduled: nothing shown; the check counts as done.
    m_screen.told.clear();
    checkOnSchedule();
    EXPECT_TRUE(m_screen.told.empty());
    EXPECT_EQ(appSetting().updateLastCheck, QDate(2025, 3, 14));

    // Application mode, asked by the user: the client's error reaches the general handler,
    // which logs it and shows it.
    useSystemMode(false);
    appSetting().updateLastCheck = QDate(2025, 1, 1);
    m_screen.busyStates.clear();
    m_screen.told.clear();
    checkByButton();
    EXPECT_FALSE(m_checker->isChecking());
    EXPECT_EQ(m_screen.busyStates, (std::vector<bool>{true, false}));
    ASSERT_EQ(m_screen.told.size(), 1u);
    EXPECT_EQ(m_screen.told[0].icon, MessageIcon::Error);
    EXPECT_TRUE(m_screen.told[0].text.startsWith(u"Unable to connect to https://127.0.0.1:9/"_qs))
        << m_screen.told[0].text.toStdString();

    // Application mode, scheduled: nothing shown and the date kept, so the next start checks
    // again; the failure is in the log.
    m_screen.told.clear();
    m_linkChecks = 0;
    checkOnSchedule();
    EXPECT_TRUE(m_screen.told.empty());
    EXPECT_EQ(appSetting().updateLastCheck, QDate(2025, 1, 1));
    EXPECT_EQ(m_linkChecks, 0);
    EXPECT_TRUE(fileBytes(logFilePath())
                    .contains("update check: Unable to connect to https://127.0.0.1:9/"));
}

TEST_F(UpdateCheckerTest, APackageThatCannotBeVerifiedIsNeverHandedOn)
{
    struct Case
    {
        const char* what;
        const char* digest;
        bool offered; // whether the offer is made at all
    };
    const Case cases[] = {
        {"wrong digest", "0000000000000000000000000000000000000000000000000000000000000000", true},
        {"no digest", "", false},
        {"not a digest", "sha256-of-the-package", false},
    };
    for (const bool manual : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (manual ? " manual" : " scheduled"));
            SetUp();
            s_sandbox->control(QByteArray(R"({"packageDigest":")") + c.digest + "\"}");
            m_screen.answers = {true, true};
            QDir().mkpath(downloadFolder());

            if (manual)
                checkByButton();
            else
                checkOnSchedule();

            EXPECT_TRUE(m_opened.empty());
            EXPECT_FALSE(QFileInfo::exists(packagePath()));
            // Logged always: a newer version exists and why it is not installed. A box only
            // for whoever pressed the button; a scheduled check may run with nobody there.
            EXPECT_TRUE(logText().contains(u"7.4.0.19"_qs));
            EXPECT_TRUE(logText().contains(c.offered ? u"the package was deleted"_qs
                                                     : u"has no valid LinuxPackageSHA256"_qs))
                << logText().toStdString();
            if (!manual) {
                EXPECT_TRUE(m_screen.told.empty());
                EXPECT_TRUE(m_opened.empty());
                TearDown();
                continue;
            }
            ASSERT_EQ(m_screen.told.size(), 1u);
            EXPECT_EQ(m_screen.told[0].icon, MessageIcon::Warning);
            EXPECT_TRUE(m_screen.told[0].text.contains(QLatin1String("7.4.0.19")));
            if (c.offered) {
                EXPECT_EQ(m_screen.asked.size(), 1u); // the offer, no close prompt
                EXPECT_TRUE(m_screen.told[0].text.contains(QLatin1String("does not match")));
                EXPECT_EQ(fetched(), (QStringList{kVersionPath, kPackageUrlPath}));
            } else {
                EXPECT_TRUE(m_screen.asked.empty());
                EXPECT_TRUE(m_screen.told[0].text.contains(QLatin1String("no checksum")));
                EXPECT_EQ(fetched(), QStringList{kVersionPath});
            }
            settle();
            EXPECT_EQ(m_ends, 0);
            TearDown();
        }
    }
}

TEST_F(UpdateCheckerTest, CancelLeavesNoPackageAndSaysNothing)
{
    for (const bool system : {false, true}) {
        SCOPED_TRACE(system ? "system mode" : "application mode");
        SetUp();
        useSystemMode(system);
        // The package arrives late, so Cancel comes while it is on its way.
        s_sandbox->control(R"({"operation":"package","delayMs":1500})");
        m_screen.answers = {true, true};
        m_screen.cancelAtProgress = 1;

        checkByButton();

        EXPECT_EQ(m_screen.asked.size(), 1u);
        EXPECT_TRUE(m_screen.told.empty());
        EXPECT_FALSE(m_screen.progressOpen);
        EXPECT_FALSE(QFileInfo::exists(packagePath()));
        EXPECT_TRUE(QDir(downloadFolder())
                        .entryList({QStringLiteral("*.deb*")}, QDir::Files | QDir::Hidden)
                        .isEmpty());
        EXPECT_TRUE(m_opened.empty());
        TearDown();
    }
}

// The program is ending (SIGTERM, an installed update): the check in progress stops at its next
// step without a box, as nobody may be there to answer one, and no new check starts.
TEST_F(UpdateCheckerTest, AStopCallsOffTheCheckWithoutAWord)
{
    for (const bool system : {false, true}) {
        for (const char* late : {"version", "package"}) {
            SCOPED_TRACE(std::string(system ? "system mode, " : "application mode, ") + late);
            SetUp();
            useSystemMode(system);
            s_sandbox->control(QByteArray(R"({"operation":")") + late + R"(","delayMs":3000})");
            m_screen.answers = {true, true};
            // Called off as soon as the request is on its way.
            if (QByteArray(late) == "package")
                m_screen.onAsk = [this] {
                    QTimer::singleShot(0, [this] { m_checker->callOff(); });
                };
            ASSERT_TRUE(m_checker->checkOnRequest());
            EXPECT_TRUE(m_checker->isChecking());
            if (QByteArray(late) == "version")
                m_checker->callOff();

            EXPECT_TRUE(waitUntil([this] { return !m_checker->isChecking(); }, 20000));
            EXPECT_TRUE(m_screen.told.empty());
            EXPECT_FALSE(m_screen.progressOpen);
            EXPECT_TRUE(m_opened.empty());
            EXPECT_FALSE(QFileInfo::exists(packagePath()));
            EXPECT_TRUE(
                logText().contains(u"update check: called off, as the program is ending"_qs))
                << logText().toStdString();
            EXPECT_FALSE(m_checker->checkOnRequest());
            m_checker->runScheduledCheck();
            EXPECT_FALSE(m_checker->isChecking());
            TearDown();
        }
    }
}

// The questions wait for nobody: the check goes on when the answer comes, whenever that is,
// and the program's event loop runs meanwhile.
TEST_F(UpdateCheckerTest, AQuestionAnsweredLaterGoesOnWhereItStood)
{
    m_screen.answerLater = true;
    ASSERT_TRUE(m_checker->checkOnRequest());
    ASSERT_TRUE(waitUntil([this] { return m_screen.waiting.size() == 1; }, 20000));
    EXPECT_TRUE(m_screen.asked[0].startsWith(kOfferStart));
    // Nothing goes on while the offer is open, and the check stays in progress.
    EXPECT_FALSE(waitUntil([this] { return !m_checker->isChecking(); }, 500));
    EXPECT_EQ(fetched(), QStringList{kVersionPath});

    std::exchange(m_screen.waiting, {}).front()(true);
    ASSERT_TRUE(waitUntil([this] { return m_screen.waiting.size() == 1; }, 20000));
    EXPECT_TRUE(m_screen.asked[1].endsWith(kClosePromptEnd));
    EXPECT_EQ(fetched(), (QStringList{kVersionPath, kPackageUrlPath}));
    EXPECT_TRUE(m_opened.empty());

    std::exchange(m_screen.waiting, {}).front()(true);
    EXPECT_EQ(m_opened, std::vector<QString>{packagePath()});
    waitForInstaller();
    EXPECT_EQ(m_ends, 1);
}

// An answer that comes after the program began to stop starts nothing.
TEST_F(UpdateCheckerTest, AnAnswerAfterTheStopStartsNothing)
{
    m_screen.answerLater = true;
    ASSERT_TRUE(m_checker->checkOnRequest());
    ASSERT_TRUE(waitUntil([this] { return m_screen.waiting.size() == 1; }, 20000));
    m_checker->callOff();
    std::exchange(m_screen.waiting, {}).front()(true);
    EXPECT_TRUE(waitUntil([this] { return !m_checker->isChecking(); }, 20000));
    EXPECT_EQ(fetched(), QStringList{kVersionPath});
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(UpdateCheckerTest, DecliningStopsWhereTheUserSaidNo)
{
    // No to the offer: nothing is fetched.
    m_screen.answers = {false};
    checkByButton();
    EXPECT_EQ(m_screen.asked.size(), 1u);
    EXPECT_EQ(fetched(), QStringList{kVersionPath});

    // No to the close prompt: the verified package stays for later.
    s_sandbox->clearRequests();
    m_screen.asked.clear();
    m_screen.answers = {true, false};
    checkByButton();
    EXPECT_EQ(m_screen.asked.size(), 2u);
    EXPECT_EQ(fileBytes(packagePath()), fileBytes(kFixture));
    EXPECT_TRUE(m_opened.empty());

    // The next accepted offer deletes stored packages and fetches its own again.
    const QString older = UpdateChecker::packagePath(QStringLiteral("7.4.0.17"));
    QFile::copy(kFixture, older);
    QFile stale(packagePath());
    ASSERT_TRUE(stale.open(QIODevice::Append));
    stale.write("left over");
    stale.close();
    s_sandbox->clearRequests();
    m_screen.answers = {true, true};
    checkByButton();
    EXPECT_EQ(fetched(), (QStringList{kVersionPath, kPackageUrlPath}));
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_EQ(fileBytes(packagePath()), fileBytes(kFixture));
    EXPECT_EQ(m_opened, std::vector<QString>{packagePath()});
    waitForInstaller();
    EXPECT_EQ(m_ends, 1);
}

// The user says No in the installer, or it fails: the program keeps running and says where the
// package is; it never ends without a new version to start.
TEST_F(UpdateCheckerTest, AnInstallerThatInstallsNothingLeavesTheProgramRunning)
{
    struct Case
    {
        const char* what;
        const char* script;
        const char* ending;
    } cases[] = {
        {"declined", "exit 0", "exit status 0"},
        {"failed", "exit 1", "exit status 1"},
        {"killed", "kill -9 $$", "crashed"},
        {"same version", "printf 7.4.0.18 > \"$1\"", "exit status 0"},
        // The program file answers, but with no version number: nothing is known to restart.
        {"no version", "printf 'not found' > \"$1\"", "exit status 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        m_installerScript = QString::fromUtf8(c.script);
        m_screen.answers = {true, true};
        checkByButton();
        EXPECT_EQ(m_opened, std::vector<QString>{packagePath()});
        waitForInstaller();
        EXPECT_FALSE(m_checker->isInstalling());
        EXPECT_EQ(m_ends, 0);
        EXPECT_TRUE(QFileInfo::exists(packagePath()));
        EXPECT_TRUE(logText().contains(
            u"the package installer ended (%1); version 7.4.0.18 is still installed and keeps "
            "running; the package is in %2"_qs.arg(QString::fromUtf8(c.ending), packagePath())))
            << logText().toStdString();
        // A later check can run again.
        s_sandbox->clearRequests();
        m_screen.answers = {false};
        checkByButton();
        EXPECT_EQ(fetched(), QStringList{kVersionPath});
        TearDown();
    }
}

// Most desktops' xdg-open returns once it has handed the package on, and the user installs it
// afterwards: the new program file still restarts the program.
TEST_F(UpdateCheckerTest, AVersionInstalledAfterTheInstallerEndedRestartsTheProgram)
{
    m_installerScript = QStringLiteral("(sleep 1; printf %1 > \"$1\") & exit 0").arg(kOffered);
    m_screen.answers = {true, true};
    checkByButton();
    waitForInstaller();
    EXPECT_TRUE(logText().contains(u"version 7.4.0.18 is still installed and keeps running"_qs))
        << logText().toStdString();
    EXPECT_EQ(m_ends, 0);

    ASSERT_TRUE(waitUntil([this] { return m_ends > 0; }, 15000)) << logText().toStdString();
    EXPECT_TRUE(logText().contains(u"version 7.4.0.19 was installed; the program starts again"_qs))
        << logText().toStdString();
    settle();
    EXPECT_EQ(m_ends, 1);
}

TEST_F(UpdateCheckerTest, WhenNothingOpensThePackageTheProgramKeepsRunningAndSaysWhereItIs)
{
    m_openerTakesIt = false;
    m_screen.answers = {true, true};
    checkByButton();

    EXPECT_EQ(m_opened, std::vector<QString>{packagePath()});
    ASSERT_EQ(m_screen.told.size(), 1u);
    EXPECT_TRUE(m_screen.told[0].text.contains(packagePath()));
    EXPECT_TRUE(m_screen.told[0].text.contains(QLatin1String("keeps running")));
    EXPECT_TRUE(QFileInfo::exists(packagePath()));
    settle();
    EXPECT_EQ(m_ends, 0);
}

TEST_F(UpdateCheckerTest, TheScheduledCheckWaitsForACheckTheUserHasOpen)
{
    // The check is armed for once, 5 s after start.
    EXPECT_FALSE(m_checker->scheduleTimer()->isActive());
    m_checker->armScheduledCheck();
    EXPECT_TRUE(m_checker->scheduleTimer()->isActive());
    EXPECT_TRUE(m_checker->scheduleTimer()->isSingleShot());
    EXPECT_EQ(m_checker->scheduleTimer()->interval(), 5000);
    m_checker->scheduleTimer()->stop();

    // Its tick comes while the user's offer box is open: no second check inside the first,
    // the tick is put off, and the date is not recorded yet.
    m_screen.onAsk = [this] {
        m_screen.onAsk = nullptr;
        m_checker->runScheduledCheck();
        EXPECT_TRUE(m_checker->scheduleTimer()->isActive());
    };
    m_screen.answers = {false};
    checkByButton();
    EXPECT_EQ(fetched(), QStringList{kVersionPath});
    EXPECT_EQ(appSetting().updateLastCheck, QDate(2025, 1, 1));
    EXPECT_TRUE(m_checker->askedByUser());

    // Its later tick runs the scheduled check.
    checkOnSchedule();
    EXPECT_FALSE(m_checker->askedByUser());
    EXPECT_EQ(appSetting().updateLastCheck, QDate(2025, 3, 14));
}

} // namespace
