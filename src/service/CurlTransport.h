#pragma once

#include "service/Transport.h"

// The transport on libcurl with OpenSSL. Both connection modes verify the service's certificate
// against the system store plus the optional CA bundle of the options.
//
// System mode: proxy from the environment (https_proxy, all_proxy, no_proxy), the library's
// TLS versions, connect/send/receive time-outs, redirects followed. When called on the thread
// of a running Qt application, the transfer runs on a worker thread while the caller waits in
// a nested event loop, so timers, clicks and repaints go on during the request.
//
// Application mode: direct connection whatever the environment says, TLS 1.2 only, a read
// time-out, no redirects, and the calling thread blocked until the transfer ends.
class CurlTransport final : public Transport
{
public:
    TransferResult post(const QString& url, const FormFields& fields,
                        const TransportOptions& options) override;
    TransferResult download(const QString& url, const DownloadSink& sink,
                            const TransportOptions& options,
                            const DownloadProgress& progress) override;
};
