/*
 * Tracks whether this printer is linked to an account and whether the service can be reached, and
 * keeps the shared flags of appLinkState in step with the status line and tray icon. A link check
 * starts in beginCheck, which sets the tray to Starting and encrypts the identifiers, goes out
 * through ServiceClient::postToServiceAsync, and ends in finishCheck or checkUnanswered.
 * Connection failures from other requests arrive through requestError, linkCheckError or
 * requestFailed, and all of them end in markConnectionLost. For this object's lifetime the
 * client's trouble report goes to replyTrouble, which logs and shows an unusable reply once per
 * path until a whole reply clears it.
 */
#include "service/LinkStatus.h"

#include "app/AppTitle.h"
#include "app/Cipher.h"
#include "app/DebugLog.h"
#include "app/JsonValue.h"
#include "app/LinkState.h"
#include "app/ProgramSettings.h"
#include "app/Screen.h"

#include <QRegularExpression>

const QString LinkStatus::kConnectionLostLogLine = QStringLiteral(
    "unable to connect to the website (no internet connection or local antivirus/firewall "
    "software blocking access)");

// What a Linux box office can check: the connection, a firewall that lets HTTPS out, and a proxy
// named where the program can see it (an autostarted program or a service never sees the
// desktop's own proxy settings).
const QString LinkStatus::kConnectionLostBoxText = QStringLiteral(
    "Print Server is unable to connect to the Quillbay website.\r\n\r\n"
    "Please check the following: \r\n"
    "- an internet connection is available (open any website) \r\n"
    "- a firewall on this computer or network lets HTTPS (port 443) out to the Quillbay service "
    "\r\n"
    "- where the internet is reached through a proxy, it is named in the https_proxy variable "
    "of the session or service that starts printServer, and System mode is chosen on the "
    "Troubleshooting page");

LinkStatus::LinkStatus(ServiceClient& client, Screen& screen) : m_client(client), m_screen(screen)
{
    // The lambda captures this, so the destructor resets the callback and the client never calls
    // into a destroyed LinkStatus.
    m_client.setTroubleReport(
        [this](const QString& path, const QString& trouble) { replyTrouble(path, trouble); });
}

LinkStatus::~LinkStatus()
{
    m_client.setTroubleReport({});
}

namespace {

// How the log names each request, and what became of it when its reply could not be used.
struct RequestWording
{
    const char* path;
    const char* logPrefix;
    const char* consequence;
};

// A path with no entry here keeps the raw path as its log prefix and gets no consequence clause.
constexpr RequestWording kWordings[] = {
    {"/printServer_api_poll.php", "polling server print queue: ", "nothing was printed from it"},
    {"/printServer_api_expunge.php",
     "clear from server print queue: ", "the printed jobs are cleared at the next poll"},
    {"/printServer_api_link.php", "link check: ", "the link is checked again at the next poll"},
    {"/printServer_api_template.php", "template list: ", "the template list is not shown"},
};

} // namespace

void LinkStatus::replyTrouble(const QString& path, const QString& trouble)
{
    // Empty trouble means a whole reply arrived for this path. Forgetting the text shown last lets
    // the next trouble on that path be shown again.
    if (trouble.isEmpty()) {
        m_troubleShown.remove(path);
        return;
    }
    QString prefix = path + QStringLiteral(": ");
    QString text = trouble;
    for (const RequestWording& wording : kWordings) {
        if (path == QLatin1String(wording.path)) {
            prefix = QString::fromLatin1(wording.logPrefix);
            text += QStringLiteral("; ") + QString::fromLatin1(wording.consequence);
        }
    }
    // The comparison covers the full text, consequence included. The same trouble repeated on the
    // same path is logged and shown once, and a different trouble replaces it.
    if (m_troubleShown.value(path) == text)
        return;
    m_troubleShown.insert(path, text);
    writeDebugLog(prefix + text);
    QString shown = text;
    // Only the notification is capitalised; the log keeps the lower-case text. The text is not
    // empty here because trouble was not.
    shown[0] = shown[0].toUpper();
    m_screen.notify(appTitle(), shown, MessageIcon::Warning);
}

bool LinkStatus::isObjectReply(const QString& reply)
{
    // For example "{}" and "[]" give false, and "{\"linked\":1}" gives true.
    return !reply.isEmpty() && reply.front() == u'{' && reply != QStringLiteral("{}");
}

bool LinkStatus::linkedFromText(const QString& text)
{
    if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // Matches plain and exponent forms such as "1", "-0.5", ".5" and "2e3". Anything else, such as
    // "yes" or "1a", is not linked. The pattern is static, so it is built once.
    static const QRegularExpression number(
        QStringLiteral(R"(^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$)"));
    if (!number.match(text).hasMatch()) {
        return false;
    }
    // "0", "0.0" and "-0e5" give false, and "2" gives true.
    return text.toDouble() != 0.0;
}

void LinkStatus::showLinkStatus(bool linked, const QString& account, const QString& description)
{
    if (linked) {
        QString text = QStringLiteral("Linked to ") + account + QStringLiteral(" account");
        // A comma in account is read as several accounts, so "A, B" reads "Linked to A, B
        // accounts".
        if (account.contains(u',')) {
            text += u's';
        }
        m_screen.showStatus(text, PrinterLink::Linked, true, description);
        m_screen.setTrayIcon(TrayState::Connected);
        return;
    }
    // With linked false, the shared flag tells a reached service apart from an outage.
    if (appLinkState().internetConnection)
        m_screen.showStatus(QStringLiteral("Not linked to your Quillbay account"),
                            PrinterLink::NotLinked, false, QString());
    else
        m_screen.showStatus(QStringLiteral("Unable to connect to Quillbay website"),
                            PrinterLink::NoConnection, false, QString());
    m_screen.setTrayIcon(TrayState::NotConnected);
}

void LinkStatus::markConnectionLost(bool showBox)
{
    // The flag is cleared first so that requestError and linkCheckError ignore further errors
    // until a check sets it true again. This is what makes the log line and the box appear once
    // per outage.
    appLinkState().internetConnection = false;
    writeDebugLog(kConnectionLostLogLine);
    showLinkStatus(false, QString(), QString());
    if (showBox) {
        m_screen.tell(appTitle(), kConnectionLostBoxText, MessageIcon::Error);
    }
}

void LinkStatus::requestError(const QString&, int)
{
    if (appLinkState().internetConnection) {
        markConnectionLost(false);
    }
}

void LinkStatus::linkCheckError(const QString&, int)
{
    if (appLinkState().internetConnection) {
        markConnectionLost(true);
    }
}

ErrorHandler LinkStatus::requestErrorHandler()
{
    // The handlers capture this, so they must not outlive this object.
    return [this](const QString& errorStr, int errorCode) { requestError(errorStr, errorCode); };
}

ErrorHandler LinkStatus::linkCheckErrorHandler()
{
    return [this](const QString& errorStr, int errorCode) { linkCheckError(errorStr, errorCode); };
}

void LinkStatus::requestFailed()
{
    // Unlike requestError, this does not look at the flag, so every application-mode failure is
    // logged again.
    markConnectionLost(false);
}

FormFields LinkStatus::beginCheck()
{
    const ProgramSettings& setting = appSetting();
    m_screen.setTrayIcon(TrayState::Starting);
    return {
        {QStringLiteral("printServerGUID"), encryptIdentifier(setting.printServerGUID)},
        {QStringLiteral("printerGUID"), encryptIdentifier(setting.printerGUID)},
    };
}

void LinkStatus::updateDisplayAsync(QObject* context, std::function<void()> done)
{
    const FormFields fields = beginCheck();
    // Only system mode gets an error handler. An application-mode failure comes back as
    // reply.serviceError instead.
    const bool system = ServiceClient::connectionMode() == ConnectionMode::System;
    m_client.postToServiceAsync(
        QStringLiteral("/printServer_api_link.php"), fields,
        system ? linkCheckErrorHandler() : ErrorHandler(), AgentRule::LinkCheck, context,
        [this, done = std::move(done)](const ServiceClient::AsyncReply& reply) {
            // Trouble such as a deadline or the size limit comes first. Otherwise a non-empty
            // serviceError counts as an application-mode failure.
            if (reply.trouble.isEmpty())
                finishCheck(reply.text, !reply.serviceError.isEmpty());
            else
                checkUnanswered();
            // done runs after the display has been updated, in either branch.
            if (done)
                done();
        });
}

void LinkStatus::checkUnanswered()
{
    // The service was reached but its answer could not be used (reported as such): the link
    // is as unknown as after an outage, so the next poll checks it again first, and meanwhile
    // the status shows what was known before.
    LinkState& link = appLinkState();
    link.internetConnection = false;
    showLinkStatus(link.printerLinked, link.printerAccount, link.printerDesc);
    m_screen.updateTestTicketButton();
}

void LinkStatus::finishCheck(const QString& reply, bool failed)
{
    LinkState& link = appLinkState();
    // The link state is reset before the reply is read. A reply that is not an object (empty,
    // "{}", or not starting with "{") therefore ends as not linked with empty texts.
    link.printerLinked = false;
    link.printerDesc.clear();
    link.printerAccount.clear();
    // When the flag is already false, a failure falls through and shows "not linked" without a
    // second box.
    if (failed && link.internetConnection) {
        markConnectionLost(true);
        return;
    }

    if (isObjectReply(reply)) {
        // An object-shaped reply shows the service was reached, even if parsing it then fails.
        link.internetConnection = true;
        JsonValue answer;
        try {
            answer = JsonValue::parse(reply);
        } catch (const JsonError&) {
            // Read as an object without the three keys: not linked.
        }
        // A linked value that is absent reads as empty text, which linkedFromText counts as not
        // linked.
        link.printerLinked = linkedFromText(answer.memberText(QStringLiteral("linked")));
        link.printerDesc = answer.memberText(QStringLiteral("desc"));
        link.printerAccount = answer.memberText(QStringLiteral("account"));
    }
    showLinkStatus(link.printerLinked, link.printerAccount, link.printerDesc);
    m_screen.updateTestTicketButton();
}
