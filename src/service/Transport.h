#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// How a request reaches the service. System mode stands for the desktop's own way of going
// online (proxy from the environment, TLS versions as the library offers, redirects followed,
// the user interface kept alive while the reply arrives); application mode is the program's
// own direct connection (no proxy, TLS 1.2 only, no redirects, the caller blocked).
enum class ConnectionMode
{
    System,
    Application
};

// One form field of a POST, sent in the order given.
struct FormField
{
    QString name;
    QString value;
};
using FormFields = std::vector<FormField>;

struct TransportOptions
{
    ConnectionMode mode = ConnectionMode::Application;
    // Empty: no User-Agent header at all.
    QString userAgent;
    // A CA bundle trusted in addition to the system store; empty for none.
    QString caFile;
    // How long a transfer may go without a byte moving either way before it fails: the
    // connect, send and receive time-out of system mode, the read time-out of application
    // mode, the stall time-out of downloads in both. Zero: none.
    std::chrono::milliseconds timeout{30000};
    // How long the whole transfer may take, however steadily bytes move: a reply that trickles
    // in a byte at a time never holds its caller for longer. Zero: no such bound.
    std::chrono::milliseconds deadline{0};
    // Added to the deadline for each MiB (begun) the body may have: its announced length, or
    // maxBytes while none is announced, so a large download is given time by its size.
    std::chrono::milliseconds deadlinePerMiB{0};
    // A body larger than this fails the request.
    qint64 maxBytes = 16 * 1024 * 1024;
    // When set and true, the transfer ends at once as cancelled (the program is ending).
    std::shared_ptr<const std::atomic<bool>> abort;
};

// What came back from one transfer. Network trouble is data here, never an exception; the
// rules of each connection mode are applied by the caller (ServiceClient).
struct TransferResult
{
    // A whole response arrived (whatever its status).
    bool completed = false;
    // A status line arrived before the transfer failed: the failure happened while the
    // body was being read.
    bool responseStarted = false;
    int status = 0;
    QByteArray contentType;
    QByteArray body; // POSTs only; downloads hand their body to the sink
    // Non-zero when the transfer did not complete: the library's error code and its text.
    int errorCode = 0;
    QString errorText;
    bool tooLarge = false;
    // The transfer ran past its deadline and was ended; `deadline` is the one it had.
    bool pastDeadline = false;
    std::chrono::milliseconds deadline{0};
    bool cancelled = false;
    // Connections opened for this transfer: 0 when it went over a kept-alive connection.
    int newConnections = 0;

    bool isSuccessStatus() const { return status >= 200 && status < 300; }
};

// Receives the body of a successful (2xx) download as it arrives; returning false ends the
// transfer as failed. Bodies of other statuses never reach the sink. The sink runs on the
// thread that called the transport.
using DownloadSink = std::function<bool(const char* data, qsizetype size)>;
// Called on the thread that called the transport while a download runs; returning false
// cancels it.
using DownloadProgress = std::function<bool(qint64 received, qint64 total)>;

// A transport blocks the thread that calls it until the transfer ends: the program calls it
// from worker threads (see ServiceClient), never from the thread of its event loop.
class Transport
{
public:
    virtual ~Transport() = default;

    // One form POST of the fields, in order, as application/x-www-form-urlencoded.
    virtual TransferResult post(const QString& url, const FormFields& fields,
                                const TransportOptions& options) = 0;

    // One GET whose successful body goes to the sink.
    virtual TransferResult download(const QString& url, const DownloadSink& sink,
                                    const TransportOptions& options,
                                    const DownloadProgress& progress) = 0;

    // Whether a request returns at once (an in-memory transport), so that there is nothing to
    // wait for on another thread.
    virtual bool answersAtOnce() const { return false; }
};
