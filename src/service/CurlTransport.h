#pragma once

#include "service/Transport.h"

#include <memory>

// The transport on libcurl with OpenSSL. Both connection modes verify the service's certificate
// against the system store plus the optional CA bundle of the options.
//
// System mode: proxy from the environment (https_proxy, all_proxy, no_proxy), the library's
// TLS versions, connect/send/receive time-outs, redirects followed.
//
// Application mode: direct connection whatever the environment says, TLS 1.2 only, a read
// time-out, no redirects.
//
// In both modes a transfer also ends at its deadline, however steadily bytes arrive, and the
// calling thread is blocked until the transfer ends; transfers on several threads at once are
// safe.
//
// A program that polls every few seconds must not pay a TCP connection, a TLS handshake and a
// fresh CA store for every request: connections are kept alive between requests, one pool of
// handles per connection mode, each handle keeping its connections, TLS sessions and loaded CA
// store. The pool is emptied when the CA bundle setting changes; each transfer holds a
// reference of its own to the store it started with, so such a change in the middle of a
// transfer frees nothing the transfer still uses. A request that fails on a kept-alive
// connection the server has meanwhile closed is sent once more on a fresh one, so a stale
// connection never counts as an outage.
class CurlTransport final : public Transport
{
public:
    CurlTransport();
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    TransferResult post(const QString& url, const FormFields& fields,
                        const TransportOptions& options) override;
    TransferResult download(const QString& url, const DownloadSink& sink,
                            const TransportOptions& options,
                            const DownloadProgress& progress) override;

    class HandlePool;

private:
    std::unique_ptr<HandlePool> m_pool;
};
