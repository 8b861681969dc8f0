// The transport in both connection modes against the local service stand-in over real TLS.

#include "ClientWait.h"
#include "ConnectProxy.h"
#include "EnvironmentValue.h"
#include "RecordingScreen.h"
#include "SandboxProcess.h"
#include "SandboxSuite.h"
#include "TestDataFolder.h"
#include "app/AppError.h"
#include "app/Cipher.h"
#include "app/LinkState.h"
#include "app/ProgramSettings.h"
#include "service/CurlTransport.h"
#include "service/LinkStatus.h"
#include "service/ServiceClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

using namespace std::chrono_literals;

namespace {

const QString kLinkPath = QStringLiteral("/printServer_api_link.php");
const QString kPollPath = QStringLiteral("/printServer_api_poll.php");

// What one request ended with, as send gathers it. Fields keep their defaults for whatever did not
// happen, so an empty reply with threw false means the request neither answered nor threw.
struct Outcome
{
    QString reply;
    int reports = 0; // calls of the system-mode error handler
    // Code given to the handler on its last call; it stays 0 when the handler never ran, which is
    // why the failure test can check it with EXPECT_NE.
    int lastCode = 0;
    bool threw = false;
    QString error;
};

// Parameterized by ConnectionMode, and the tests branch on systemMode(). gtest builds a new
// fixture for each test and mode, so every test starts with its own transport and client.
class TransportTest : public SandboxSuite
{
protected:
    void SetUp() override
    {
        SandboxSuite::SetUp();
        // Two seconds is what turns the sandbox's 6000 ms delay in the failure test into a
        // time-out, while the 600 ms delay of the event loop test still ends in a reply.
        client.setRequestTimeout(2s);
    }

    FormFields linkFields() const
    {
        // The first test builds its expected body from a second call of this method, so it relies
        // on the identifiers encrypting to the same text each time.
        return {{QStringLiteral("printServerGUID"), encryptIdentifier(QStringLiteral("7465-7374"))},
                {QStringLiteral("printerGUID"), encryptIdentifier(QStringLiteral("LINKED-1"))}};
    }

    // Runs one POST through postAndWait, which waits on the event loop, and folds both ways of
    // failing into the Outcome: handler calls are counted and a ServiceError is caught. Any other
    // exception, such as the runtime_error of a request that never ends, passes through and fails
    // the test.
    Outcome send(const QString& path, const FormFields& fields,
                 AgentRule agent = AgentRule::Program)
    {
        Outcome outcome;
        const ErrorHandler handler = [&outcome](const QString&, int code) {
            ++outcome.reports;
            outcome.lastCode = code;
        };
        try {
            outcome.reply = postAndWait(client, path, fields, handler, agent);
        } catch (const ServiceError& error) {
            outcome.threw = true;
            outcome.error = error.message();
        }
        return outcome;
    }

    // The one request the sandbox saw since the test began.
    JsonValue onlyRequest()
    {
        // EXPECT rather than ASSERT: a wrong count is reported but the test goes on, reading an
        // empty JsonValue when nothing was seen.
        const JsonValue seen = sandbox->requests();
        EXPECT_EQ(seen.items().size(), 1u);
        return seen.items().empty() ? JsonValue() : seen.items().front();
    }

    // Declared before client, which is built on a reference to it: members are built in
    // declaration order and destroyed in reverse, so the transport outlives the client.
    CurlTransport transport;
    ServiceClient client{transport};
};

// Gives the instantiations readable suffixes, e.g.
// Modes/TransportTest.OtherRequestsCarryTheProgramsAgentInBothModes/SystemMode.
std::string modeName(const ::testing::TestParamInfo<ConnectionMode>& info)
{
    return info.param == ConnectionMode::System ? "SystemMode" : "ApplicationMode";
}

TEST_P(TransportTest, LinkCheckReachesTheServiceWithEncodedFieldsAndTheRightAgent)
{
    // AgentRule::LinkCheck is the one rule whose User-Agent is expected to differ by mode; the
    // next test shows the default Program rule sending the program's agent in both.
    const Outcome outcome = send(kLinkPath, linkFields(), AgentRule::LinkCheck);
    EXPECT_FALSE(outcome.threw) << outcome.error.toStdString();
    EXPECT_EQ(outcome.reports, 0);
    EXPECT_EQ(outcome.reply,
              QStringLiteral(R"({"linked":"1","desc":"Box office","account":"Main Hall"})"));

    const JsonValue request = onlyRequest();
    const JsonValue& headers = *request.member(QStringLiteral("headers"));
    EXPECT_EQ(request.memberText(QStringLiteral("path")), kLinkPath);
    EXPECT_EQ(headers.memberText(QStringLiteral("Content-Type")),
              QStringLiteral("application/x-www-form-urlencoded"));
    EXPECT_EQ(headers.memberText(QStringLiteral("User-Agent")),
              systemMode() ? QStringLiteral("Mozilla/5.0 (compatible; Print Server 7.4.0.18)")
                           : QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    // Every "#" of the identifier texts goes out as "%23"; names unencoded, in order.
    QString expectedBody;
    // With the two fields this yields "printServerGUID=<text>&printerGUID=<text>": no "&" before
    // the first pair, each "#" written as "%23", every other character as it is.
    for (const FormField& field : linkFields()) {
        expectedBody += (expectedBody.isEmpty() ? QString() : QStringLiteral("&")) + field.name +
                        u'=' + QString(field.value).replace(u'#', QStringLiteral("%23"));
    }
    EXPECT_EQ(request.memberText(QStringLiteral("body")), expectedBody);
    // The sandbox decrypts what it received, so this shows the encrypted identifier came through
    // the form encoding intact.
    EXPECT_EQ(
        request.member(QStringLiteral("decrypted"))->memberText(QStringLiteral("printerGUID")),
        QStringLiteral("LINKED-1"));
    // The TLS version is checked only in application mode; system mode is left to whatever is
    // negotiated.
    if (!systemMode()) {
        EXPECT_EQ(request.memberText(QStringLiteral("tls")), QStringLiteral("TLSv1.2"));
    }
}

TEST_P(TransportTest, OtherRequestsCarryTheProgramsAgentInBothModes)
{
    const Outcome outcome = send(kPollPath, linkFields());
    // The scenario answers the poll with a job list, so only its start is compared.
    EXPECT_TRUE(outcome.reply.startsWith(QStringLiteral(R"({"job":[{"job_id":"12")")));
    const JsonValue request = onlyRequest();
    EXPECT_EQ(request.member(QStringLiteral("headers"))->memberText(QStringLiteral("User-Agent")),
              QStringLiteral("Mozilla/5.0 (compatible; Print Server 7.4.0.18)"));
}

TEST_P(TransportTest, AnErrorStatusIsTheReplyInSystemModeAndAFailureInApplicationMode)
{
    struct Case
    {
        const char* control;
        QString path;
        QString bodyPart;
    };
    // The first case resets the sandbox and asks for a path it does not serve, so the status comes
    // from the server itself; the others set a poll status, the second with the server's default
    // text and the third with a body of its own.
    const Case cases[] = {
        {R"({"reset":true})", QStringLiteral("/printServer_api_missing.php"),
         QStringLiteral("Not Found")},
        {R"({"operation":"poll","status":500})", kPollPath,
         QStringLiteral("Internal Server Error")},
        {R"({"operation":"poll","status":503,"body":"down for maintenance"})", kPollPath,
         QStringLiteral("down for maintenance")},
    };
    for (const Case& c : cases) {
        sandbox->control(c.control);
        const Outcome outcome = send(c.path, linkFields());
        // An HTTP error status never reaches the handler, in either mode.
        EXPECT_EQ(outcome.reports, 0) << c.control;
        // System mode hands back the error page as the reply; application mode throws and leaves
        // the reply empty.
        if (systemMode()) {
            EXPECT_FALSE(outcome.threw) << c.control;
            EXPECT_TRUE(outcome.reply.contains(c.bodyPart)) << outcome.reply.toStdString();
        } else {
            EXPECT_TRUE(outcome.threw) << c.control;
            EXPECT_TRUE(outcome.reply.isEmpty());
        }
    }
}

TEST_P(TransportTest, FailuresGoToTheHandlerInSystemModeAndToTheCallerInApplicationMode)
{
    struct Case
    {
        const char* name;
        const char* control;
        bool trustSandbox;
    };
    // The 6000 ms delay is three times the time-out set in SetUp. The third case resets the
    // sandbox so the request would succeed but for the missing trust.
    const Case cases[] = {
        {"slow reply past the time-out", R"({"operation":"poll","delayMs":6000})", true},
        {"connection dropped before the reply", R"({"operation":"poll","drop":"before"})", true},
        {"certificate not trusted", R"({"reset":true})", false},
    };
    for (const Case& c : cases) {
        sandbox->control(c.control);
        // Written in each case, so no case inherits the trust of the one before; an empty caFile
        // leaves the sandbox's authority untrusted, while the first two cases trust it so that
        // only the time-out or the drop fails them.
        appSetting().caFile = c.trustSandbox ? sandbox->caFile() : QString();
        const Outcome outcome = send(kPollPath, linkFields());
        EXPECT_TRUE(outcome.reply.isEmpty()) << c.name;
        // System mode reports once through the handler with a nonzero code and returns an empty
        // reply instead of throwing; application mode throws and never calls the handler.
        if (systemMode()) {
            EXPECT_FALSE(outcome.threw) << c.name;
            EXPECT_EQ(outcome.reports, 1) << c.name;
            EXPECT_NE(outcome.lastCode, 0) << c.name;
        } else {
            EXPECT_TRUE(outcome.threw) << c.name;
            EXPECT_EQ(outcome.reports, 0) << c.name;
        }
    }
}

TEST_P(TransportTest, AReplyCutOffWhileReadIsDroppedSilentlyInSystemMode)
{
    // Unlike a drop before the reply, a reply cut off partway is expected to produce neither a
    // handler call nor an exception in system mode, only an empty reply.
    sandbox->control(R"({"operation":"poll","drop":"midway"})");
    const Outcome outcome = send(kPollPath, linkFields());
    EXPECT_TRUE(outcome.reply.isEmpty());
    EXPECT_EQ(outcome.reports, 0);
    // threw is expected exactly when the mode is not system mode.
    EXPECT_EQ(outcome.threw, !systemMode());
}

TEST_P(TransportTest, RedirectsAreFollowedOnlyInSystemMode)
{
    // A 307 served once ("times":1) that points at the link path, so a followed redirect yields
    // the link check's reply rather than the poll's.
    sandbox->control(
        R"({"operation":"poll","status":307,"redirect":"/printServer_api_link.php","times":1})");
    const Outcome outcome = send(kPollPath, linkFields());
    if (systemMode()) {
        EXPECT_EQ(outcome.reply,
                  QStringLiteral(R"({"linked":"1","desc":"Box office","account":"Main Hall"})"));
    } else {
        EXPECT_TRUE(outcome.threw);
        // The sandbox saw a single request, so application mode did not send a second one to the
        // redirect target.
        EXPECT_EQ(sandbox->requests().items().size(), 1u);
    }
}

TEST_P(TransportTest, TheReplyIsDecodedByItsDeclaredCharacterSetElseUtf8ElseWindows1252)
{
    struct Case
    {
        const char* control;
        QString expected;
    };
    const Case cases[] = {
        // "café" in Latin-1 bytes, no character set declared: not UTF-8, so Windows-1252.
        {R"({"operation":"poll","bodyBase64":"Y2Fm6YA=","contentType":"text/plain"})",
         QStringLiteral("café€")},
        // The same text in UTF-8 without a declaration.
        {R"({"operation":"poll","bodyBase64":"Y2Fmw6k=","contentType":"text/plain"})",
         QStringLiteral("café")},
        // Declared ISO-8859-1: 0x80 is a C1 control there, not the euro sign.
        {R"({"operation":"poll","bodyBase64":"Y2Fm6YA=","contentType":"text/plain; charset=ISO-8859-1"})",
         QStringLiteral("café\u0080")},
    };
    // The first and third cases send the same bytes, so only the declared character set separates
    // their expected texts.
    for (const Case& c : cases) {
        sandbox->control(c.control);
        EXPECT_EQ(send(kPollPath, linkFields()).reply, c.expected) << c.control;
    }
}

TEST_P(TransportTest, NeitherModeHoldsUpTheEventLoopDuringARequest)
{
    // The reply is delayed by 600 ms, well past the timer's 50 ms but under the two-second
    // time-out, so a reply is still expected.
    sandbox->control(R"({"operation":"poll","delayMs":600})");
    bool ticked = false;
    QTimer timer;
    timer.setSingleShot(true);
    // The timer itself is the connection's context, so the lambda and its reference to ticked are
    // disconnected when the timer goes out of scope.
    QObject::connect(&timer, &QTimer::timeout, &timer, [&ticked] { ticked = true; });
    timer.start(50);
    const Outcome outcome = send(kPollPath, linkFields());
    EXPECT_FALSE(outcome.reply.isEmpty());
    // ticked can only be true if the timer's timeout was dispatched before send returned.
    EXPECT_TRUE(ticked);
}

TEST_P(TransportTest, TheLinkCheckShowsWhatTheServiceAnswersForEachPrinter)
{
    struct Case
    {
        QString printer;
        bool reachableBefore;
        QString status;
        bool reachableAfter;
    };
    // PLURAL-1 starts unreachable to show that an answer sets the flag; EMPTY-1 starts unreachable
    // to show that an empty answer leaves it as it was.
    const Case cases[] = {
        {QStringLiteral("LINKED-1"), true, QStringLiteral("Linked to Main Hall account"), true},
        {QStringLiteral("PLURAL-1"), false, QStringLiteral("Linked to North, South accounts"),
         true},
        {QStringLiteral("UNKNOWN-9"), true, QStringLiteral("Not linked to your Quillbay account"),
         true},
        // The service answers "{}": nothing to read, the flag stays as it was.
        {QStringLiteral("EMPTY-1"), false, QStringLiteral("Unable to connect to Quillbay website"),
         false},
    };
    // One screen for all cases, so statuses pile up and each case reads only the last one.
    RecordingScreen screen;
    LinkStatus linkStatus(client, screen);
    QObject context;
    for (const Case& c : cases) {
        // The settings and link state are shared application state; each case writes the printer
        // and the flag before it starts its check.
        appSetting().printerGUID = c.printer;
        appLinkState().internetConnection = c.reachableBefore;
        bool checked = false;
        linkStatus.updateDisplayAsync(&context, [&checked] { checked = true; });
        QElapsedTimer waited;
        waited.start();
        // Waits up to 20 seconds, processing events in 50 ms slices, for the callback; the ASSERT
        // below then stops the test rather than reading a status that was never updated.
        while (!checked && waited.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_TRUE(checked) << c.printer.toStdString();
        ASSERT_FALSE(screen.statuses.empty());
        EXPECT_EQ(screen.statuses.back().text, c.status) << c.printer.toStdString();
        EXPECT_EQ(appLinkState().internetConnection, c.reachableAfter) << c.printer.toStdString();
    }
    // No case puts up a message, not even the one whose answer is empty.
    EXPECT_TRUE(screen.messages.empty());
}

// Every TEST_P of the fixture runs once in each mode.
INSTANTIATE_TEST_SUITE_P(Modes, TransportTest,
                         ::testing::Values(ConnectionMode::System, ConnectionMode::Application),
                         modeName);

// Reuses the transport fixture and its mode parameter. Setup clears all six proxy variables so a
// test sees only what it sets; TearDown clears https_proxy alone, the one variable these tests
// set.
class ProxyTest : public TransportTest
{
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            qunsetenv(name);
        }
    }
    void TearDown() override { qunsetenv("https_proxy"); }
};

TEST_P(ProxyTest, TheEnvironmentsProxyIsUsedInSystemModeAndIgnoredInApplicationMode)
{
    // ConnectProxy records the hosts it is asked to tunnel to; system mode should ask it exactly
    // once, for the sandbox's host, while application mode should never reach it. Both modes still
    // get a JSON reply.
    ConnectProxy proxy;
    qputenv("https_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(proxy.port()));
    const Outcome outcome = send(kLinkPath, linkFields());
    EXPECT_TRUE(outcome.reply.startsWith(u'{')) << outcome.reply.toStdString();
    if (systemMode()) {
        ASSERT_EQ(proxy.targets().size(), 1u);
        EXPECT_EQ(proxy.targets().front(), sandbox->host().toStdString());
    } else {
        EXPECT_TRUE(proxy.targets().empty());
    }
}

TEST_P(ProxyTest, AProxyThatCannotBeReachedFailsOnlySystemMode)
{
    // A proxy on loopback port 9, which the test expects to be unreachable: system mode then fails
    // through the handler once with an empty reply, while application mode ignores the variable
    // and gets its reply.
    qputenv("https_proxy", "http://127.0.0.1:9");
    const Outcome outcome = send(kLinkPath, linkFields());
    if (systemMode()) {
        EXPECT_TRUE(outcome.reply.isEmpty());
        EXPECT_EQ(outcome.reports, 1);
    } else {
        EXPECT_TRUE(outcome.reply.startsWith(u'{'));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ProxyTest,
                         ::testing::Values(ConnectionMode::System, ConnectionMode::Application),
                         modeName);

// Calls the transport directly, with no client or event loop. A 40-byte limit must fail the
// transfer, mark it too large, leave no body and name the limit in the error text.
TEST(CurlTransportLimits, AReplyOverTheSizeLimitFails)
{
    SandboxProcess sandbox(QStringLiteral("service/scenario.json"));
    CurlTransport transport;
    for (const ConnectionMode mode : {ConnectionMode::System, ConnectionMode::Application}) {
        TransportOptions options;
        options.mode = mode;
        // The sandbox's authority is trusted, so the size limit is the only thing that can fail
        // the transfer.
        options.caFile = sandbox.caFile();
        options.maxBytes = 40; // the poll reply of the scenario is longer
        const FormFields printer{{QStringLiteral("printerGUID"),
                                  encryptText(QStringLiteral("LINKED-1"), kDefaultIdentifierKey)}};
        const TransferResult result = transport.post(
            QStringLiteral("https://") + sandbox.host() + kPollPath, printer, options);
        EXPECT_FALSE(result.completed);
        EXPECT_TRUE(result.tooLarge);
        EXPECT_TRUE(result.body.isEmpty());
        EXPECT_TRUE(result.errorText.contains(QStringLiteral("larger than")));
    }
}

// No caFile is given here, so trust depends on SSL_CERT_DIR and SSL_CERT_FILE, which each case
// sets through EnvironmentValue for the length of one loop pass.
TEST(CurlTransportTrust, TheSystemsAuthoritiesComeFromItsHashedFolderAndItsBundleVariable)
{
    SandboxProcess sandbox(QStringLiteral("service/scenario.json"));
    QTemporaryDir hashed;
    QTemporaryDir empty;
    ASSERT_TRUE(hashed.isValid() && empty.isValid());
    // A folder as the system keeps one: each authority under the hash of its name.
    ASSERT_TRUE(QFile::copy(sandbox.caFile(), hashed.filePath(QStringLiteral("sandbox-ca.pem"))));
    // openssl rehash adds hash-named links beside the copied file, the layout that OpenSSL's
    // folder lookup expects; the test stops if the tool is missing or fails.
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("rehash"), hashed.path()}), 0);
    const QString sandboxCa = sandbox.caFile();
    const QString missing = empty.filePath(QStringLiteral("none"));
    struct Case
    {
        const char* what;
        QString folder;
        // Null in three of the four cases; only the third points at the sandbox's authority.
        const QString* bundle;
        bool trusted;
    };
    const Case cases[] = {
        {"the authority in the hashed folder", hashed.path(), nullptr, true},
        {"a folder without it", empty.path(), nullptr, false},
        {"a folder without it, the bundle variable naming it", empty.path(), &sandboxCa, true},
        {"no folder: the system's own bundle, without it", missing, nullptr, false},
    };
    const FormFields printer{{QStringLiteral("printerGUID"),
                              encryptText(QStringLiteral("LINKED-1"), kDefaultIdentifierKey)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both values are in place before the inner loop builds its transports, and they last
        // until the end of the case.
        const EnvironmentValue folder("SSL_CERT_DIR", &c.folder);
        const EnvironmentValue bundle("SSL_CERT_FILE", c.bundle);
        // Trust from these variables is expected to be the same in both modes.
        for (const ConnectionMode mode : {ConnectionMode::System, ConnectionMode::Application}) {
            // A transport of its own: the authorities are read once per transport.
            CurlTransport transport;
            TransportOptions options;
            options.mode = mode;
            const TransferResult result = transport.post(
                QStringLiteral("https://") + sandbox.host() + kPollPath, printer, options);
            EXPECT_EQ(result.completed, c.trusted) << result.errorText.toStdString();
        }
    }
}

// One stand-in for the connection tests, set back to its scenario before each.
class CurlTransportConnections : public ::testing::Test
{
protected:
    // One sandbox process for the whole suite, started before the first test and ended after the
    // last; SetUp restores its scenario so one test's control changes do not reach the next.
    static void SetUpTestSuite()
    {
        s_sandbox = std::make_unique<SandboxProcess>(QStringLiteral("service/scenario.json"));
    }
    static void TearDownTestSuite() { s_sandbox.reset(); }
    void SetUp() override { s_sandbox->restore(); }

    static inline std::unique_ptr<SandboxProcess> s_sandbox;
};

TEST_F(CurlTransportConnections, AreKeptAliveBetweenRequestsAndRenewedWhenTheCaBundleChanges)
{
    SandboxProcess& sandbox = *s_sandbox;
    CurlTransport transport;
    const FormFields printer{{QStringLiteral("printerGUID"),
                              encryptText(QStringLiteral("LINKED-1"), kDefaultIdentifierKey)}};
    const QString url = QStringLiteral("https://") + sandbox.host() + kPollPath;
    // The same transport serves both modes, yet the first post in application mode is still
    // expected to open a connection, so a connection kept from system mode is not reused.
    for (const ConnectionMode mode : {ConnectionMode::System, ConnectionMode::Application}) {
        SCOPED_TRACE(mode == ConnectionMode::System ? "system mode" : "application mode");
        TransportOptions options;
        options.mode = mode;
        options.caFile = sandbox.caFile();
        const TransferResult first = transport.post(url, printer, options);
        const TransferResult second = transport.post(url, printer, options);
        ASSERT_TRUE(first.completed) << first.errorText.toStdString();
        ASSERT_TRUE(second.completed) << second.errorText.toStdString();
        // newConnections counts the connections a transfer opened: the first post opens one and
        // the second reuses it.
        EXPECT_EQ(first.newConnections, 1);
        EXPECT_EQ(second.newConnections, 0);
        EXPECT_EQ(second.body, first.body);

        // Without the bundle that vouches for the service the kept connection must not carry
        // the old trust over.
        options.caFile.clear();
        const TransferResult untrusted = transport.post(url, printer, options);
        EXPECT_FALSE(untrusted.completed);
        options.caFile = sandbox.caFile();
        // Restoring the bundle restores trust on the same transport.
        EXPECT_TRUE(transport.post(url, printer, options).completed);
    }
}

TEST_F(CurlTransportConnections, AConnectionTheServerClosedWhileIdleIsNoOutage)
{
    // The sandbox's certificates, on a server of our own that drops idle connections at once.
    SandboxProcess& sandbox = *s_sandbox;
    const std::string folder = sandbox.stateFolder().toStdString();
    // The sandbox's own certificate and key, so the sandbox's CA file vouches for this server as
    // well.
    httplib::SSLServer server((folder + "/server.pem").c_str(), (folder + "/server.key").c_str());
    ASSERT_TRUE(server.is_valid());
    // Idle connections are kept for one second; the 1600 ms sleep below outlasts it, so the second
    // post finds its kept connection closed by the server.
    server.set_keep_alive_timeout(1);
    server.Post("/ping", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("pong", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks, so the server runs on its own thread until stop.
    std::thread serving([&server] { server.listen_after_bind(); });

    CurlTransport transport;
    const QString url = QStringLiteral("https://127.0.0.1:%1/ping").arg(port);
    for (const ConnectionMode mode : {ConnectionMode::System, ConnectionMode::Application}) {
        TransportOptions options;
        options.mode = mode;
        options.caFile = sandbox.caFile();
        // An empty form is enough for /ping.
        ASSERT_TRUE(transport.post(url, {}, options).completed);
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        const TransferResult again = transport.post(url, {}, options);
        EXPECT_TRUE(again.completed) << again.errorText.toStdString();
        EXPECT_EQ(again.body, QByteArray("pong"));
    }
    // stop makes listen_after_bind return, which lets the join finish.
    server.stop();
    serving.join();
}

TEST_F(CurlTransportConnections, ACaBundleChangeDuringASystemModeTransferLeavesItsTrustAlone)
{
    // The pool drops the store of trusted authorities when the bundle setting changes. A
    // request on another thread does exactly that, while the transfer still has to hand the
    // store to a connection of its own: here the retry on a fresh connection after the server
    // dropped the kept-alive one. Freed under it, the store is used after its end and freed
    // twice (the sanitizers abort the run).
    SandboxProcess& sandbox = *s_sandbox;
    QTemporaryDir scratch;
    const QString sameAuthorities = scratch.path() + QStringLiteral("/ca-copy.pem");
    // The same authorities under another path: the setting changes but the trust does not, so
    // every request in the rounds is expected to succeed.
    ASSERT_TRUE(QFile::copy(sandbox.caFile(), sameAuthorities));
    CurlTransport transport;
    const FormFields printer{{QStringLiteral("printerGUID"),
                              encryptText(QStringLiteral("LINKED-1"), kDefaultIdentifierKey)}};
    const QString pollUrl = QStringLiteral("https://") + sandbox.host() + kPollPath;
    const QString linkUrl = QStringLiteral("https://") + sandbox.host() + kLinkPath;
    TransportOptions options;
    options.mode = ConnectionMode::System;
    options.caFile = sandbox.caFile();
    TransportOptions changed = options;
    changed.caFile = sameAuthorities;

    // Repeated three times; each round first makes sure a kept-alive connection exists for the
    // slow transfer to start on.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A kept-alive connection for the slow transfer to start on.
        ASSERT_TRUE(transport.post(pollUrl, printer, options).completed);
        // A 700 ms delay and a drop before the reply, for one request only, so the slow transfer
        // loses its kept connection and retries on a fresh one.
        sandbox.control(R"({"operation":"poll","delayMs":700,"drop":"before","times":1})");
        // launch::async puts the transfer on another thread; the reference captures stay valid
        // because slow.get() waits for it within the round.
        std::future<TransferResult> slow = std::async(
            std::launch::async, [&] { return transport.post(pollUrl, printer, options); });
        // 150 ms falls inside the 700 ms delay, so the changed setting arrives while the slow
        // transfer is still waiting.
        std::this_thread::sleep_for(150ms); // the slow transfer is under way
        const TransferResult meanwhile = transport.post(linkUrl, printer, changed);
        const TransferResult slowResult = slow.get();
        EXPECT_TRUE(meanwhile.completed) << meanwhile.errorText.toStdString();
        EXPECT_TRUE(slowResult.completed) << slowResult.errorText.toStdString();
        EXPECT_EQ(slowResult.newConnections, 1); // the retry on a fresh connection
        EXPECT_FALSE(slowResult.body.isEmpty());
        // Cleared here because SetUp restores the scenario only between tests, not between rounds.
        sandbox.control(R"({"reset":true})");
    }
    // And the transport still trusts what it should, under either setting.
    EXPECT_TRUE(transport.post(pollUrl, printer, changed).completed);
    EXPECT_TRUE(transport.post(pollUrl, printer, options).completed);
}

// The pool drops its store of trusted authorities when the bundle setting changes, here from a
// request on another thread made while a download is under way, before its first connection
// is up. The download then follows a redirect on a new connection (the server closes every
// connection after one reply). Unless the transfer holds a reference of its own to its store,
// it hands its connections a store already freed (the sanitizers abort the run, or the
// transfer hangs in OpenSSL on the store's freed lock).
TEST_F(CurlTransportConnections, ARedirectAfterACaBundleChangeMidTransferKeepsTheTransfersTrust)
{
    SandboxProcess& sandbox = *s_sandbox;
    const std::string folder = sandbox.stateFolder().toStdString();
    httplib::SSLServer server((folder + "/server.pem").c_str(), (folder + "/server.key").c_str());
    ASSERT_TRUE(server.is_valid());
    // The 303 reply closes its connection, so reaching /landed needs a second one: hence two new
    // connections below.
    server.set_keep_alive_max_count(1); // every reply closes its connection
    server.Get("/hop", [](const httplib::Request&, httplib::Response& response) {
        response.status = 303;
        response.set_header("Location", "/landed");
        response.set_content("see /landed", "text/plain");
    });
    server.Get("/landed", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("landed", "text/plain");
    });
    server.Post("/ping", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("pong", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    // A port of zero or less means binding failed.
    ASSERT_GT(port, 0);
    std::thread serving([&server] { server.listen_after_bind(); });

    QTemporaryDir scratch;
    const QString sameAuthorities = scratch.path() + QStringLiteral("/ca-copy.pem");
    ASSERT_TRUE(QFile::copy(sandbox.caFile(), sameAuthorities));
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(port);
    CurlTransport transport;
    TransportOptions first;
    first.mode = ConnectionMode::System;
    first.caFile = sandbox.caFile();
    TransportOptions second = first;
    second.caFile = sameAuthorities;

    // There and back again: each setting in turn is the one dropped under a transfer.
    for (const auto& [during, meanwhileWith] :
         {std::pair{first, second}, std::pair{second, first}}) {
        SCOPED_TRACE(during.caFile.toStdString());
        // Shared by the download's progress callback and this thread; changed wakes whichever side
        // is waiting.
        std::mutex mutex;
        std::condition_variable changed;
        bool underWay = false;
        bool changeMade = false;
        // The download's first progress report comes from inside the transfer: it holds the
        // transfer there until the setting has changed.
        const DownloadProgress holdUntilChanged = [&](qint64, qint64) {
            std::unique_lock lock(mutex);
            underWay = true;
            changed.notify_all();
            changed.wait_for(lock, 30s, [&] { return changeMade; });
            return true;
        };
        QByteArray landed;
        // The test expects only the final body here, so the 303's text must not reach the sink.
        const DownloadSink keep = [&landed](const char* data, qsizetype size) {
            landed.append(data, size);
            return true;
        };
        // options = during gives the thread its own copy of the settings, not a reference into the
        // pair list.
        std::future<TransferResult> hop = std::async(std::launch::async, [&, options = during] {
            return transport.download(base + QStringLiteral("/hop"), keep, options,
                                      holdUntilChanged);
        });
        {
            // The other request must not start until the download is inside its transfer.
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return underWay; }));
        }
        // Runs while the download is held in its progress callback, with the other CA file, which
        // changes the pool's setting under the held transfer.
        const TransferResult meanwhile =
            transport.post(base + QStringLiteral("/ping"), {}, meanwhileWith);
        {
            std::lock_guard lock(mutex);
            changeMade = true;
            changed.notify_all();
        }
        // A future from std::async blocks in its destructor until its thread ends, so returning
        // from a hung test would never finish; the process exits at once with a message instead.
        if (hop.wait_for(30s) != std::future_status::ready) {
            std::fputs("a transfer never ended after the CA bundle changed under it: its store "
                       "of trusted authorities was freed while it still used it\n",
                       stderr);
            std::_Exit(1);
        }
        const TransferResult hopResult = hop.get();
        EXPECT_TRUE(meanwhile.completed) << meanwhile.errorText.toStdString();
        EXPECT_EQ(meanwhile.body, QByteArray("pong"));
        EXPECT_TRUE(hopResult.completed) << hopResult.errorText.toStdString();
        // The status is the final one, after the redirect was followed.
        EXPECT_EQ(hopResult.status, 200);
        EXPECT_EQ(landed, QByteArray("landed"));
        EXPECT_EQ(hopResult.newConnections, 2); // the redirect went out on a connection of its own
    }
    // Neither setting lost its trust on the way, and none is granted without the bundle.
    EXPECT_TRUE(transport.post(base + QStringLiteral("/ping"), {}, first).completed);
    EXPECT_TRUE(transport.post(base + QStringLiteral("/ping"), {}, second).completed);
    TransportOptions none = first;
    // With no bundle the request must fail, so trust is not carried over from the pooled
    // connections of either setting.
    none.caFile.clear();
    EXPECT_FALSE(transport.post(base + QStringLiteral("/ping"), {}, none).completed);
    server.stop();
    serving.join();
}

} // namespace
