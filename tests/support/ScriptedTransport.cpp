/*
 * Replaces the network with replies prepared by the test and records every post and download.
 * Replies come from per-path queues, filled by answer, answerStatus, fail and cutOff, or from the
 * shared script queue, filled by reply, replyTooLarge and failToConnect. post prefers the path's
 * own queue and falls back to the script. download serves files registered with serveFile first,
 * then the script, and otherwise answers 404.
 */
#include "ScriptedTransport.h"

#include <QUrl>
#include <stdexcept>

QString RecordedRequest::field(const QString& name) const
{
    for (const FormField& f : fields) {
        if (f.name == name)
            return f.value;
    }
    return {};
}

void ScriptedTransport::answer(const QString& path, const QByteArray& body)
{
    TransferResult result;
    result.completed = true;
    result.status = 200;
    result.contentType = "text/html; charset=UTF-8";
    result.body = body;
    m_answers[path].push_back(result);
    // Any path-based setup sets m_byPath, which makes a post with no reply left return an empty
    // 200 instead of throwing.
    m_byPath = true;
}

void ScriptedTransport::answerStatus(const QString& path, int status, const QByteArray& body)
{
    answer(path, body);
    // The status is changed on the entry answer just pushed, so the body and content type stay
    // those of a normal answer.
    m_answers[path].back().status = status;
}

void ScriptedTransport::fail(const QString& path)
{
    TransferResult result;
    result.errorCode = 7;
    result.errorText = QStringLiteral("Couldn't connect to server");
    m_answers[path].push_back(result);
    m_byPath = true;
}

void ScriptedTransport::cutOff(const QString& path, const QByteArray& partialBody)
{
    TransferResult result;
    result.responseStarted = true;
    result.status = 200;
    result.body = partialBody;
    result.errorCode = 18;
    result.errorText = QStringLiteral("Transferred a partial file");
    m_answers[path].push_back(result);
    m_byPath = true;
}

void ScriptedTransport::serveFile(const QString& path, const QByteArray& body)
{
    m_files[path] = body;
    m_byPath = true;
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

void ScriptedTransport::replyTooLarge(const QString& text)
{
    TransferResult result;
    result.responseStarted = true;
    result.status = 200;
    result.tooLarge = true;
    result.errorCode = 63; // CURLE_FILESIZE_EXCEEDED
    result.errorText = text;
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
    // Only the URL's path picks the queue, so the same path on another host or with a query string
    // draws from the same answers.
    const QString path = QUrl(url).path();
    requests.append({url, path, fields, options});
    // operator[] creates an empty queue for a path that was never answered, and an empty queue
    // selects the script.
    std::deque<TransferResult>& queue = m_answers[path];
    std::deque<TransferResult>& from = queue.empty() ? script : queue;
    if (from.empty()) {
        if (!m_byPath)
            throw std::logic_error("the scripted transport has no reply left");
        TransferResult empty;
        empty.completed = true;
        empty.status = 200;
        return empty;
    }
    TransferResult result = from.front();
    from.pop_front();
    return result;
}

TransferResult ScriptedTransport::download(const QString& url, const DownloadSink& sink,
                                           const TransportOptions& options, const DownloadProgress&)
{
    const QString path = QUrl(url).path();
    downloads.append(path);
    downloadOptions.append(options);
    TransferResult result;
    // A served file wins over the script even when script replies are waiting, and always answers
    // 200 with that file's body.
    if (m_files.contains(path)) {
        result.completed = true;
        result.status = 200;
    } else if (!script.empty()) {
        result = script.front();
        script.pop_front();
    } else {
        result.completed = true;
        result.status = 404;
        return result;
    }
    // Only a successful body reaches the sink, as with the real transport.
    if (result.completed && result.isSuccessStatus()) {
        const QByteArray body = m_files.contains(path) ? m_files.value(path) : result.body;
        // The body goes to the sink and is cleared from the result; a sink that returns false
        // turns the transfer into an incomplete one with error code 23.
        result.body.clear();
        if (!sink(body.constData(), body.size())) {
            result.completed = false;
            result.errorCode = 23;
        }
    }
    return result;
}

QList<RecordedRequest> ScriptedTransport::requestsTo(const QString& path) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest& r : requests) {
        if (r.path == path)
            found.append(r);
    }
    return found;
}
