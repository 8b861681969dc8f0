/*
 * Sends form POSTs and file downloads to the service through a Transport, in the application or
 * system connection mode chosen in the settings. It turns each transfer result into reply text, an
 * error report, an exception or a download outcome. prepare and optionsFor build the URL and
 * transport options, and interpret applies each mode's failure rules. troubleOf picks out replies
 * the service began that could not be used, and these go to the trouble report. Asynchronous
 * transfers run on threads held by Workers; their results return through a relay object on the
 * client's thread and reach the caller only while its context object lives.
 */
#include "service/ServiceClient.h"

#include "app/ErrorGuard.h"
#include "app/PlainFileName.h"
#include "app/ProgramSettings.h"
#include "app/VersionInfo.h"
#include "platform/PartialFile.h"
#include "service/FormEncoding.h"

#include <QDir>
#include <QObject>
#include <QPointer>
#include <algorithm>
#include <list>
#include <thread>

namespace {

// What the HTTP client of application mode always sent when no agent was set.
const char kClientDefaultAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

QString failureText(const QString& url, const TransferResult& result)
{
    // The reply arrived whole, so the message names its status, as in "answered 500 to" the URL.
    if (result.completed) {
        return QStringLiteral("The Quillbay website answered %1 to %2").arg(result.status).arg(url);
    }
    // The host was reached: saying it could not be would send someone to check the wrong thing.
    if (result.pastDeadline) {
        return QStringLiteral("%1 was not received: %2")
            .arg(url, ServiceClient::pastDeadlineText(result.deadline));
    }
    return QStringLiteral("Unable to connect to %1: %2").arg(url, result.errorText);
}

} // namespace

ServiceClient::ServiceClient(Transport& transport)
    : m_transport(transport), m_workers(std::make_unique<Workers>())
{}

ServiceClient::~ServiceClient() = default;

ConnectionMode ServiceClient::connectionMode()
{
    // internetConnectionWebPost true means System mode. The setting is read on each call, so a
    // change applies to the next request.
    return appSetting().internetConnectionWebPost ? ConnectionMode::System
                                                  : ConnectionMode::Application;
}

QString ServiceClient::userAgent()
{
    return QStringLiteral("Mozilla/5.0 (compatible; Print Server ") +
           getVersionInfo(vtFileVersion) + QStringLiteral(")");
}

QString ServiceClient::contentUrl(const QString& path)
{
    return QStringLiteral("https://") + appSetting().urlCDN + path;
}

QString ServiceClient::pastDeadlineText(std::chrono::milliseconds deadline)
{
    // Whole seconds as such; a test's shorter deadline to a tenth.
    const qint64 ms = deadline.count();
    // For example, 30000 ms gives "30" and 1500 ms gives "1.5".
    const QString seconds = ms % 1000 == 0 ? QString::number(ms / 1000)
                                           : QString::number(static_cast<double>(ms) / 1000.0);
    return QStringLiteral("the service took longer than %1 s to answer").arg(seconds);
}

QString ServiceClient::tooLargeText(qint64 maxBytes)
{
    // This is integer division: a 5 MiB limit reads "5", and a limit below 1 MiB would read "0".
    return QStringLiteral("the service's reply is larger than %1 MiB")
        .arg(maxBytes / (1024 * 1024));
}

QString ServiceClient::troubleOf(const TransferResult& result, qint64 maxBytes)
{
    // A cancelled transfer reports no trouble even if it also passed its deadline. A passed
    // deadline is tested before the size limit.
    if (result.cancelled)
        return {};
    if (result.pastDeadline)
        return pastDeadlineText(result.deadline);
    if (result.tooLarge)
        return tooLargeText(maxBytes);
    return {};
}

TransportOptions ServiceClient::optionsFor(ConnectionMode mode) const
{
    TransportOptions options;
    options.mode = mode;
    options.userAgent = userAgent();
    options.caFile = appSetting().caFile;
    options.timeout = m_requestTimeout;
    options.deadline = m_requestDeadline;
    options.maxBytes = kMaxReplyBytes;
    return options;
}

ServiceClient::Prepared ServiceClient::prepare(const QString& path, AgentRule agent) const
{
    Prepared request;
    request.mode = connectionMode();
    request.options = optionsFor(request.mode);
    // Only the application-mode link check sends the client's old default agent; every other
    // request names the program and its version.
    if (request.mode == ConnectionMode::Application && agent == AgentRule::LinkCheck) {
        request.options.userAgent = QString::fromLatin1(kClientDefaultAgent);
    }
    request.url = QStringLiteral("https://") + appSetting().urlAPI + path;
    return request;
}

QString ServiceClient::interpret(const Prepared& request, const TransferResult& result,
                                 const ErrorHandler& onError, bool* delivered)
{
    // delivered is set before any mode handling, so callers receive it even when system mode
    // returns empty text or application mode throws.
    if (delivered) {
        *delivered = result.completed && result.isSuccessStatus();
    }
    if (request.mode == ConnectionMode::System) {
        // In system mode a completed reply is decoded whatever its status; only delivered tells a
        // 2xx reply apart.
        if (result.completed) {
            return decodeReplyText(result.body, result.contentType);
        }
        // A reply that breaks off while it is read is dropped without a report; a failure to
        // reach the service at all, or a reply over the size limit, goes to the handler.
        if ((!result.responseStarted || result.tooLarge) && result.errorCode != 0 && onError) {
            onError(result.errorText, result.errorCode);
        }
        return {};
    }

    if (!result.completed || !result.isSuccessStatus()) {
        // Application mode throws both for a transfer that did not complete and for a non-2xx
        // status.
        throw ServiceError(failureText(request.url, result));
    }
    return decodeReplyText(result.body, result.contentType);
}

// The worker threads of postToServiceAsync. Each transfer runs on a thread of its own and
// hands its result to the relay, an object of the client's thread, through that thread's
// event queue. The relay outlives every worker: the destructor calls the transfers off and
// joins their threads first.
class ServiceClient::Workers
{
public:
    // The one abort flag is shared by the options of every asynchronous transfer.
    Workers() : m_abort(std::make_shared<std::atomic<bool>>(false)) {}
    ~Workers()
    {
        *m_abort = true;
        for (Worker& worker : m_workers) {
            worker.thread.join();
        }
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    std::shared_ptr<const std::atomic<bool>> abortFlag() const { return m_abort; }
    // Lives on the client's thread until every worker has been joined.
    QObject* relay() { return &m_relay; }

    // `longest`: how long the transfer may take by its deadline (zero: no bound).
    void run(std::function<TransferResult()> transfer, QObject* context,
             std::function<void(const TransferResult&)> finish, std::chrono::milliseconds longest)
    {
        // Threads that finished since earlier calls are joined and dropped here, so the list keeps
        // only transfers still running plus the one being added.
        reap();
        // With no bound, dueBy is the largest time point, so anyRunningAfter never reports this
        // transfer.
        const auto dueBy = longest.count() > 0 ? std::chrono::steady_clock::now() + longest
                                               : std::chrono::steady_clock::time_point::max();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        // The QPointer becomes null when the context is destroyed. finish is then skipped for a
        // caller that is gone, although the transfer still runs to its end.
        QPointer<QObject> target(context);
        QObject* relay = &m_relay;
        m_workers.push_back({std::thread([transfer = std::move(transfer),
                                          finish = std::move(finish), target, relay, ended] {
                                 const TransferResult result = transfer();
                                 // The queued call runs finish on the relay's thread, the client's
                                 // thread, never on the worker.
                                 QMetaObject::invokeMethod(
                                     relay,
                                     [finish, target, result] {
                                         if (target) {
                                             finish(result);
                                         }
                                     },
                                     Qt::QueuedConnection);
                                 *ended = true;
                             }),
                             ended, dueBy});
    }

    int inFlight() const
    {
        return static_cast<int>(std::count_if(m_workers.begin(), m_workers.end(),
                                              [](const Worker& w) { return !*w.ended; }));
    }

    bool anyRunningAfter(std::chrono::steady_clock::time_point moment) const
    {
        return std::any_of(m_workers.begin(), m_workers.end(),
                           [moment](const Worker& w) { return !*w.ended && w.dueBy < moment; });
    }

private:
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
        std::chrono::steady_clock::time_point dueBy;
    };

    void reap()
    {
        // erase returns the next iterator, and std::list keeps the other iterators valid.
        for (auto worker = m_workers.begin(); worker != m_workers.end();) {
            if (*worker->ended) {
                worker->thread.join();
                worker = m_workers.erase(worker);
            } else {
                ++worker;
            }
        }
    }

    QObject m_relay;
    std::shared_ptr<std::atomic<bool>> m_abort;
    std::list<Worker> m_workers;
};

void ServiceClient::postToServiceAsync(const QString& path, const FormFields& fields,
                                       const ErrorHandler& onError, AgentRule agent,
                                       QObject* context, PostDone done)
{
    Prepared request = prepare(path, agent);
    request.options.abort = m_workers->abortFlag();
    auto finish = [this, path, request, onError,
                   done = std::move(done)](const TransferResult& result) {
        AsyncReply reply;
        // Trouble comes first: the reply is not interpreted and the error handler is not called.
        reply.trouble = troubleOf(result, request.options.maxBytes);
        if (!reply.trouble.isEmpty()) {
            if (m_troubleReport)
                m_troubleReport(path, reply.trouble);
            done(reply);
            return;
        }
        try {
            reply.text = interpret(request, result, onError, &reply.delivered);
        } catch (const ServiceError& e) {
            reply.serviceError = e.message();
        }
        // Only a delivered reply clears the trouble for the path. A failed or non-2xx reply leaves
        // the shown trouble in place.
        if (reply.delivered && m_troubleReport)
            m_troubleReport(path, QString());
        done(reply);
    };
    // A transport that answers at once runs finish on this thread before postToServiceAsync
    // returns, with no worker and no abort flag set on the options.
    if (m_transport.answersAtOnce()) {
        finish(m_transport.post(request.url, fields, request.options));
        return;
    }
    m_workers->run(
        [this, request, fields] { return m_transport.post(request.url, fields, request.options); },
        context, std::move(finish), longestAllowed(request.options));
}

int ServiceClient::transfersInFlight() const
{
    return m_workers->inFlight();
}

bool ServiceClient::transferPastDeadline(std::chrono::milliseconds grace) const
{
    return m_workers->anyRunningAfter(std::chrono::steady_clock::now() - grace);
}

std::chrono::milliseconds ServiceClient::longestAllowed(const TransportOptions& options)
{
    // With no deadline the result is zero, which run treats as no bound.
    if (options.deadline.count() <= 0)
        return std::chrono::milliseconds(0);
    // The most a download's size can add: its largest accepted body, in MiB begun.
    constexpr qint64 kMiB = 1024 * 1024;
    // The size is rounded up to whole MiB: a 1.5 MiB limit counts as 2, so a 30 s deadline with 5
    // s per MiB allows 40 s. A negative limit counts as 0.
    const qint64 mebibytes = (std::max<qint64>(options.maxBytes, 0) + kMiB - 1) / kMiB;
    return options.deadline + options.deadlinePerMiB * mebibytes;
}

// One download in progress: where it goes, how it goes out, and what arrived. The sink may run
// on a worker thread; the rest runs on the calling thread, before and after the transfer.
struct ServiceClient::Download
{
    Download(const QString& url, const QString& targetFolder, const QString& fileName,
             TransportOptions transportOptions, bool keepContent)
        : url(url), folder(targetFolder), targetPath(QDir(targetFolder).filePath(fileName)),
          mode(transportOptions.mode), options(std::move(transportOptions)), file(targetPath),
          keepContent(keepContent)
    {}

    bool openFile()
    {
        // The file is opened on the first write, and the folder is created then. A failed open
        // leaves opened false, so each later call tries again.
        if (!opened) {
            QDir().mkpath(folder);
            opened = file.open();
        }
        return opened;
    }

    DownloadSink sink()
    {
        return [this](const char* data, qsizetype size) {
            // A failed open or write sets writeFailed and returns false, which tells the transport
            // to stop.
            if (openFile() && file.write(data, size)) {
                if (keepContent) {
                    // The content is copied only when a check will need it.
                    content.append(data, size);
                }
                return true;
            }
            writeFailed = true;
            return false;
        };
    }

    QString url;
    QString folder;
    QString targetPath;
    ConnectionMode mode;
    TransportOptions options;
    // The file is written under a temporary name beside its target and renamed into place
    // only when complete, so a broken transfer never leaves a partial file behind (and one a
    // killed run left is removed at the next start).
    PartialFile file;
    bool keepContent;
    bool opened = false;
    bool writeFailed = false;
    QByteArray content; // kept only for the check
};

std::unique_ptr<ServiceClient::Download> ServiceClient::prepareDownload(const QString& url,
                                                                        const QString& targetFolder,
                                                                        const QString& fileName,
                                                                        bool keepContent) const
{
    // Names that are not plain file names are refused before any path is opened or any transfer
    // starts.
    if (!isPlainFileName(fileName)) {
        throw AppError(QStringLiteral("Refused to download \"%1\": the service named a file "
                                      "that is not a plain file name")
                           .arg(fileName));
    }
    // Downloads use their own timeout, deadline, per-MiB deadline and size limit in place of the
    // request ones.
    TransportOptions options = optionsFor(connectionMode());
    options.timeout = m_downloadTimeout;
    options.deadline = m_downloadDeadline;
    options.deadlinePerMiB = m_downloadDeadlinePerMiB;
    options.maxBytes = kMaxDownloadBytes;
    return std::make_unique<Download>(url, targetFolder, fileName, std::move(options), keepContent);
}

DownloadOutcome ServiceClient::concludeDownload(Download& download, const TransferResult& result,
                                                const DownloadCheck& check)
{
    // A write failure overrides every other outcome and throws in both modes.
    if (download.writeFailed) {
        download.file.cancel();
        throw AppError(QStringLiteral("Unable to write to %1").arg(download.targetPath));
    }
    DownloadOutcome outcome = DownloadOutcome::Stored;
    // The tests run in this order: cancelled; not completed (BrokenOff once the response began,
    // else ConnectError); then a non-2xx status.
    if (result.cancelled) {
        outcome = DownloadOutcome::Cancelled;
    } else if (!result.completed) {
        outcome =
            result.responseStarted ? DownloadOutcome::BrokenOff : DownloadOutcome::ConnectError;
    } else if (!result.isSuccessStatus()) {
        outcome = DownloadOutcome::Refused;
    }
    QString refusal;
    // Only a Stored transfer is checked. The check's exception text becomes the refusal message.
    if (outcome == DownloadOutcome::Stored && check) {
        try {
            check(download.content);
        } catch (...) {
            refusal = QStringLiteral("The file %1 cannot be used: %2")
                          .arg(download.url, currentExceptionText());
            outcome = DownloadOutcome::Unusable;
        }
    }

    // Every outcome other than Stored discards the partial file. Application mode throws, and
    // system mode returns the outcome.
    if (outcome != DownloadOutcome::Stored) {
        download.file.cancel();
        if (download.mode == ConnectionMode::Application) {
            throw ServiceError(refusal.isEmpty() ? failureText(download.url, result) : refusal);
        }
        return outcome;
    }
    // Calling openFile here covers an empty body where the sink never ran, so an empty file is
    // still committed.
    if (!download.openFile() || !download.file.commit()) {
        throw AppError(QStringLiteral("Unable to write to %1").arg(download.targetPath));
    }
    return outcome;
}

void ServiceClient::downloadToFileAsync(const QString& url, const QString& targetFolder,
                                        const QString& fileName, QObject* context,
                                        DownloadDone done, DownloadProgress progress,
                                        DownloadCheck check)
{
    std::shared_ptr<Download> download;
    try {
        // bool(check) makes the download keep its content in memory only when a check exists.
        download = prepareDownload(url, targetFolder, fileName, bool(check));
    } catch (...) {
        // A refused name reaches done as Unusable, carrying the exception, before any transfer
        // starts.
        done({DownloadOutcome::Unusable, std::current_exception()});
        return;
    }
    auto finish = [download, check = std::move(check),
                   done = std::move(done)](const TransferResult& result) {
        // The outcome starts as Unusable, so a thrown error is reported with that outcome together
        // with its exception.
        AsyncDownload outcome{DownloadOutcome::Unusable, nullptr};
        try {
            outcome.outcome = concludeDownload(*download, result, check);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        done(outcome);
    };
    if (m_transport.answersAtOnce()) {
        // On the immediate path, progress is passed through unchanged and everything runs on this
        // thread, with no abort flag set.
        finish(m_transport.download(download->url, download->sink(), download->options, progress));
        return;
    }
    download->options.abort = m_workers->abortFlag();

    // The progress is reported on this thread, one report at a time; a report that returns
    // false calls the transfer off at its next step.
    DownloadProgress relayed;
    if (progress) {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        auto pending = std::make_shared<std::atomic<bool>>(false);
        QPointer<QObject> target(context);
        QObject* relay = m_workers->relay();
        relayed = [progress = std::move(progress), cancelled, pending, target,
                   relay](qint64 received, qint64 total) {
            // pending allows one queued report at a time. While one waits on the client's thread,
            // later reports from the worker are dropped rather than queued.
            if (!pending->exchange(true)) {
                QMetaObject::invokeMethod(
                    relay,
                    [progress, cancelled, pending, target, received, total] {
                        *pending = false;
                        // Once progress returns false, cancelled is set and later reports are no
                        // longer passed to it.
                        if (target && !*cancelled && !progress(received, total)) {
                            *cancelled = true;
                        }
                    },
                    Qt::QueuedConnection);
            }
            // This is read on the worker, so a cancel takes effect only after the queued report
            // has run.
            return !*cancelled;
        };
    }
    m_workers->run(
        [this, download, relayed = std::move(relayed)] {
            return m_transport.download(download->url, download->sink(), download->options,
                                        relayed);
        },
        context, std::move(finish), longestAllowed(download->options));
}
