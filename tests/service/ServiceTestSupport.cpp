/*
 * Helpers shared by the service tests: one process-wide QCoreApplication, a reset of the shared
 * settings and link state, a count of log lines, and the script handling of ScriptedTransport. A
 * test queues replies and connection failures with reply and failToConnect, and each post or
 * download then takes the front entry in that order. Every call is recorded before the queue is
 * checked, so when an unscripted call throws std::logic_error the test can still see what was
 * asked.
 */
#include "ServiceTestSupport.h"

#include "app/LinkState.h"
#include "app/Settings.h"
#include "app/TSetting.h"

#include <QCoreApplication>
#include <QFile>
#include <stdexcept>

void ensureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        // QCoreApplication keeps references to argc and argv, so they are static to outlive it;
        // the application is never deleted and lasts for the whole process.
        static int argc = 1;
        static char name[] = "service-test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication* application = new QCoreApplication(argc, argv);
        (void)application;
    }
}

void resetServiceSettings()
{
    TSetting& setting = appSetting();
    // Assigning a fresh TSetting and LinkState first means no field set by an earlier test carries
    // over before the known values below are applied.
    setting = TSetting{};
    appLinkState() = LinkState{};
    setting.printServerGUID = QStringLiteral("7465-7374");
    setting.printerGUID = QStringLiteral("LINKED-1");
    appLinkState().internetConnection = true;
    // Both hosts point at the loopback address, so no request can reach an outside host.
    setting.urlAPI = QStringLiteral("127.0.0.1:9");
    setting.urlCDN = QStringLiteral("127.0.0.1:9");
}

int logLinesEqual(const QString& line)
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    int count = 0;
    // Splitting on '\n' and trimming also drops the '\r' of lines that end in "\r\n".
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // "yyyy-MM-dd HH:mm:ss: " then the message
        const QString text = QString::fromUtf8(raw).trimmed();
        // 21 is the length of "yyyy-MM-dd HH:mm:ss: " (10 + 1 + 8 + 2), so mid(21) is the message
        // alone; a line of 21 characters or fewer never counts.
        if (text.size() > 21 && text.mid(21) == line) {
            ++count;
        }
    }
    return count;
}

void ScriptedTransport::reply(const QByteArray& body, int status, const QByteArray& contentType)
{
    TransferResult result;
    result.completed = true;
    result.responseStarted = true;
    result.status = status;
    result.body = body;
    result.contentType = contentType;
    script.push_back(result);
}

void ScriptedTransport::failToConnect(int errorCode, const QString& text)
{
    TransferResult result;
    result.errorCode = errorCode;
    result.errorText = text;
    script.push_back(result);
}

TransferResult ScriptedTransport::post(const QString& url, const FormFields& fields,
                                       const TransportOptions& options)
{
    posts.push_back({url, fields, options});
    if (script.empty()) {
        throw std::logic_error("the scripted transport has no reply left");
    }
    TransferResult result = script.front();
    script.pop_front();
    return result;
}

TransferResult ScriptedTransport::download(const QString&, const DownloadSink& sink,
                                           const TransportOptions& options, const DownloadProgress&)
{
    downloadOptions.push_back(options);
    if (script.empty()) {
        throw std::logic_error("the scripted transport has no reply left");
    }
    TransferResult result = script.front();
    script.pop_front();
    // Only a completed reply with a success status reaches the sink; the body is then cleared, so
    // the caller finds the content only where a real download would put it. A failed reply keeps
    // its body, such as an error page.
    if (result.completed && result.isSuccessStatus()) {
        sink(result.body.constData(), result.body.size());
        result.body.clear();
    }
    return result;
}
