#pragma once

#include "service/ServiceClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <optional>
#include <stdexcept>

// The client's requests end on the event loop; these wait there for one to end, as the
// program's own callers never do, and answer as a plain call would: the reply, or the error
// thrown. A request that does not end within a minute throws as well.

template <typename Ended>
bool waitOnEventLoop(const Ended& ended)
{
    const QDeadlineTimer deadline(60000);
    while (!ended() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return ended();
}

inline QString postAndWait(ServiceClient& client, const QString& path, const FormFields& fields,
                           const ErrorHandler& onError, AgentRule agent = AgentRule::Program,
                           bool* delivered = nullptr)
{
    std::optional<ServiceClient::AsyncReply> reply;
    QObject context;
    client.postToServiceAsync(path, fields, onError, agent, &context,
                              [&reply](const ServiceClient::AsyncReply& r) { reply = r; });
    if (!waitOnEventLoop([&reply] { return reply.has_value(); }))
        throw std::runtime_error("the request never ended");
    if (!reply->serviceError.isEmpty())
        throw ServiceError(reply->serviceError);
    if (delivered != nullptr)
        *delivered = reply->delivered;
    return reply->text;
}

inline DownloadOutcome downloadAndWait(ServiceClient& client, const QString& url,
                                       const QString& targetFolder, const QString& fileName,
                                       const DownloadProgress& progress = {},
                                       const DownloadCheck& check = {})
{
    std::optional<ServiceClient::AsyncDownload> result;
    QObject context;
    client.downloadToFileAsync(
        url, targetFolder, fileName, &context,
        [&result](const ServiceClient::AsyncDownload& r) { result = r; }, progress, check);
    if (!waitOnEventLoop([&result] { return result.has_value(); }))
        throw std::runtime_error("the download never ended");
    if (result->error)
        std::rethrow_exception(result->error);
    return result->outcome;
}
