// The window's notices through the desktop's notification service: a private session bus of
// this test program, a stand-in service on it that records what it is sent and presses the
// notices' buttons as a user would, and the real window.
#include "PrivateSessionBus.h"
#include "RecordingPrompter.h"
#include "SandboxProcess.h"
#include "TestApplication.h"
#include "TestDataFolder.h"
#include "app/AppTitle.h"
#include "app/Cipher.h"
#include "tickets/PrintJournal.h"
#include "ui/SettingsPages.h"
#include "ui/SettingsWindow.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/types.h>

namespace {

constexpr int kWaitMs = 20000;
const QString kServiceName = QStringLiteral("org.freedesktop.Notifications");
const QString kServicePath = QStringLiteral("/org/freedesktop/Notifications");
const QString kFailedJob = u"job 12 (booking A12BCD) did not print (CUPS job 3 on capture was "
                           u"aborted); it prints again once the printer is ready (attempt 2 "
                           u"of 3)"_qs +
                           PrintJournal::historyHint();

// One notice as the service received it.
struct Received
{
    uint id = 0;
    QString appName;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    int urgency = 0;
    QString desktopEntry;
};

// A call to the stand-in, as a plain message: an interface object would introspect the
// service first, and Qt keeps what it learns for the life of the connection.
QDBusMessage callService(const QString& interface, const QString& method,
                         const QVariantList& arguments = {})
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kServiceName, kServicePath, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

bool serviceOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kServiceName).value();
}

// The stand-in notification service, a process of its own on the private bus.
class NotificationService
{
public:
    enum class Answer
    {
        Ids,
        Errors
    };

    ~NotificationService() { stop(); }

    bool start(Answer answer = Answer::Ids)
    {
        QStringList arguments{
            QStringLiteral(PRINTSERVER_SOURCE_DIR "/tests/ui/notification-service.py")};
        if (answer == Answer::Errors)
            arguments << QStringLiteral("--refuse");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        return m_process.waitForStarted(kWaitMs) &&
               QTest::qWaitFor(
                   [this] {
                       m_process.waitForReadyRead(10);
                       m_output += m_process.readAllStandardOutput();
                       return m_output.contains("ready") ||
                              m_process.state() == QProcess::NotRunning;
                   },
                   kWaitMs) &&
               m_output.contains("ready");
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(kWaitMs);
        // The bus lets the name go once it has seen the process leave.
        EXPECT_TRUE(QTest::qWaitFor([] { return !serviceOnBus(); }, kWaitMs))
            << "the stand-in's name stayed on the bus";
    }

    QList<Received> calls() const
    {
        const QDBusMessage reply =
            callService(QStringLiteral("test.NotificationRecorder"), QStringLiteral("Calls"));
        const QString json = reply.arguments().value(0).toString();
        QList<Received> calls;
        for (const QJsonValue& value : QJsonDocument::fromJson(json.toUtf8()).array()) {
            const QJsonObject call = value.toObject();
            Received received;
            received.id = static_cast<uint>(call[u"id"].toInt());
            received.appName = call[u"appName"].toString();
            received.appIcon = call[u"appIcon"].toString();
            received.summary = call[u"summary"].toString();
            received.body = call[u"body"].toString();
            for (const QJsonValue& action : call[u"actions"].toArray())
                received.actions << action.toString();
            received.urgency = call[u"urgency"].toInt();
            received.desktopEntry = call[u"desktopEntry"].toString();
            calls << received;
        }
        return calls;
    }

    // Waits until the service has received `count` notices in all.
    bool received(qsizetype count) const
    {
        return QTest::qWaitFor([&] { return calls().size() >= count; }, kWaitMs) &&
               calls().size() == count;
    }

    // The user presses the notice's button `key`, or closes the notice.
    void invokeAction(uint id, const QString& key) const { record(u"InvokeAction"_qs, {id, key}); }
    void close(uint id) const { record(u"Close"_qs, {id}); }

    // A notice of another program, sent to the same service.
    uint notifyAsAnotherProgram() const
    {
        const QDBusMessage reply = callService(
            kServiceName, QStringLiteral("Notify"),
            {QStringLiteral("Other"), uint(0), QString(), QStringLiteral("Other"),
             QStringLiteral("Other text"),
             QStringList{QStringLiteral("history"), QStringLiteral("Open")}, QVariantMap(), -1});
        return reply.arguments().value(0).toUInt();
    }

private:
    void record(const QString& method, const QVariantList& arguments) const
    {
        const QDBusMessage reply =
            callService(QStringLiteral("test.NotificationRecorder"), method, arguments);
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    QProcess m_process;
    QByteArray m_output;
};

class DesktopNotices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no private session bus";
        resetDataFolder();
        form = std::make_unique<SettingsWindow>(StartMode::Show, false);
        form->setPrompter(&prompter);
        form->installOwnSteps();
        form->runStartSequence();
    }

    // Sends `text` as a plain notice again and again until the service has one more notice
    // than `before`: a notice still on screen is not sent again, so this waits until the
    // window has seen the last one close.
    bool sentAgainOnceClosed(const QString& text, qsizetype before)
    {
        return QTest::qWaitFor(
            [&] {
                form->notify(appTitle(), text, MessageIcon::Warning);
                return service.calls().size() > before;
            },
            kWaitMs);
    }

    NotificationService service;
    RecordingPrompter prompter;
    std::unique_ptr<SettingsWindow> form;
};

TEST_F(DesktopNotices, ArriveAsNotificationsWithTheirActions)
{
    ASSERT_TRUE(service.start());
    const struct
    {
        const char* name;
        std::function<void(SettingsWindow&)> send;
        QString body;
        QStringList actions;
        int urgency;
    } cases[] = {
        {"a warning",
         [](SettingsWindow& f) {
             f.notify(appTitle(), u"the print system cannot say what became of the jobs"_qs,
                      MessageIcon::Warning);
         },
         u"the print system cannot say what became of the jobs"_qs,
         {},
         1},
        {"an error stays until it is read",
         [](SettingsWindow& f) {
             f.notify(appTitle(), u"no ticket printer selected"_qs, MessageIcon::Error);
         },
         u"no ticket printer selected"_qs,
         {},
         2},
        {"a failed job leads to the history",
         [](SettingsWindow& f) { f.notifyFailedJob(appTitle(), kFailedJob); },
         kFailedJob,
         {u"default"_qs, u"Open Print History"_qs, u"history"_qs, u"Open Print History"_qs},
         1},
    };
    qsizetype sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.send(*form);
        ASSERT_TRUE(service.received(++sent));
        const Received notice = service.calls().constLast();
        EXPECT_EQ(notice.appName, u"Print Server"_qs);
        EXPECT_EQ(notice.appIcon, u"printserver"_qs);
        EXPECT_EQ(notice.desktopEntry, u"printserver"_qs);
        EXPECT_EQ(notice.summary, u"Print Server"_qs);
        EXPECT_EQ(notice.body, c.body);
        EXPECT_EQ(notice.actions, c.actions);
        EXPECT_EQ(notice.urgency, c.urgency);
    }
    EXPECT_TRUE(prompter.notices.isEmpty());
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_FALSE(form->isVisible()); // nothing took the window's place or focus
}

TEST_F(DesktopNotices, TheSameNoticeIsNotRepeatedWhileItIsShown)
{
    ASSERT_TRUE(service.start());
    const QString text = u"the print system cannot say what became of the jobs"_qs;
    form->notify(appTitle(), text, MessageIcon::Warning);
    ASSERT_TRUE(service.received(1));
    form->notify(appTitle(), text, MessageIcon::Warning);
    form->notifyFailedJob(appTitle(), kFailedJob);
    ASSERT_TRUE(service.received(2)); // the other notice, not the repeated one
    EXPECT_EQ(service.calls().constLast().body, kFailedJob);

    // Once the user has closed it, the same notice is news again.
    service.close(service.calls().constFirst().id);
    ASSERT_TRUE(sentAgainOnceClosed(text, 2));
    const QList<Received> calls = service.calls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[2].body, text);
    EXPECT_TRUE(prompter.notices.isEmpty());
}

TEST_F(DesktopNotices, TheirActionOpensThePrintHistory)
{
    ASSERT_TRUE(service.start());
    uint sent = 0;
    // The button, and a click on the notice itself.
    for (const QString& key : {u"history"_qs, u"default"_qs}) {
        SCOPED_TRACE(key.toStdString());
        form->hide();
        form->pages()->selectPage(SettingsPages::ConnectionSettings);
        form->notifyFailedJob(appTitle(), kFailedJob);
        ASSERT_TRUE(service.received(++sent));
        service.invokeAction(service.calls().constLast().id, key);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->isVisible(); }, kWaitMs));
        EXPECT_EQ(form->pages()->currentPage(), SettingsPages::PrintHistory);
    }
}

TEST_F(DesktopNotices, AnotherProgramsActionsAreNotTheirs)
{
    ASSERT_TRUE(service.start());
    const QString text = u"the print system cannot say what became of the jobs"_qs;
    form->notify(appTitle(), text, MessageIcon::Warning);
    ASSERT_TRUE(service.received(1));
    const uint ours = service.calls().constFirst().id;
    const uint theirs = service.notifyAsAnotherProgram();
    ASSERT_NE(theirs, 0u);
    service.invokeAction(theirs, u"history"_qs);
    // The service's signals arrive in order: once the window has seen our notice close, it has
    // seen the other program's action too.
    service.close(ours);
    ASSERT_TRUE(sentAgainOnceClosed(text, 2));
    EXPECT_FALSE(form->isVisible());
}

TEST_F(DesktopNotices, WithoutAServiceABoxAppearsAskedAtEveryNotice)
{
    ASSERT_FALSE(serviceOnBus());
    form->notify(appTitle(), u"first"_qs, MessageIcon::Warning);
    ASSERT_EQ(prompter.notices.size(), 1);
    EXPECT_EQ(prompter.notices[0].caption, u"Print Server"_qs);
    EXPECT_EQ(prompter.notices[0].text, u"first"_qs);

    // A service that starts after the window is used from then on.
    ASSERT_TRUE(service.start());
    form->notify(appTitle(), u"second"_qs, MessageIcon::Warning);
    ASSERT_TRUE(service.received(1));
    EXPECT_EQ(service.calls().constFirst().body, u"second"_qs);

    // And one that has gone is not waited for.
    service.stop();
    form->notifyFailedJob(appTitle(), kFailedJob);
    ASSERT_EQ(prompter.notices.size(), 2);
    EXPECT_EQ(prompter.notices[1].text, kFailedJob);
}

TEST_F(DesktopNotices, AServiceThatRefusesTheNoticeLeavesItToABox)
{
    ASSERT_TRUE(service.start(NotificationService::Answer::Errors));
    form->notifyFailedJob(appTitle(), kFailedJob);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter.notices.isEmpty(); }, kWaitMs));
    ASSERT_EQ(prompter.notices.size(), 1);
    EXPECT_EQ(prompter.notices[0].text, kFailedJob);
    // Refused, it is not on screen: the next one is tried again.
    form->notifyFailedJob(appTitle(), kFailedJob);
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompter.notices.size() == 2; }, kWaitMs));
}

// The real program, started from the menu with no printer chosen while bookings wait: the
// print loop's notice arrives as a notification from "Print Server", and no box is shown.
TEST(DesktopNoticesOfTheProgram, ThePrintLoopsNoticeArrivesAsANotification)
{
    SandboxProcess sandbox(QStringLiteral("../../tools/sandbox/scenarios/demo.json"));
    ASSERT_TRUE(sandbox.running());
    NotificationService service;
    ASSERT_TRUE(service.start());

    QTemporaryDir home;
    const QString settings = home.path() + u"/Quillbay/PrintServer/Settings/userSettings.ini"_qs;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QStringLiteral("[settings]\r\nurlAPI=%1\r\nurlCDN=%1\r\ncaFile=%2\r\n"
                       "printerGUID=%3\r\npollAlways=1\r\npollInterval=5\r\n"
                       "[update]\r\nupdateOn=0\r\n")
            .arg(sandbox.host(), sandbox.caFile(), encryptIdentifier(QStringLiteral("RVPBOX001")))
            .toUtf8());
    file.close();
    const QString runtime = home.path() + u"/runtime"_qs;
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PRINTSERVER_BINARY_DIR "/src/printServer"),
                  {QStringLiteral("show")});
    ASSERT_TRUE(program.waitForStarted(kWaitMs));

    const QString notice = u"No ticket printer and/or ticket template selected"_qs;
    const auto noticeArrived = [&] {
        for (const Received& call : service.calls()) {
            if (call.body.contains(notice))
                return true;
        }
        return false;
    };
    const bool arrived = QTest::qWaitFor(noticeArrived, 60000);
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    const QByteArray errors = program.readAllStandardError();
    ASSERT_TRUE(arrived) << errors.constData();
    for (const Received& call : service.calls()) {
        EXPECT_EQ(call.appName, u"Print Server"_qs);
        EXPECT_EQ(call.summary, u"Print Server"_qs);
    }
    // Without a display a box would have gone to standard error instead.
    EXPECT_FALSE(errors.contains(notice.toUtf8())) << errors.constData();
    EXPECT_EQ(program.exitCode(), 0) << errors.constData();
}

// A program start with its own data folder and runtime folder, on the test's private bus.
class ProgramHome
{
public:
    ProgramHome()
    {
        QDir().mkpath(settingsPath().section(u'/', 0, -2));
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString settingsPath() const
    {
        return m_home.path() + u"/Quillbay/PrintServer/Settings/userSettings.ini"_qs;
    }
    QString runtime() const { return m_home.path() + u"/runtime"_qs; }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

private:
    QTemporaryDir m_home;
};

// The program started at login (tray mode) while a service without a window already prints for
// the same user: instead of ending without a sign, it says so in a notification.
TEST(DesktopNoticesOfTheProgram, ATrayStartBesideAHeadlessServiceSaysSo)
{
    NotificationService service;
    ASSERT_TRUE(service.start());
    ProgramHome home;
    QFile file(home.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The service is out of reach at once: nothing waits for the network.
    file.write("[settings]\r\nurlAPI=127.0.0.1:9\r\nurlCDN=127.0.0.1:9\r\n"
               "[update]\r\nupdateOn=0\r\n");
    file.close();

    QProcess headless;
    headless.setProcessEnvironment(home.environment());
    headless.start(QStringLiteral(PRINTSERVER_BINARY_DIR "/src/printServer"),
                   {QStringLiteral("--headless")});
    ASSERT_TRUE(headless.waitForStarted(kWaitMs));
    QByteArray said;
    const auto started = [&] {
        headless.waitForReadyRead(50);
        said += headless.readAllStandardError();
        return said.contains("state:");
    };
    ASSERT_TRUE(QTest::qWaitFor(started, 60000));

    QProcess tray;
    tray.setProcessEnvironment(home.environment());
    tray.start(QStringLiteral(PRINTSERVER_BINARY_DIR "/src/printServer"), QStringList());
    ASSERT_TRUE(tray.waitForFinished(60000));
    EXPECT_EQ(tray.exitCode(), 0) << tray.readAllStandardError().constData();
    ASSERT_TRUE(service.received(1));
    const Received notice = service.calls().constFirst();
    EXPECT_EQ(notice.summary, u"Print Server"_qs);
    EXPECT_EQ(notice.body, u"Print Server already prints on this computer, as a service without a "
                           u"window. To change its settings, open Print Server from the "
                           u"applications menu."_qs);
    EXPECT_EQ(headless.state(), QProcess::Running);
    headless.terminate();
    EXPECT_TRUE(headless.waitForFinished(kWaitMs));
}

} // namespace

int main(int argc, char** argv)
{
    // Whatever bus the environment names, the tests use their own.
    const PrivateSessionBus bus;
    if (bus.running())
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address());
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return runTests(argc, argv, TestApplication::Widgets);
}
