/*
 * Runs the sandbox binary as a child process and talks to it over HTTPS on 127.0.0.1. The
 * constructor starts it with port 0 and a port file, then polls that file until the sandbox writes
 * the port it bound. Every later call goes through request(), which uses libcurl with the CA kept
 * in the state folder. The queue helpers build JSON bodies for the control endpoints, and the
 * readers parse the sandbox's JSON replies with JsonValue.
 */
#include "SandboxProcess.h"

#include "TestDataFolder.h"
#include "app/Cipher.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QUrl>
#include <csignal>
#include <curl/curl.h>
#include <stdexcept>
#include <sys/prctl.h>

namespace {

// libcurl write callback: appends each received chunk to the QByteArray given as WRITEDATA and
// returns the full byte count, which tells libcurl the chunk was taken.
size_t collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

} // namespace

SandboxProcess::SandboxProcess(const QString& scenario, const QString& stateFolder)
    : m_stateFolder(stateFolder.isEmpty() ? testScratchFolder() + QStringLiteral("/sandbox")
                                          : stateFolder),
      m_process(std::make_unique<QProcess>())
{
    const QString portFile = m_stateFolder + QStringLiteral("/port");
    QDir().mkpath(m_stateFolder);
    // Removing the old port file first means a port left by an earlier run is never read as this
    // run's.
    QFile::remove(portFile);
    m_process->setProgram(QStringLiteral(PRINTSERVER_BINARY_DIR) +
                          QStringLiteral("/tools/sandbox/printServerSandbox"));
    // Port 0 lets the sandbox pick a free port, which it reports through the port file.
    m_process->setArguments({QStringLiteral("--scenario"),
                             QStringLiteral(PRINTSERVER_FIXTURES) + u'/' + scenario,
                             QStringLiteral("--state"), m_stateFolder, QStringLiteral("--port"),
                             QStringLiteral("0"), QStringLiteral("--port-file"), portFile});
    // A test that crashes must not leave its sandbox running (and its test runner waiting).
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        throw std::runtime_error("the sandbox did not start");
    }
    // Certificates are made on the first start; give it a generous while under sanitizers.
    for (int i = 0; i < 600 && m_port == 0; ++i) {
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly)) {
            // An empty or half-written file parses as 0, which keeps the loop going, up to 600
            // tries 20 ms apart (about 12 seconds).
            m_port = file.readAll().trimmed().toInt();
        }
        if (m_port == 0) {
            if (m_process->state() == QProcess::NotRunning) {
                throw std::runtime_error("the sandbox ended at start");
            }
            QThread::msleep(20);
        }
    }
    if (m_port == 0) {
        throw std::runtime_error("the sandbox did not listen");
    }
}

SandboxProcess::~SandboxProcess()
{
    if (m_process->state() != QProcess::NotRunning) {
        // kill follows only if the process has not ended within 10 seconds of terminate.
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

QString SandboxProcess::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QByteArray SandboxProcess::request(const char* method, const QString& path, const QByteArray& body,
                                   long* status)
{
    CURL* handle = curl_easy_init();
    const QByteArray url = (QStringLiteral("https://") + host() + path).toUtf8();
    const QByteArray ca = caFile().toLocal8Bit();
    QByteArray reply;
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method);
    if (qstrcmp(method, "POST") == 0) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.constData());
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    const CURLcode code = curl_easy_perform(handle);
    long httpStatus = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &httpStatus);
    curl_easy_cleanup(handle);
    // The status is read before cleanup frees the handle. A transport failure throws, while an
    // HTTP error status is returned for the caller to judge, as control() does.
    if (code != CURLE_OK) {
        throw std::runtime_error(std::string("sandbox control request failed: ") +
                                 curl_easy_strerror(code));
    }
    if (status != nullptr) {
        *status = httpStatus;
    }
    return reply;
}

JsonValue SandboxProcess::requests()
{
    return JsonValue::parse(QByteArrayView(request("GET", QStringLiteral("/_sandbox/requests"))));
}

QStringList SandboxProcess::requestedOperations()
{
    QStringList operations;
    const JsonValue recorded = requests();
    for (const JsonValue& entry : recorded.items())
        operations.append(entry.memberText(QStringLiteral("operation")));
    return operations;
}

QByteArray SandboxProcess::booking(const QString& id, const QString& reference)
{
    // Both placeholders are filled in a single arg call, so every %1 becomes the id; for example,
    // id "J1" gives job_id "J1" and eventTitle "Show J1".
    return QStringLiteral(R"({"job_id":"%1","includeAddress":"N","promoterDoBarcode2D":"Y",
        "priceCategoryShowPrice":"1","priceCategoryDoLineBreak":"0",
        "ticket":[{"transactionETicketRef":"%2","eventTitle":"Show %1","venueName":"Hall"}]})")
        .arg(id, reference)
        .toUtf8();
}

void SandboxProcess::queueJobs(const QString& printerId, const QList<QByteArray>& jobs)
{
    // Jobs are joined with commas into an array, so two jobs give
    // {"printerGUID":"P","jobs":[j1,j2]}, and an empty list gives "jobs":[], which emptyQueue
    // relies on.
    QByteArray body = "{\"printerGUID\":\"" + printerId.toUtf8() + "\",\"jobs\":[";
    for (qsizetype i = 0; i < jobs.size(); ++i)
        body += (i ? "," : "") + jobs[i];
    body += "]}";
    request("POST", QStringLiteral("/_sandbox/printer"), body);
}

QStringList SandboxProcess::queuedJobs(const QString& printerId)
{
    QStringList ids;
    const JsonValue all = state();
    if (const JsonValue* printers = all.member(QStringLiteral("printers"))) {
        for (const JsonValue& printer : printers->items()) {
            if (printer.memberText(QStringLiteral("printerGUID")) != printerId)
                continue;
            if (const JsonValue* queued = printer.member(QStringLiteral("queued"))) {
                for (const JsonValue& id : queued->items())
                    ids.append(id.text());
            }
        }
    }
    return ids;
}

void SandboxProcess::clearJobs(const QStringList& ids)
{
    // The comma-joined ids are encrypted with encryptIdentifier and percent-encoded as a form
    // value, the shape in which the sandbox receives a clearing.
    request("POST", kClearPath,
            "job_id=" + QUrl::toPercentEncoding(encryptIdentifier(ids.join(u','))));
}

void SandboxProcess::emptyQueue(const QString& printerId)
{
    // The queue is first replaced by an empty list. Any ids the sandbox still lists as queued
    // afterwards are then cleared, and no clearing is sent when there are none.
    queueJobs(printerId, {});
    if (const QStringList queued = queuedJobs(printerId); !queued.isEmpty())
        clearJobs(queued);
}

QStringList SandboxProcess::decryptedRequestsTo(const QString& path, const QString& field)
{
    QStringList values;
    const JsonValue all = requests();
    // The recorded requests may come as a bare array or as an object with a "requests" member;
    // anything else yields an empty list.
    const JsonValue* list = all.isArray() ? &all : all.member(QStringLiteral("requests"));
    if (!list)
        return values;
    for (const JsonValue& r : list->items()) {
        if (r.memberText(QStringLiteral("path")) != path)
            continue;
        const JsonValue* decrypted = r.member(QStringLiteral("decrypted"));
        // A matching request without a decrypted part still adds an empty string, so the list
        // keeps one entry per request, in order.
        values.append(decrypted ? decrypted->memberText(field) : QString());
    }
    return values;
}

void SandboxProcess::clearRequests()
{
    request("DELETE", QStringLiteral("/_sandbox/requests"));
}

void SandboxProcess::control(const QByteArray& json)
{
    long status = 0;
    const QByteArray reply = request("POST", QStringLiteral("/_sandbox/control"), json, &status);
    if (status != 200) {
        throw std::runtime_error("sandbox control refused: " + reply.toStdString());
    }
}

JsonValue SandboxProcess::state()
{
    return JsonValue::parse(QByteArrayView(request("GET", QStringLiteral("/_sandbox/state"))));
}
