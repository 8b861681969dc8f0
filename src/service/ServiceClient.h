#pragma once

#include "app/AppError.h"
#include "service/Transport.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class QObject;

// A request to the service that failed in application mode (no connection, TLS refused, time-out,
// an error status, a reply too large). Callers that have failure steps of their own catch it;
// anywhere else it reaches the general error handler like any unexpected error.
class ServiceError : public AppError
{
public:
    using AppError::AppError;
};

// The system-mode error report of a POST: the error text and the library's error code. The link
// status supplies requestError and linkCheckError.
using ErrorHandler = std::function<void(const QString& errorStr, int errorCode)>;

// Which User-Agent a POST carries. The link check in application mode has always gone out with
// the HTTP client's own default; the service may rely on it.
enum class AgentRule
{
    Program,
    LinkCheck
};

// How a system-mode download ended; application mode raises ServiceError for everything but
// Stored.
enum class DownloadOutcome
{
    Stored,       // the file is in place
    ConnectError, // the content host could not be reached (no connection, TLS refused)
    Refused,      // the host answered with a status of 300 or above; nothing written
    BrokenOff,    // the transfer failed while the file arrived (or stalled); nothing written
    Cancelled,    // the progress callback cancelled it; nothing written
    Unusable,     // the whole file arrived but its check refused it; nothing written
};

// Looks at a downloaded file's whole content before it replaces anything; throws (an AppError or
// any exception with a text) to refuse it.
using DownloadCheck = std::function<void(const QByteArray& content)>;

// The two request operations of the program, in the connection mode the settings choose at the
// moment of each request (internetConnectionWebPost: system mode, else application mode).
class ServiceClient final
{
public:
    static constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;
    static constexpr qint64 kMaxDownloadBytes = 256 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kRequestTimeout{30000};
    // A download that moves no byte for this long fails, so a stalled content host never holds
    // the poll (or, in application mode, the window) for good.
    static constexpr std::chrono::milliseconds kDownloadStallTimeout{30000};
    // The time-outs above bound each wait for a byte, not a request: a reply that trickles in a
    // byte every few seconds would hold the poll cycle for ever, printing nothing. So every POST
    // (poll, clearing, link check, template list) also has a deadline for the whole request.
    // The service's replies are small (a poll of a few hundred bookings is a few hundred KiB, a
    // second or two even on a poor line); a minute is far beyond what a working line needs, lets
    // even the largest reply accepted (16 MiB) through at 2.2 Mbit/s, and holds a cycle for a
    // minute at most.
    static constexpr std::chrono::milliseconds kRequestDeadline{60000};
    // Downloads (templates, version file, package) are given time by size: this minute, plus
    // 16 s per MiB of the announced length (or of the largest download accepted while none is
    // announced), which is 0.5 Mbit/s; a big package is not cut off, while a trickle still ends.
    static constexpr std::chrono::milliseconds kDownloadDeadline{60000};
    static constexpr std::chrono::milliseconds kDownloadDeadlinePerMiB{16000};

    explicit ServiceClient(Transport& transport);
    // Calls off the transfers still in flight and waits for their threads.
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // What postToServiceAsync hands back: the reply text (empty after a failure), whether a
    // whole reply with a 2xx status arrived, and in application mode the text of a failure
    // (empty when there was none).
    //
    // A reply the service began but that cannot be used (past the deadline, over the size
    // limit) is no reply in either mode: empty text, not delivered, no serviceError and no call
    // of onError, because the service was reached; `trouble` says what was wrong, and the
    // trouble report (below) hears it.
    struct AsyncReply
    {
        QString text;
        bool delivered = false;
        QString serviceError;
        QString trouble;
    };
    using PostDone = std::function<void(const AsyncReply& reply)>;
    // One form POST to "https://" + urlAPI + path. System mode: a failure before a reply
    // arrived goes to onError, a reply cut off while read is dropped silently; either way the
    // text is empty; an error status's body is the reply. Application mode: a failure or a
    // status other than 2xx is the reply's serviceError.
    // Nothing waits: the transfer runs on a worker thread while this thread's event loop goes
    // on, and onError and `done` run on this thread once it ended, unless `context` is gone by
    // then. With a transport that answers at once both run before this returns. The settings
    // the request goes out with are read here, on the calling thread.
    void postToServiceAsync(const QString& path, const FormFields& fields,
                            const ErrorHandler& onError, AgentRule agent, QObject* context,
                            PostDone done);
    // Hears, on this thread, of every POST that ended in a reply: its path, and why the reply
    // could not be used (empty for a whole reply with a 2xx status). The link status shows it.
    using TroubleReport = std::function<void(const QString& path, const QString& trouble)>;
    void setTroubleReport(TroubleReport report) { m_troubleReport = std::move(report); }

    // "the service took longer than N s to answer" and "the service's reply is larger than
    // N MiB": what a reply that cannot be used is reported as.
    static QString pastDeadlineText(std::chrono::milliseconds deadline);
    static QString tooLargeText(qint64 maxBytes);

    // Transfers started by postToServiceAsync that have not ended yet.
    int transfersInFlight() const;
    // Whether a transfer still runs more than `grace` after the longest its deadline allows:
    // the transport is stuck, and whatever waits for it (the poll cycle) with it.
    bool transferPastDeadline(std::chrono::milliseconds grace) const;
    // The longest a transfer with these options may take: its deadline plus what its largest
    // accepted body may add; zero when it has no deadline.
    static std::chrono::milliseconds longestAllowed(const TransportOptions& options);

    // How downloadToFileAsync ended: the outcome, or the error it raised (ServiceError in
    // application mode, AppError for a name or a write refused).
    struct AsyncDownload
    {
        DownloadOutcome outcome = DownloadOutcome::Stored;
        std::exception_ptr error;
    };
    using DownloadDone = std::function<void(const AsyncDownload& result)>;
    // One GET of url into targetFolder/fileName, replacing a file of that name only once the
    // whole file has arrived and `check` (when given) has accepted it. A fileName that is not a
    // plain file name is refused with an AppError before anything is sent or written (in both
    // modes). A transfer that moves no byte for the download time-out fails.
    // Nothing waits: the transfer runs on a worker thread; `progress` (which may cancel), the
    // check and `done` run on this thread, unless `context` is gone by then. With a transport
    // that answers at once everything runs before this returns.
    void downloadToFileAsync(const QString& url, const QString& targetFolder,
                             const QString& fileName, QObject* context, DownloadDone done,
                             DownloadProgress progress = {}, DownloadCheck check = {});

    // "https://" + urlCDN + path.
    static QString contentUrl(const QString& path);
    // "Mozilla/5.0 (compatible; Print Server <file version>)", built anew for every request.
    static QString userAgent();
    static ConnectionMode connectionMode();

    // Time-outs of POSTs (default 30 s) and of downloads without progress (default 30 s), and
    // the deadlines of whole requests and downloads; tests shorten them.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    void setDownloadTimeout(std::chrono::milliseconds timeout) { m_downloadTimeout = timeout; }
    void setRequestDeadline(std::chrono::milliseconds deadline) { m_requestDeadline = deadline; }
    void setDownloadDeadline(std::chrono::milliseconds deadline, std::chrono::milliseconds perMiB)
    {
        m_downloadDeadline = deadline;
        m_downloadDeadlinePerMiB = perMiB;
    }

    Transport& transport() { return m_transport; }

private:
    struct Prepared
    {
        ConnectionMode mode;
        QString url;
        TransportOptions options;
    };
    class Workers;
    struct Download;

    std::unique_ptr<Download> prepareDownload(const QString& url, const QString& targetFolder,
                                              const QString& fileName, bool keepContent) const;
    static DownloadOutcome concludeDownload(Download& download, const TransferResult& result,
                                            const DownloadCheck& check);

    TransportOptions optionsFor(ConnectionMode mode) const;
    Prepared prepare(const QString& path, AgentRule agent) const;
    static QString interpret(const Prepared& request, const TransferResult& result,
                             const ErrorHandler& onError, bool* delivered);
    static QString troubleOf(const TransferResult& result, qint64 maxBytes);

    Transport& m_transport;
    std::unique_ptr<Workers> m_workers;
    std::chrono::milliseconds m_requestTimeout = kRequestTimeout;
    std::chrono::milliseconds m_downloadTimeout = kDownloadStallTimeout;
    std::chrono::milliseconds m_requestDeadline = kRequestDeadline;
    std::chrono::milliseconds m_downloadDeadline = kDownloadDeadline;
    std::chrono::milliseconds m_downloadDeadlinePerMiB = kDownloadDeadlinePerMiB;
    TroubleReport m_troubleReport;
};
