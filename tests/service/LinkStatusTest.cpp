// The link check and status display against a scripted transport.

#include "service/LinkStatus.h"

#include "ClientWait.h"
#include "RecordingScreen.h"
#include "ScriptedTransport.h"
#include "TestDataFolder.h"
#include "app/AppTitle.h"
#include "app/Cipher.h"
#include "app/LinkState.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "service/ServiceClient.h"

#include <gtest/gtest.h>

namespace {

// Status texts compared throughout: kNotLinked when the service answered without a link,
// kUnreachable when the connection counts as lost.
const QString kNotLinked = QStringLiteral("Not linked to your Quillbay account");
const QString kUnreachable = QStringLiteral("Unable to connect to Quillbay website");

// Members are initialised in declaration order, so transport must come before client, and client
// and screen before linkStatus, which holds both.
class LinkStatusFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Looping tests call SetUp again, so each connection mode starts from freshly reset
        // settings and folders.
        resetServiceSettings();
        createDataFolders();
    }

    void useMode(ConnectionMode mode)
    {
        // The mode is read only from this flag: true selects system mode, false selects
        // application mode.
        appSetting().internetConnectionWebPost = mode == ConnectionMode::System;
    }

    // Needs at least one recorded status; back() on an empty list is undefined.
    const RecordingScreen::Status& lastStatus() const { return screen.statuses.back(); }

    ScriptedTransport transport;
    ServiceClient client{transport};
    RecordingScreen screen;
    LinkStatus linkStatus{client, screen};
};

// reachableBefore seeds internetConnection before the check; the other fields are what the check
// must leave behind and show.
struct ReplyCase
{
    const char* name;
    bool reachableBefore;
    QByteArray reply;
    bool linked;
    QString status;
    QString description;
    bool reachableAfter;
};

class LinkReplies : public LinkStatusFixture, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P(LinkReplies, ShowTheLinkStateTheReplyCarries)
{
    const ReplyCase& c = GetParam();
    // Each row runs in both modes. Settings and the screen recorder are reset between passes so
    // the second pass sees nothing left over.
    for (const ConnectionMode mode : {ConnectionMode::System, ConnectionMode::Application}) {
        SetUp();
        screen = RecordingScreen();
        useMode(mode);
        appLinkState().internetConnection = c.reachableBefore;
        appLinkState().printerLinked = true; // the check starts from "not linked"
        transport.reply(c.reply);

        // The assertions follow right after the call, so against the scripted transport the check
        // has finished by the time it returns.
        linkStatus.updateDisplayAsync(nullptr);

        const LinkState& link = appLinkState();
        EXPECT_EQ(link.printerLinked, c.linked) << c.name;
        EXPECT_EQ(link.internetConnection, c.reachableAfter) << c.name;
        ASSERT_EQ(screen.statuses.size(), 1u) << c.name;
        EXPECT_EQ(lastStatus().text, c.status) << c.name;
        // The expected icon: linked wins; otherwise a reachable service means NotLinked, and an
        // unreachable one means NoConnection.
        const PrinterLink shown = c.linked           ? PrinterLink::Linked
                                  : c.reachableAfter ? PrinterLink::NotLinked
                                                     : PrinterLink::NoConnection;
        EXPECT_EQ(lastStatus().link, shown) << c.name;
        EXPECT_EQ(lastStatus().descriptionVisible, c.linked) << c.name;
        EXPECT_EQ(lastStatus().description, c.description) << c.name;
        // Exactly two tray states: Starting while the check runs, then the final state.
        ASSERT_EQ(screen.trayStates.size(), 2u) << c.name;
        EXPECT_EQ(screen.trayStates.front(), TrayState::Starting);
        EXPECT_EQ(screen.trayStates.back(),
                  c.linked ? TrayState::Connected : TrayState::NotConnected);
        EXPECT_EQ(screen.testTicketButtonUpdates, 1) << c.name;
        EXPECT_TRUE(screen.messages.empty()) << c.name;
    }
}

// "linked" counts as true for "1", JSON true, "TRUE" and any nonzero number such as -2.5; "0",
// "0.0", "yes" and null mean not linked. A comma in the account gives the plural "accounts", and a
// missing account leaves two spaces. Only text starting with '{' that is not exactly "{}" marks
// the service reachable; other replies keep the earlier internetConnection value. A description is
// shown only when linked.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkReplies,
    ::testing::Values(ReplyCase{"linked string 1", true,
                                R"({"linked":"1","desc":"Box office","account":"Main Hall"})", true,
                                QStringLiteral("Linked to Main Hall account"),
                                QStringLiteral("Box office"), true},
                      ReplyCase{"JSON true, plural accounts", true,
                                R"({"linked":true,"desc":"","account":"North, South"})", true,
                                QStringLiteral("Linked to North, South accounts"), QString(), true},
                      ReplyCase{"TRUE in capitals", true, R"({"linked":"TRUE","account":"A"})",
                                true, QStringLiteral("Linked to A account"), QString(), true},
                      ReplyCase{"a number other than 0", true, R"({"linked":-2.5,"account":"A"})",
                                true, QStringLiteral("Linked to A account"), QString(), true},
                      ReplyCase{"missing account", true, R"({"linked":true})", true,
                                QStringLiteral("Linked to  account"), QString(), true},
                      ReplyCase{"string 0 after an outage", false, R"({"linked":"0"})", false,
                                kNotLinked, QString(), true},
                      ReplyCase{"0.0 is zero", true, R"({"linked":"0.0","account":"A"})", false,
                                kNotLinked, QString(), true},
                      ReplyCase{"yes is neither a number nor true", true,
                                R"({"linked":"yes","desc":"Box office","account":"Main Hall"})",
                                false, kNotLinked, QString(), true},
                      ReplyCase{"null", true, R"({"linked":null,"account":"A"})", false, kNotLinked,
                                QString(), true},
                      ReplyCase{"{} after an outage leaves the flag", false, "{}", false,
                                kUnreachable, QString(), false},
                      ReplyCase{"{} while reachable", true, "{}", false, kNotLinked, QString(),
                                true},
                      ReplyCase{"begins with { but is not JSON", false, R"({"linked":"1",)", false,
                                kNotLinked, QString(), true},
                      ReplyCase{"an error page", true, "<html>Server error</html>", false,
                                kNotLinked, QString(), true},
                      ReplyCase{"a blank before the brace", false, R"( {"linked":"1"})", false,
                                kUnreachable, QString(), false},
                      ReplyCase{"empty", true, "", false, kNotLinked, QString(), true}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) {
        // Test names may hold only letters, digits and '_', so every other character becomes '_';
        // for example "linked string 1" becomes "linked_string_1".
        std::string name;
        for (const char c : std::string(info.param.name)) {
            // Casts to unsigned char because std::isalnum on a negative char is undefined.
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// Both identifiers go out as encrypted field values in a fixed order, and decryptIdentifier must
// recover the plain text. Only the user agent differs between the two modes.
TEST_F(LinkStatusFixture, TheCheckSendsBothIdentifiersEncryptedAndTheModesAgent)
{
    appSetting().printServerGUID = QStringLiteral("6F73-686F");
    appSetting().printerGUID = QStringLiteral("PRN#1");
    for (const ConnectionMode mode : {ConnectionMode::System, ConnectionMode::Application}) {
        useMode(mode);
        transport.reply("{}");
        linkStatus.updateDisplayAsync(nullptr);
        const RecordedRequest& post = transport.requests.back();
        EXPECT_EQ(post.url, QStringLiteral("https://127.0.0.1:9/printServer_api_link.php"));
        ASSERT_EQ(post.fields.size(), 2u);
        EXPECT_EQ(post.fields[0].name, QStringLiteral("printServerGUID"));
        EXPECT_EQ(decryptIdentifier(post.fields[0].value), QStringLiteral("6F73-686F"));
        EXPECT_EQ(post.fields[1].name, QStringLiteral("printerGUID"));
        EXPECT_EQ(decryptIdentifier(post.fields[1].value), QStringLiteral("PRN#1"));
        EXPECT_EQ(post.options.mode, mode);
        EXPECT_EQ(post.options.userAgent,
                  mode == ConnectionMode::System
                      ? QStringLiteral("Mozilla/5.0 (compatible; Print Server 7.4.0.18)")
                      : QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    }
}

TEST_F(LinkStatusFixture, AnOutageIsLoggedAndBoxedOnceUntilACheckSucceedsAgain)
{
    for (const ConnectionMode mode : {ConnectionMode::System, ConnectionMode::Application}) {
        SetUp();
        screen = RecordingScreen();
        useMode(mode);
        // SetUp does not clear the log here, so line counts are taken relative to this starting
        // count.
        const int logBefore = logLinesEqual(LinkStatus::kConnectionLostLogLine);
        const bool system = mode == ConnectionMode::System;

        // First failure: one log line, the box, the unreachable state.
        transport.failToConnect();
        linkStatus.updateDisplayAsync(nullptr);
        EXPECT_FALSE(appLinkState().internetConnection);
        // The first failure adds exactly one outage line.
        EXPECT_EQ(logLinesEqual(LinkStatus::kConnectionLostLogLine), logBefore + 1);
        ASSERT_EQ(screen.messages.size(), 1u);
        EXPECT_EQ(screen.messages[0].caption, appTitle());
        EXPECT_EQ(screen.messages[0].icon, MessageIcon::Error);
        EXPECT_EQ(screen.messages[0].text, LinkStatus::kConnectionLostBoxText);
        EXPECT_TRUE(screen.messages[0].text.startsWith(
            QStringLiteral("Print Server is unable to connect to the Quillbay website.\r\n\r\n")));
        // Advice that fits Linux: a firewall and a proxy variable, no antivirus permission.
        EXPECT_TRUE(screen.messages[0].text.contains(QStringLiteral("https_proxy")));
        EXPECT_FALSE(screen.messages[0].text.contains(QStringLiteral("antivirus")));
        EXPECT_FALSE(screen.messages[0].text.contains(QStringLiteral(".exe")));
        EXPECT_EQ(lastStatus().text, kUnreachable);
        EXPECT_EQ(lastStatus().link, PrinterLink::NoConnection);
        EXPECT_EQ(screen.trayStates.back(), TrayState::NotConnected);
        // Application mode ends the check right there; system mode goes on to the end.
        EXPECT_EQ(screen.testTicketButtonUpdates, system ? 1 : 0);

        // Still down: nothing more is logged or boxed.
        transport.failToConnect();
        linkStatus.updateDisplayAsync(nullptr);
        EXPECT_EQ(logLinesEqual(LinkStatus::kConnectionLostLogLine), logBefore + 1);
        EXPECT_EQ(screen.messages.size(), 1u);
        EXPECT_EQ(lastStatus().text, kUnreachable);
        EXPECT_EQ(screen.testTicketButtonUpdates, system ? 2 : 1);

        // "{}" answers but carries nothing: still the unreachable state.
        transport.reply("{}");
        linkStatus.updateDisplayAsync(nullptr);
        EXPECT_FALSE(appLinkState().internetConnection);
        EXPECT_EQ(lastStatus().text, kUnreachable);

        // Back: linked, and a later outage is reported afresh.
        transport.reply(R"({"linked":"1","desc":"Box office","account":"Main Hall"})");
        linkStatus.updateDisplayAsync(nullptr);
        EXPECT_TRUE(appLinkState().internetConnection);
        EXPECT_EQ(lastStatus().text, QStringLiteral("Linked to Main Hall account"));
        // After the linked reply the outage flag is reset, so this failure logs and shows a box
        // again, bringing the totals to two.
        transport.failToConnect();
        linkStatus.updateDisplayAsync(nullptr);
        EXPECT_EQ(logLinesEqual(LinkStatus::kConnectionLostLogLine), logBefore + 2);
        EXPECT_EQ(screen.messages.size(), 2u);
    }
}

// The system-mode step runs first and leaves the connection up. A status of 500 in system mode is
// still a reply: reachable, not linked. In application mode the same reply is an outage, and this
// step shows exactly one box.
TEST_F(LinkStatusFixture, AnErrorStatusIsAnOutageOnlyInApplicationMode)
{
    useMode(ConnectionMode::System);
    transport.reply("<html>Internal Server Error</html>", 500);
    linkStatus.updateDisplayAsync(nullptr);
    EXPECT_TRUE(appLinkState().internetConnection);
    EXPECT_EQ(lastStatus().text, kNotLinked);

    useMode(ConnectionMode::Application);
    transport.reply("<html>Internal Server Error</html>", 500);
    linkStatus.updateDisplayAsync(nullptr);
    EXPECT_FALSE(appLinkState().internetConnection);
    EXPECT_EQ(lastStatus().text, kUnreachable);
    EXPECT_EQ(screen.messages.size(), 1u);
}

TEST_F(LinkStatusFixture, WpErrorReportsOnceWithoutABoxAndRequestFailedReportsEveryTime)
{
    const QString& line = LinkStatus::kConnectionLostLogLine;
    const int before = logLinesEqual(line);
    // The second call with the same code adds no line and no second status.
    linkStatus.requestError(QStringLiteral("ignored"), 12029);
    linkStatus.requestError(QStringLiteral("ignored"), 12029);
    EXPECT_EQ(logLinesEqual(line), before + 1);
    EXPECT_TRUE(screen.messages.empty());
    // requestError updates the status once and raises no box.
    EXPECT_EQ(screen.statuses.size(), 1u);
    EXPECT_EQ(lastStatus().text, kUnreachable);
    // printerLinked keeps its value until the next check.
    appLinkState().printerLinked = true;
    // requestFailed logs on every call (two more lines) but shows no box and leaves printerLinked
    // alone.
    linkStatus.requestFailed();
    linkStatus.requestFailed();
    EXPECT_EQ(logLinesEqual(line), before + 3);
    EXPECT_TRUE(screen.messages.empty());
    EXPECT_TRUE(appLinkState().printerLinked);
    EXPECT_EQ(lastStatus().text, kUnreachable);
    EXPECT_EQ(screen.trayStates.back(), TrayState::NotConnected);
}

// A 200 response that broke off partway through is, in system mode, an empty reply: the service
// counts as reached but not linked, and no outage line is written.
TEST_F(LinkStatusFixture, AReplyCutOffInSystemModeIsAnEmptyReplyWithoutReport)
{
    useMode(ConnectionMode::System);
    TransferResult cutOff;
    cutOff.responseStarted = true;
    cutOff.status = 200;
    cutOff.errorCode = 18;
    cutOff.errorText = QStringLiteral("transfer closed with bytes remaining");
    transport.script.push_back(cutOff);
    const int before = logLinesEqual(LinkStatus::kConnectionLostLogLine);
    linkStatus.updateDisplayAsync(nullptr);
    EXPECT_TRUE(appLinkState().internetConnection);
    EXPECT_EQ(lastStatus().text, kNotLinked);
    EXPECT_EQ(logLinesEqual(LinkStatus::kConnectionLostLogLine), before);
}

// A reply the service began but that cannot be used says what is wrong with it, once while it
// lasts, and is never taken for a lost connection: the service was reached.
struct TroubleCase
{
    const char* name;
    bool tooLarge; // else past its deadline
    // The cause in lower case as it appears inside the log line; the notice capitalises its first
    // letter.
    QString text;
};

class UnusableServiceReplies : public LinkStatusFixture,
                               public ::testing::WithParamInterface<TroubleCase>
{
protected:
    // Scripts one started 200 response flagged either too large or past its deadline. The
    // transport's error text differs from the expected cause text, so the expected wording has to
    // come from the client and not the transport. A 1500 ms deadline is worded "1.5 s".
    void queueTrouble()
    {
        TransferResult result;
        result.responseStarted = true;
        result.status = 200;
        if (GetParam().tooLarge) {
            result.tooLarge = true;
            result.errorCode = 63;
            result.errorText = QStringLiteral("the reply is larger than 16 MiB");
        } else {
            result.pastDeadline = true;
            result.deadline = std::chrono::milliseconds(1500);
            result.errorCode = 28;
            result.errorText = QStringLiteral("no whole reply within 1500 ms");
        }
        transport.script.push_back(result);
    }
};

TEST_P(UnusableServiceReplies, AreNamedOnceAndAreNoOutage)
{
    const TroubleCase& c = GetParam();
    const QString poll = QStringLiteral("/printServer_api_poll.php");
    const QString pollLine = QStringLiteral("polling server print queue: ") + c.text +
                             QStringLiteral("; nothing was printed from it");
    // SCOPED_TRACE marks failures with the mode, since both passes share one test body.
    for (const ConnectionMode mode : {ConnectionMode::System, ConnectionMode::Application}) {
        SCOPED_TRACE(mode == ConnectionMode::System ? "system mode" : "application mode");
        SetUp();
        useMode(mode);
        // Linked, and a whole reply that ends whatever trouble the other mode left.
        appLinkState().internetConnection = true;
        transport.reply(R"({"linked":"1","desc":"Box office","account":"Main Hall"})");
        linkStatus.updateDisplayAsync(nullptr);
        ASSERT_TRUE(appLinkState().printerLinked);
        // A whole poll reply clears any notice state from the previous pass. The screen is then
        // reset so that notice and status counts start at zero.
        transport.reply(R"({"job":[]})");
        postAndWait(client, poll, {}, {});
        screen = RecordingScreen();
        const int outages = logLinesEqual(LinkStatus::kConnectionLostLogLine);
        const int lines = logLinesEqual(pollLine);

        int reports = 0;
        // Counts error-handler calls; an unusable reply must not reach the handler at all.
        const ErrorHandler handler = [&reports](const QString&, int) { ++reports; };
        // Two identical troubles in a row must give one log line and one notice, not two.
        for (int attempt = 0; attempt < 2; ++attempt) {
            queueTrouble();
            bool delivered = true;
            EXPECT_TRUE(
                postAndWait(client, poll, {}, handler, AgentRule::Program, &delivered).isEmpty());
            EXPECT_FALSE(delivered);
        }
        EXPECT_EQ(reports, 0);
        EXPECT_TRUE(appLinkState().internetConnection);
        EXPECT_EQ(logLinesEqual(pollLine), lines + 1);
        ASSERT_EQ(screen.notices.size(), 1);
        // For example, the deadline case expects "The service took longer than 1.5 s to answer;
        // nothing was printed from it".
        EXPECT_EQ(screen.notices[0].text, c.text.left(1).toUpper() + c.text.mid(1) +
                                              QStringLiteral("; nothing was printed from it"));
        EXPECT_TRUE(screen.statuses.empty());

        // The link check: the link is unknown, so the next poll checks it again; what was
        // known stays shown, with no box and no outage.
        queueTrouble();
        // The link check under the same trouble sets internetConnection false so that the next
        // poll checks again. The known link, status and tray state stay as they were.
        linkStatus.updateDisplayAsync(nullptr);
        EXPECT_FALSE(appLinkState().internetConnection);
        EXPECT_TRUE(appLinkState().printerLinked);
        EXPECT_EQ(lastStatus().text, QStringLiteral("Linked to Main Hall account"));
        EXPECT_EQ(screen.trayStates.back(), TrayState::Connected);
        EXPECT_TRUE(screen.messages.empty());
        ASSERT_EQ(screen.notices.size(), 2);
        EXPECT_TRUE(screen.notices[1].text.endsWith(
            QStringLiteral("; the link is checked again at the next poll")));
        EXPECT_EQ(logLinesEqual(LinkStatus::kConnectionLostLogLine), outages);

        // Once the poll is answered whole, the same trouble later is shown again.
        transport.reply(R"({"job":[]})");
        // A whole poll reply ends the trouble, so the same trouble afterwards raises a third
        // notice.
        postAndWait(client, poll, {}, handler);
        queueTrouble();
        postAndWait(client, poll, {}, handler);
        EXPECT_EQ(screen.notices.size(), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, UnusableServiceReplies,
    ::testing::Values(TroubleCase{"OverTheSizeLimit", true,
                                  QStringLiteral("the service's reply is larger than 16 MiB")},
                      TroubleCase{"PastItsDeadline", false,
                                  QStringLiteral("the service took longer than 1.5 s to answer")}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the exact text "{}" is excluded, so "{ }" passes. Malformed text passes as long as its
// first character is '{'; a leading space, an array or a null string fails.
TEST(ObjectReply, NeedsALeadingBraceAndMoreThanAnEmptyObject)
{
    EXPECT_TRUE(LinkStatus::isObjectReply(QStringLiteral("{\"a\":1}")));
    EXPECT_TRUE(LinkStatus::isObjectReply(QStringLiteral("{ }")));
    EXPECT_TRUE(LinkStatus::isObjectReply(QStringLiteral("{broken")));
    EXPECT_FALSE(LinkStatus::isObjectReply(QStringLiteral("{}")));
    EXPECT_FALSE(LinkStatus::isObjectReply(QString()));
    EXPECT_FALSE(LinkStatus::isObjectReply(QStringLiteral(" {\"a\":1}")));
    EXPECT_FALSE(LinkStatus::isObjectReply(QStringLiteral("[1]")));
}

} // namespace
