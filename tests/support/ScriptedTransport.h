#pragma once

// A scripted stand-in for the service behind the real ServiceClient. Each request path can get
// its queue of answers (a body, a status, a failed or broken-off transfer); requests to a path
// without one take the next answer of the shared script. When that is empty too, a download
// finds nothing (404), and a request is answered with an empty page by a transport given
// answers by path, while one driven by the shared script alone fails the test: it was not told
// to expect the request. Every request is recorded with its fields and options, so tests see
// what the program would put on the wire.

#include "service/Transport.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>

struct RecordedRequest
{
    QString url;
    QString path;
    FormFields fields;
    TransportOptions options;

    // The value of the field `name`, empty when it was not sent.
    QString field(const QString& name) const;
};

class ScriptedTransport final : public Transport
{
public:
    // In memory: a request needs no thread to wait on.
    bool answersAtOnce() const override { return true; }
    // Answers the next request to `path` (such as "/printServer_api_poll.php") with this body.
    void answer(const QString& path, const QByteArray& body);
    // Answers the next request to `path` with a status and body (a 5xx error page, say).
    void answerStatus(const QString& path, int status, const QByteArray& body);
    // Fails the next request to `path` as a dropped connection.
    void fail(const QString& path);
    // Breaks the next reply to `path` off after its status line and `partialBody`.
    void cutOff(const QString& path, const QByteArray& partialBody);
    // Serves a file body for downloads under `path`.
    void serveFile(const QString& path, const QByteArray& body);

    // The next answer of the shared script: a complete reply with this status and body.
    void reply(const QByteArray& body, int status = 200, const QByteArray& contentType = {});
    // The next answer of the shared script: a reply that outgrows the size limit after its
    // status line, as the real transport reports it.
    void replyTooLarge(const QString& text);
    // The next answer of the shared script: a failure before any reply arrived.
    void failToConnect(int errorCode = 7, const QString& text = QStringLiteral("Couldn't connect"));

    TransferResult post(const QString& url, const FormFields& fields,
                        const TransportOptions& options) override;
    TransferResult download(const QString& url, const DownloadSink& sink,
                            const TransportOptions& options,
                            const DownloadProgress& progress) override;

    QList<RecordedRequest> requestsTo(const QString& path) const;

    // Answers taken by requests to any path, in order.
    std::deque<TransferResult> script;
    QList<RecordedRequest> requests;
    QStringList downloads; // the paths asked for
    QList<TransportOptions> downloadOptions;

private:
    QHash<QString, std::deque<TransferResult>> m_answers;
    QHash<QString, QByteArray> m_files;
    bool m_byPath = false;
};
