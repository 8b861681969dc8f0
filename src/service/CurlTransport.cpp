#include "service/CurlTransport.h"

#include "service/FormEncoding.h"

#include <QDir>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <vector>

namespace {

constexpr long kMaxRedirects = 10;
constexpr qint64 kMiB = 1024 * 1024;

using SteadyTime = std::chrono::steady_clock::time_point;

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct StoreRelease
{
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
// One counted reference to a store of trusted authorities, given up when it goes.
using TrustStore = std::unique_ptr<X509_STORE, StoreRelease>;

// State shared between libcurl's callbacks and the caller.
struct Transfer
{
    CURL* handle = nullptr;
    qint64 maxBytes = 0;
    qint64 received = 0;
    bool responseStarted = false;
    bool tooLarge = false;
    bool sinkFailed = false;
    QByteArray contentType;
    QByteArray body;                    // POSTs
    const DownloadSink* sink = nullptr; // downloads
    // Set from outside when the program ends while the transfer runs.
    const std::atomic<bool>* abort = nullptr;
    const DownloadProgress* progress = nullptr;
    bool progressCancelled = false;
    // Idle time-out: the transfer ends when no byte has moved either way for this long.
    std::chrono::milliseconds idleTimeout{0};
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    curl_off_t lastMoved = -1;
    bool timedOut = false;
    // Deadline for the whole transfer, counted from its first attempt: a reply that trickles
    // in never resets it, as it resets the idle time-out.
    SteadyTime startedAt;
    std::chrono::milliseconds deadline{0};
    std::chrono::milliseconds deadlinePerMiB{0};
    std::chrono::milliseconds deadlineNow{0}; // as last computed, for the report
    bool pastDeadline = false;
};

// The deadline of a transfer once `announced` bytes (0: not yet known) are expected: the fixed
// part, plus the time per MiB of the announced body, or of the largest body accepted while
// none is announced (a length announced above that fails the transfer anyway).
std::chrono::milliseconds deadlineOf(const Transfer& transfer, curl_off_t announced)
{
    if (transfer.deadlinePerMiB.count() <= 0) {
        return transfer.deadline;
    }
    const qint64 expected =
        announced > 0 ? std::min<qint64>(announced, transfer.maxBytes) : transfer.maxBytes;
    return transfer.deadline + transfer.deadlinePerMiB * ((expected + kMiB - 1) / kMiB);
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        // Each response (a redirect, the final reply) starts afresh; 1xx are interim.
        const QList<QByteArray> parts = line.split(' ');
        const int status = parts.size() > 1 ? parts[1].toInt() : 0;
        if (status >= 200) {
            transfer->responseStarted = true;
        }
        transfer->contentType.clear();
    } else {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-type") {
            transfer->contentType = line.mid(colon + 1).trimmed();
        }
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer->received += static_cast<qint64>(length);
    if (transfer->received > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    if (transfer->sink == nullptr) {
        transfer->body.append(data, static_cast<qsizetype>(length));
        return length;
    }
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) {
        return length; // an error page is never stored as the file
    }
    if (!(*transfer->sink)(data, static_cast<qsizetype>(length))) {
        transfer->sinkFailed = true;
        return 0;
    }
    return length;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t uploaded)
{
    auto* transfer = static_cast<Transfer*>(user);
    const auto clock = std::chrono::steady_clock::now();
    if (transfer->deadline.count() > 0) {
        transfer->deadlineNow = deadlineOf(*transfer, total);
        if (clock - transfer->startedAt >= transfer->deadlineNow) {
            transfer->pastDeadline = true;
            return 1;
        }
    }
    if (transfer->idleTimeout.count() > 0) {
        if (now + uploaded != transfer->lastMoved) {
            transfer->lastMoved = now + uploaded;
            transfer->lastActivity = clock;
        } else if (clock - transfer->lastActivity >= transfer->idleTimeout) {
            transfer->timedOut = true;
            return 1;
        }
    }
    if (transfer->progress != nullptr && *transfer->progress &&
        !(*transfer->progress)(now, total)) {
        transfer->progressCancelled = true;
        return 1;
    }
    return transfer->abort != nullptr && *transfer->abort ? 1 : 0;
}

// Hands every new TLS connection the store of trusted authorities loaded once for the
// handle pool, instead of parsing the system's whole CA bundle again for each connection.
CURLcode useTrustStore(CURL*, void* context, void* user)
{
    auto* store = static_cast<X509_STORE*>(user);
    if (store == nullptr) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), store);
    return CURLE_OK;
}

void setCommonOptions(CURL* handle, const QByteArray& url, const TransportOptions& options,
                      const QByteArray& userAgent, X509_STORE* trustStore, char* errorBuffer,
                      Transfer& transfer)
{
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // The pool's store holds the system's authorities and the configured bundle; the library
    // loads no bundle of its own.
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &useTrustStore);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, trustStore);
    if (!userAgent.isEmpty()) {
        curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.constData());
    }
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // A phase in which no byte moves for the whole time-out ends the transfer (onProgress):
    // the send and receive time-outs of system mode, the read time-out of application mode.
    const long timeoutMs = static_cast<long>(options.timeout.count());
    transfer.idleTimeout = options.timeout;

    if (options.mode == ConnectionMode::System) {
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
        if (timeoutMs > 0) {
            curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        }
        // Proxy: libcurl reads https_proxy, all_proxy and no_proxy by default.
    } else {
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(handle, CURLOPT_SSLVERSION,
                         static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                             static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    }
}

QString errorTextOf(CURLcode code, const char* errorBuffer, const Transfer& transfer,
                    const TransportOptions& options)
{
    if (transfer.pastDeadline) {
        return QStringLiteral("no whole reply within %1 ms").arg(transfer.deadlineNow.count());
    }
    if (transfer.timedOut) {
        return QStringLiteral("no reply within %1 ms").arg(options.timeout.count());
    }
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        return QStringLiteral("the reply is larger than %1 MiB")
            .arg(options.maxBytes / (1024 * 1024));
    }
    if (errorBuffer[0] != '\0') {
        return QString::fromUtf8(errorBuffer);
    }
    return QString::fromUtf8(curl_easy_strerror(code));
}

// A failure that a server closing an idle kept-alive connection produces when the program
// sends on it: nothing came back, so sending the request again is safe.
bool looksLikeAStaleConnection(CURLcode code, const Transfer& transfer)
{
    return !transfer.responseStarted && !transfer.timedOut && !transfer.pastDeadline &&
           !transfer.progressCancelled &&
           (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
            code == CURLE_SSL_CONNECT_ERROR);
}

TransferResult runOn(CURL* handle, X509_STORE* trustStore, bool freshConnection, const QString& url,
                     const QByteArray* body, const DownloadSink* sink,
                     const TransportOptions& options, const DownloadProgress* progress,
                     SteadyTime startedAt, bool& staleConnection)
{
    TransferResult result;
    curl_easy_reset(handle); // keeps the live connections, TLS sessions and CA store

    Transfer transfer;
    transfer.handle = handle;
    transfer.maxBytes = options.maxBytes;
    transfer.sink = sink;
    transfer.abort = options.abort.get();
    transfer.progress = progress;
    transfer.startedAt = startedAt;
    transfer.deadline = options.deadline;
    transfer.deadlinePerMiB = options.deadlinePerMiB;
    transfer.deadlineNow = deadlineOf(transfer, 0);

    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Tolerant parsing percent-encodes what may not stand in a URL (a space in a file name).
    const QByteArray urlBytes = QUrl(url, QUrl::TolerantMode).toEncoded();
    const QByteArray userAgent = options.userAgent.toUtf8();
    setCommonOptions(handle, urlBytes, options, userAgent, trustStore, errorBuffer, transfer);
    if (freshConnection) {
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    if (body != nullptr) {
        curl_slist* list =
            curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
        list = curl_slist_append(list, "Expect:");
        headers.reset(list);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->constData());
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(handle);

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    long connects = 0;
    curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects);
    staleConnection = !freshConnection && connects == 0 && code != CURLE_OK &&
                      looksLikeAStaleConnection(code, transfer);
    result.status = static_cast<int>(status);
    result.newConnections = static_cast<int>(connects);
    result.responseStarted = transfer.responseStarted;
    result.contentType = transfer.contentType;
    result.body = std::move(transfer.body);
    result.tooLarge = transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED;
    result.pastDeadline = transfer.pastDeadline;
    result.deadline = transfer.deadlineNow;
    result.cancelled = transfer.progressCancelled || (transfer.abort != nullptr && *transfer.abort);
    result.completed = code == CURLE_OK;
    if (!result.completed) {
        result.errorCode = static_cast<int>(
            transfer.timedOut || transfer.pastDeadline ? CURLE_OPERATION_TIMEDOUT : code);
        result.errorText = errorTextOf(code, errorBuffer, transfer, options);
        result.body.clear();
    }
    return result;
}

// The system's trusted authorities. Where the system keeps them as a hashed folder (Debian's
// /etc/ssl/certs, or SSL_CERT_DIR), a connection reads only the few its server's chain needs,
// instead of the whole bundle parsed and held for the life of the program. A bundle file named
// by SSL_CERT_FILE is read as well; without the folder, the system's bundle file is.
bool addSystemAuthorities(X509_STORE* store)
{
    const char* dirVariable = std::getenv(X509_get_default_cert_dir_env());
    const char* folder =
        dirVariable != nullptr && *dirVariable != '\0' ? dirVariable : X509_get_default_cert_dir();
    const char* fileVariable = std::getenv(X509_get_default_cert_file_env());
    const bool folderUsable = QDir(QString::fromLocal8Bit(folder)).exists();
    if (folderUsable && X509_STORE_load_path(store, folder) != 1)
        return false;
    if (fileVariable != nullptr && *fileVariable != '\0')
        return X509_STORE_load_file(store, fileVariable) == 1;
    if (!folderUsable)
        return X509_STORE_set_default_paths(store) == 1;
    return true;
}

} // namespace

// Idle handles by connection mode. Handles leave the pool while a transfer runs, so transfers
// on other threads at the same time get handles of their own.
class CurlTransport::HandlePool
{
public:
    ~HandlePool()
    {
        for (Slot& slot : m_slots) {
            for (CURL* handle : slot.idle)
                curl_easy_cleanup(handle);
            X509_STORE_free(slot.store);
        }
    }

    // The trusted authorities of a mode: the system's and the configured bundle's, loaded
    // once for as long as the bundle setting stays the same. Null when the bundle cannot be
    // read, so every connection fails verification rather than trusting less or more.
    //
    // The caller gets a reference of its own for the whole transfer: a request on another
    // thread may change the bundle and so drop the pool's store, while the transfer still
    // hands it to each new connection (a retry, a redirect).
    TrustStore trustStore(ConnectionMode mode, const QString& caFile)
    {
        std::lock_guard lock(m_mutex);
        Slot& slot = slotFor(mode, caFile);
        if (!slot.storeLoaded) {
            slot.storeLoaded = true;
            X509_STORE* store = X509_STORE_new();
            bool loaded = store != nullptr && addSystemAuthorities(store);
            if (loaded && !caFile.isEmpty())
                loaded = X509_STORE_load_file(store, caFile.toLocal8Bit().constData()) == 1;
            if (loaded) {
                slot.store = store;
            } else {
                X509_STORE_free(store);
            }
        }
        if (slot.store == nullptr || X509_STORE_up_ref(slot.store) != 1)
            return nullptr;
        return TrustStore(slot.store);
    }

    CURL* acquire(ConnectionMode mode, const QString& caFile)
    {
        std::lock_guard lock(m_mutex);
        Slot& slot = slotFor(mode, caFile);
        if (!slot.idle.empty()) {
            CURL* handle = slot.idle.back();
            slot.idle.pop_back();
            return handle;
        }
        return curl_easy_init();
    }

    void release(ConnectionMode mode, const QString& caFile, CURL* handle)
    {
        std::lock_guard lock(m_mutex);
        Slot& slot = m_slots[index(mode)];
        if (slot.caFile == caFile && slot.idle.size() < kMaxIdle) {
            slot.idle.push_back(handle);
            return;
        }
        curl_easy_cleanup(handle);
    }

private:
    static constexpr size_t kMaxIdle = 2;
    struct Slot
    {
        QString caFile;
        std::vector<CURL*> idle;
        X509_STORE* store = nullptr;
        bool storeLoaded = false;
    };

    // The slot of a mode, emptied first when the bundle setting changed: a bundle set anew is
    // read anew, and no kept connection carries the old trust over.
    Slot& slotFor(ConnectionMode mode, const QString& caFile)
    {
        Slot& slot = m_slots[index(mode)];
        if (slot.caFile != caFile) {
            for (CURL* handle : slot.idle)
                curl_easy_cleanup(handle);
            slot.idle.clear();
            X509_STORE_free(slot.store);
            slot.store = nullptr;
            slot.storeLoaded = false;
            slot.caFile = caFile;
        }
        return slot;
    }
    static size_t index(ConnectionMode mode) { return mode == ConnectionMode::System ? 0 : 1; }

    std::mutex m_mutex;
    Slot m_slots[2];
};

namespace {

TransferResult run(CurlTransport::HandlePool& pool, const QString& url, const QByteArray* body,
                   const DownloadSink* sink, const TransportOptions& options,
                   const DownloadProgress* progress)
{
    initialiseCurlOnce();
    CURL* handle = pool.acquire(options.mode, options.caFile);
    if (handle == nullptr) {
        TransferResult result;
        result.errorCode = CURLE_FAILED_INIT;
        result.errorText = QStringLiteral("unable to start an HTTP request");
        return result;
    }
    const TrustStore trustStore = pool.trustStore(options.mode, options.caFile);
    const SteadyTime startedAt = std::chrono::steady_clock::now();
    bool stale = false;
    TransferResult result = runOn(handle, trustStore.get(), false, url, body, sink, options,
                                  progress, startedAt, stale);
    if (stale)
        result = runOn(handle, trustStore.get(), true, url, body, sink, options, progress,
                       startedAt, stale);
    pool.release(options.mode, options.caFile, handle);
    return result;
}

} // namespace

CurlTransport::CurlTransport() : m_pool(std::make_unique<HandlePool>()) {}

CurlTransport::~CurlTransport() = default;

TransferResult CurlTransport::post(const QString& url, const FormFields& fields,
                                   const TransportOptions& options)
{
    const QByteArray body = encodeFormBody(fields, options.mode);
    return run(*m_pool, url, &body, nullptr, options, nullptr);
}

TransferResult CurlTransport::download(const QString& url, const DownloadSink& sink,
                                       const TransportOptions& options,
                                       const DownloadProgress& progress)
{
    return run(*m_pool, url, nullptr, &sink, options, &progress);
}
