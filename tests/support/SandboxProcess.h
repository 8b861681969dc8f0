#pragma once

#include "app/JsonValue.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// The local service stand-in, started from its binary for one test suite on a free port of
// 127.0.0.1 with its own state folder; stopped when the object goes.
class SandboxProcess
{
public:
    // scenario: a file under the fixtures folder, e.g. "service/scenario.json".
    explicit SandboxProcess(const QString& scenario, const QString& stateFolder = {});
    ~SandboxProcess();

    bool running() const { return m_port > 0; }
    int port() const { return m_port; }
    QString host() const; // "127.0.0.1:<port>"
    QString caFile() const { return m_stateFolder + QStringLiteral("/ca.pem"); }
    QString stateFolder() const { return m_stateFolder; }

    // The control endpoints.
    JsonValue requests();
    // The operation of each recorded request, in order ("poll", "expunge", "version", ...).
    QStringList requestedOperations();
    void clearRequests();
    void control(const QByteArray& json);
    // Back to the state of a fresh start (the scenario as loaded, no requests), so that one
    // stand-in serves test after test.
    void restore() { control(R"({"restore":true})"); }
    JsonValue state();
    // The field `field` of each request to `path` so far, decrypted by the sandbox, in order.
    QStringList decryptedRequestsTo(const QString& path, const QString& field);

    // One printer's print queue at the service. queueJobs replaces what is queued for the
    // printer with these bookings (JSON objects as the service queues them); queuedJobs is the
    // ids still queued; clearJobs clears ids as the program does; emptyQueue leaves nothing
    // queued, whatever a test before left.
    void queueJobs(const QString& printerId, const QList<QByteArray>& jobs);
    QStringList queuedJobs(const QString& printerId);
    void clearJobs(const QStringList& ids);
    void emptyQueue(const QString& printerId);
    // The job ids of each clearing so far, decrypted, in order (a clearing names one or more).
    QStringList clearings() { return decryptedRequestsTo(kClearPath, QStringLiteral("job_id")); }
    static inline const QString kClearPath = QStringLiteral("/printServer_api_expunge.php");

    // A one-ticket booking "Show <id>" as a job to queue, without address page, with a QR code.
    static QByteArray booking(const QString& id, const QString& reference);

    // A plain HTTPS request trusting the sandbox's CA; returns the body, status in *status.
    QByteArray request(const char* method, const QString& path, const QByteArray& body = {},
                       long* status = nullptr);

private:
    QString m_stateFolder;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};
