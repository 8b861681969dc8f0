/*
 * Serves a scenario-driven imitation of a print service over HTTPS. route() binds each URL to
 * api(), to content() or to one of the /_sandbox control endpoints, and every API and download
 * request passes first through intercept(), which records it and may apply the operation's
 * configured misbehaviour before the normal answer is built. Answers come from m_scenario, which
 * control() and updatePrinter() change while the server runs; m_initial keeps the loaded copy for
 * a restore. Shared state sits behind m_mutex, and delays, trickles and stalls wait in sleepFor()
 * on m_wake, so stop() cuts all of them short. Short or trickled replies are made by swapping the
 * body for an httplib content provider in sendShort().
 */
#include "SandboxServer.h"

#include "JsonText.h"
#include "app/Cipher.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <httplib.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>

namespace {

// Content type of every API reply, including the "{}" that emptyObjectTimes sends.
const char kApiContentType[] = "text/html; charset=UTF-8";

using PlainFields = std::vector<std::pair<std::string, QString>>;

// Value of one hex digit in either case, or -1 so a malformed escape can be kept as it stands.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Decodes form-encoded text: '+' becomes a space and %XY becomes that byte; a '%' without two hex
// digits after it is kept, so "a%2" stays "a%2" while "a%20b" becomes "a b".
std::string formDecoded(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            // Example: "%2F" gives 2 * 16 + 15 = 47.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The fields of a form body, in order, values decoded.
std::vector<std::pair<std::string, std::string>> formFields(const std::string& body)
{
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    // An empty body yields no fields at all; otherwise the loop takes one more piece after the
    // last '&'.
    while (!body.empty() && start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string_view pair(body.data() + start, end - start);
        const size_t equals = pair.find('=');
        // Empty pieces from "&&" or a trailing '&' are dropped, and a piece without '=' gets an
        // empty value, so "a=1&&b" gives ("a","1") and ("b","").
        if (!pair.empty()) {
            fields.emplace_back(formDecoded(pair.substr(0, equals)),
                                equals == std::string_view::npos
                                    ? std::string()
                                    : formDecoded(pair.substr(equals + 1)));
        }
        // When end was body.size(), start now exceeds the size and the loop ends.
        start = end + 1;
    }
    return fields;
}

// A minimal HTML page for a status, used for redirects, for a fixed status without a body and by
// the error handler; any status not listed gets the reason "Error".
std::string errorPage(int status)
{
    const char* reason = status == 302   ? "Found"
                         : status == 404 ? "Not Found"
                         : status == 500 ? "Internal Server Error"
                         : status == 503 ? "Service Unavailable"
                                         : "Error";
    return "<html><head><title>" + std::to_string(status) + " " + reason +
           "</title></head><body><h1>" + reason + "</h1></body></html>";
}

// The SHA-256 of a file in lower-case hex; empty when it cannot be read.
QString fileDigest(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The empty-path check keeps a scenario without a package file from trying a read; a file that
    // cannot be opened or read also gives an empty digest.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Builds version.txt with CRLF line ends; the digest line is added only when a digest is known.
std::string versionFile(const Scenario& scenario)
{
    std::string text = "[printServer]\r\nCurrentVersion=" + scenario.version.toStdString() + "\r\n";
    // A digest set in the scenario or by control wins over the package file's own SHA-256.
    const QString digest = scenario.packageDigest.value_or(fileDigest(scenario.packageFile));
    if (!digest.isEmpty()) {
        text += "LinuxPackageSHA256=" + digest.toStdString() + "\r\n";
    }
    return text;
}

// Rejects "." and "..", any slash or backslash and any byte below 0x20 or 0x7F, so the name stays
// a single entry inside the templates folder.
bool isPlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

// m_scenario is copied from the argument before m_initial takes it by move; this holds because
// members are initialised in declaration order and m_scenario is declared first. bind() later
// checks, through is_valid(), whether the TLS setup succeeded.
SandboxServer::SandboxServer(Scenario scenario, const SandboxCertificates& certificates,
                             QString identifierKey, const std::string& recordFile)
    : m_server(std::make_unique<httplib::SSLServer>(certificates.serverCertificate.c_str(),
                                                    certificates.serverKey.c_str())),
      m_scenario(scenario), m_initial(std::move(scenario)),
      m_identifierKey(std::move(identifierKey))
{
    // Records are appended, so a file kept across runs collects every run; a file that cannot be
    // opened makes the constructor throw.
    if (!recordFile.empty()) {
        m_recordFile.reset(std::fopen(recordFile.c_str(), "a"));
        if (!m_recordFile) {
            throw std::runtime_error("cannot open the record file " + recordFile);
        }
    }
    route();
}

SandboxServer::~SandboxServer() = default;

// Listens on the loopback address only. With port 0 httplib picks a free port and returns it, or
// -1; otherwise the given port comes back on success. A server that failed its TLS setup gives -1
// without trying.
int SandboxServer::bind(int port)
{
    if (!m_server->is_valid()) {
        return -1;
    }
    if (port == 0) {
        return m_server->bind_to_any_port("127.0.0.1");
    }
    return m_server->bind_to_port("127.0.0.1", port) ? port : -1;
}

// Blocks the calling thread until stop(); false when listening fails.
bool SandboxServer::run()
{
    return m_server->listen_after_bind();
}

// m_stopping is set under the lock before the notify, so a waiter in sleepFor cannot miss it;
// handler threads stalled or trickling are released before the listener itself stops.
void SandboxServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_server->stop();
}

// True when the whole time passed; false as soon as stop() is called, or at once if it already
// was. Callers take false as the end of the reply.
bool SandboxServer::sleepFor(int milliseconds)
{
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return m_stopping; });
}

// Callers must hold m_mutex. The pointer points into m_scenario.printers and lasts only until that
// vector changes.
SandboxPrinter* SandboxServer::findPrinter(const QString& printerGUID)
{
    for (SandboxPrinter& printer : m_scenario.printers) {
        if (printer.printerGUID == printerGUID) {
            return &printer;
        }
    }
    return nullptr;
}

void SandboxServer::route()
{
    using httplib::Request;
    using httplib::Response;
    httplib::SSLServer& server = *m_server;

    // Each path maps to the operation name used for the record, for the misbehaviour lookup and
    // for the answer chosen in api().
    const std::pair<const char*, const char*> operations[] = {
        {"/printServer_api_link.php", "link"},
        {"/printServer_api_template.php", "template"},
        {"/printServer_api_poll.php", "poll"},
        {"/printServer_api_expunge.php", "expunge"},
    };
    for (const auto& [path, operation] : operations) {
        const std::string name = operation;
        // Each handler keeps its own copy of the operation name.
        server.Post(path, [this, name](const Request& request, Response& response) {
            api(name, request, response);
        });
    }
    // Patterns are regular expressions; their groups become request.matches, which content()
    // reads: the template file name, or the version and the package file name.
    server.Get("/printServer/templates/(.*)", [this](const Request& request, Response& response) {
        content("templates", request, response);
    });
    server.Get("/printServer/download/version.txt",
               [this](const Request& request, Response& response) {
                   content("version", request, response);
               });
    server.Get("/printServer/download/([^/]+)/setup_printServer.exe",
               [this](const Request& request, Response& response) {
                   content("installer", request, response);
               });
    server.Get("/printServer/download/([^/]+)/([^/]+\\.deb)",
               [this](const Request& request, Response& response) {
                   content("package", request, response);
               });

    // Every recorded entry as one JSON array, oldest first, one entry per line.
    server.Get("/_sandbox/requests", [this](const Request&, Response& response) {
        std::lock_guard lock(m_mutex);
        std::string list = "[";
        for (const std::string& entry : m_requests) {
            // A size above 1 means an entry already follows the opening bracket, so a separator is
            // needed.
            list += (list.size() > 1 ? ",\n" : "\n") + entry;
        }
        response.set_content(list + "\n]\n", "application/json");
    });
    // Clears only the list in memory; the record file keeps its lines and m_sequence keeps
    // counting.
    server.Delete("/_sandbox/requests", [this](const Request&, Response& response) {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
        response.set_content("{}\n", "application/json");
    });
    // stateJson() reads m_scenario without locking, hence the lock here.
    server.Get("/_sandbox/state", [this](const Request&, Response& response) {
        std::lock_guard lock(m_mutex);
        response.set_content(stateJson(), "application/json");
    });
    server.Post("/_sandbox/control",
                [this](const Request& request, Response& response) { control(request, response); });
    server.Post("/_sandbox/printer", [this](const Request& request, Response& response) {
        updatePrinter(request, response);
    });

    // Anything else: recorded, then the usual not-found page.
    const auto unknown = [this](const Request& request, Response& response) {
        record("unknown", request);
        response.status = 404;
    };
    // Registered after every specific route, since httplib tries handlers in the order they were
    // added; ".*" only takes what nothing else matched.
    server.Get(".*", unknown);
    server.Post(".*", unknown);

    // Fills the standard page only when the reply has neither a body nor a content provider, so a
    // body from a misbehaviour and a provider from sendShort go out as they are.
    server.set_error_handler([](const Request&, Response& response) {
        if (response.body.empty() && !response.content_provider_) {
            response.set_content(errorPage(response.status), "text/html");
        }
    });
}

// Adds one JSON object per request to m_requests and, when open, to the record file as one line,
// flushed at once so the file can be read while the server runs. seq starts at 1 and is never
// reset, not even by a restore or a clear.
void SandboxServer::record(const std::string& operation, const httplib::Request& request)
{
    std::lock_guard lock(m_mutex);
    std::string entry = "{\"seq\":" + std::to_string(++m_sequence);
    entry += ",\"time\":" + jsonQuoted(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    entry += ",\"method\":" + jsonQuoted(request.method);
    entry += ",\"path\":" + jsonQuoted(request.path);
    entry += ",\"operation\":" + jsonQuoted(operation);
    // The TLS protocol name OpenSSL reports, or an empty string on a connection without TLS.
    entry +=
        ",\"tls\":" +
        jsonQuoted(std::string_view(request.ssl != nullptr ? SSL_get_version(request.ssl) : ""));
    entry += ",\"headers\":{";
    bool first = true;
    for (const auto& [name, value] : request.headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue; // added by the server itself
        }
        entry += (first ? "" : ",") + jsonQuoted(name) + ":" + jsonQuoted(value);
        first = false;
    }
    entry += "},\"body\":" + jsonQuoted(request.body);
    // The body is parsed as form fields whatever the method, but decryption is only tried for
    // POST.
    const auto fields = formFields(request.body);
    entry += ",\"fields\":[";
    first = true;
    for (const auto& [name, value] : fields) {
        entry += (first ? "[" : ",[") + jsonQuoted(name) + "," + jsonQuoted(value) + "]";
        first = false;
    }
    entry += "],\"decrypted\":{";
    first = true;
    if (request.method == "POST") {
        for (const auto& [name, value] : fields) {
            // Every field value goes through decryptText with the identifier key, and its result
            // is recorded whatever it is.
            const QString plain = decryptText(QString::fromStdString(value), m_identifierKey);
            entry += (first ? "" : ",") + jsonQuoted(name) + ":" + jsonQuoted(plain);
            first = false;
        }
    }
    entry += "}}";
    m_requests.push_back(entry);
    if (m_recordFile) {
        std::fputs(entry.c_str(), m_recordFile.get());
        std::fputc('\n', m_recordFile.get());
        std::fflush(m_recordFile.get());
    }
}

// Steps in order: record, look up the misbehaviour, then delay, early drop, redirect, fixed status
// or body. False means the reply is settled or the connection is gone; true lets the caller build
// the normal answer, which `cut` may still send short.
bool SandboxServer::intercept(const std::string& operation, const httplib::Request& request,
                              httplib::Response& response, std::optional<Misbehaviour>& cut)
{
    record(operation, request);
    // Cleared first so nothing the caller left in `cut` is taken as a misbehaviour.
    cut.reset();
    Misbehaviour now;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_scenario.misbehave.find(operation);
        if (found == m_scenario.misbehave.end() || !found->second.active()) {
            return true;
        }
        Misbehaviour& m = found->second;
        // emptyObjectTimes is spent before everything else: while it lasts the reply is "{}" at
        // once, with no delay or other effect, and times is not counted down.
        if (m.emptyObjectTimes > 0) {
            --m.emptyObjectTimes;
            response.set_content("{}", kApiContentType);
            return false;
        }
        // A copy, so the delay and the sending run without the lock while later requests already
        // see the lowered counters.
        now = m;
        if (m.times > 0) {
            --m.times;
        }
    }

    // If the sandbox stops during the delay, no reply is built.
    if (now.delayMs > 0 && !sleepFor(now.delayMs)) {
        return false;
    }
    // Shuts the socket below the TLS layer in both directions, so the client sees the connection
    // end with no reply at all; on a connection without TLS this step is passed over.
    if (now.drop == Misbehaviour::Drop::BeforeReply && request.ssl != nullptr) {
        ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
        return false;
    }
    // Kept for api() or content(), which apply it to the normal answer; a fixed status or body
    // below applies it here.
    if (now.cutsReply() || now.tricklesReply()) {
        cut = now;
    }
    if (!now.redirect.isEmpty()) {
        // A 3xx status from the misbehaviour is kept and any other, 0 included, becomes 302;
        // example: status 500 with a redirect gives 302. The Location is absolute, built from the
        // Host header the client sent.
        response.status = now.status >= 300 && now.status < 400 ? now.status : 302;
        response.set_header("Location", "https://" + request.get_header_value("Host") +
                                            now.redirect.toStdString());
        response.set_content(errorPage(response.status), "text/html");
        return false;
    }
    // A status without a body gets that status's error page; a body without a status goes out as
    // 200.
    if (now.status != 0 || now.body) {
        response.status = now.status != 0 ? now.status : 200;
        const std::string type = now.contentType.isEmpty() ? std::string(kApiContentType)
                                                           : now.contentType.toStdString();
        response.set_content(now.body ? now.body->toStdString() : errorPage(response.status), type);
        if (cut) {
            sendShort(request, response, *cut);
        }
        return false;
    }
    return true;
}

// Chooses stallAfterBytes first, then cutAfterBytes, else half the body but at least one byte.
// Example: a 10-byte body with no counts sends 5 bytes against an announced 11; cutAfterBytes 40
// is capped to the 10 bytes there are, still announced as 11.
void SandboxServer::sendShort(const httplib::Request& request, httplib::Response& response,
                              const Misbehaviour& cut)
{
    if (cut.tricklesReply()) {
        sendTrickled(response, cut);
        return;
    }
    // Body and type are copied out before response.body is cleared; the provider holds its own
    // copies.
    const std::string body = response.body;
    const std::string type = response.get_header_value("Content-Type");
    size_t sent = 0;
    if (cut.stallAfterBytes >= 0) {
        sent = static_cast<size_t>(cut.stallAfterBytes);
    } else if (cut.cutAfterBytes >= 0) {
        sent = static_cast<size_t>(cut.cutAfterBytes);
    } else if (!body.empty()) {
        sent = std::max<size_t>(1, body.size() / 2);
    }
    sent = std::min(sent, body.size());
    const bool stall = cut.stallAfterBytes >= 0;
    // -1 without a TLS connection, which makes waitForClientToGiveUp return at once.
    const int socket = request.ssl != nullptr ? SSL_get_fd(request.ssl) : -1;
    response.body.clear();
    // One byte more is announced than the body holds, so the reply always ends short, even
    // when every byte of the body was sent.
    response.set_content_provider(
        body.size() + 1, type.empty() ? std::string("text/plain") : type,
        [this, body, sent, stall, socket](size_t offset, size_t, httplib::DataSink& sink) {
            // The first call writes the chosen bytes; the next call, or the first when nothing is
            // to be sent, ends the reply, after holding it until the client closes when the cut
            // stalls.
            if (offset == 0 && sent > 0) {
                sink.write(body.data(), sent);
                return true;
            }
            if (stall) {
                waitForClientToGiveUp(socket);
            }
            return false; // the connection closes with the body incomplete
        });
}

// Sends the whole body in pieces of trickleBytes, waiting trickleEveryMs before each piece after
// the first. Example: 10 bytes with trickleBytes 4 go out as 4, 4 and 2 bytes with two pauses.
void SandboxServer::sendTrickled(httplib::Response& response, const Misbehaviour& how)
{
    const std::string body = response.body;
    const std::string type = response.get_header_value("Content-Type");
    const auto step = static_cast<size_t>(how.trickleBytes);
    const int everyMs = how.trickleEveryMs;
    response.body.clear();
    // The length is announced truly: a client that waits long enough gets the whole reply.
    response.set_content_provider(
        body.size(), type.empty() ? std::string("text/plain") : type,
        [this, body, step, everyMs](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0 && everyMs > 0 && !sleepFor(everyMs)) {
                return false; // the sandbox stops
            }
            // Fails once the client has given up and closed the connection.
            return sink.write(body.data() + offset, std::min(step, body.size() - offset));
        });
}

void SandboxServer::waitForClientToGiveUp(int socket)
{
    // A client sends nothing after its request, so anything readable (its close_notify, its
    // end of stream, a reset) means it has given up. Bounded, so a forgotten client never
    // keeps a server thread for good.
    constexpr int kStepMs = 20;
    constexpr int kLongestStallMs = 10 * 60 * 1000;
    // At most 30 000 steps of 20 ms, that is ten minutes.
    for (int waited = 0; waited < kLongestStallMs; waited += kStepMs) {
        if (!sleepFor(kStepMs)) {
            return; // the sandbox stops
        }
        // POLLRDHUP also reports the peer closing its side; poll returning -1 on an error ends the
        // wait too. The zero timeout makes poll only look, the waiting is done by sleepFor.
        pollfd watch{socket, POLLIN | POLLRDHUP, 0};
        if (socket < 0 || ::poll(&watch, 1, 0) != 0) {
            return;
        }
    }
}

// The normal path of the four API operations. After intercept, each field value is decrypted and
// the answer is built from m_scenario, all under m_mutex so a control request cannot change the
// scenario midway; a cut or trickle is then applied to that answer.
void SandboxServer::api(const std::string& operation, const httplib::Request& request,
                        httplib::Response& response)
{
    std::optional<Misbehaviour> cut;
    if (!intercept(operation, request, response, cut)) {
        return;
    }
    PlainFields plain;
    std::string answer;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [name, value] : formFields(request.body)) {
            plain.emplace_back(name, decryptText(QString::fromStdString(value), m_identifierKey));
        }
        if (operation == "link") {
            answer = answerLink(plain);
        } else if (operation == "template") {
            answer = answerTemplate(plain);
        } else if (operation == "poll") {
            answer = answerPoll(plain);
        } else {
            answer = answerExpunge(plain);
        }
    }
    response.set_content(answer, kApiContentType);
    if (cut) {
        sendShort(request, response, *cut);
    }
}

namespace {

// The first value under that name, or an empty string; no printer matches an empty GUID, since
// printerFrom refuses one.
QString fieldValue(const PlainFields& fields, const char* name)
{
    for (const auto& [key, value] : fields) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

// A scenario value as the reply body: objects and arrays as JSON, a string as it stands.
std::string asBody(const JsonValue& value)
{
    return value.kind() == JsonValue::Kind::String ? value.text().toStdString() : toJsonText(value);
}

} // namespace

// An unknown printer, or one without a link value, gets a not-linked reply with an empty
// description and account.
std::string SandboxServer::answerLink(const PlainFields& plain)
{
    const SandboxPrinter* printer = findPrinter(fieldValue(plain, "printerGUID"));
    if (printer == nullptr || !printer->link) {
        return R"({"linked":0,"desc":"","account":""})";
    }
    return asBody(*printer->link);
}

// A string value goes out as it stands, any other JSON value wrapped under
// "promoterTicketTemplate"; no printer or no templates gives "{}".
std::string SandboxServer::answerTemplate(const PlainFields& plain)
{
    const SandboxPrinter* printer = findPrinter(fieldValue(plain, "printerGUID"));
    if (printer == nullptr || !printer->templates) {
        return "{}";
    }
    if (printer->templates->kind() == JsonValue::Kind::String) {
        return asBody(*printer->templates);
    }
    return "{\"promoterTicketTemplate\":" + toJsonText(*printer->templates) + "}";
}

// Every queued job of the printer in queue order; an unknown printer gets an empty list. Polling
// leaves the jobs queued; only expunge removes them.
std::string SandboxServer::answerPoll(const PlainFields& plain)
{
    const SandboxPrinter* printer = findPrinter(fieldValue(plain, "printerGUID"));
    std::string jobs;
    if (printer != nullptr) {
        for (const JsonValue& job : printer->jobs) {
            jobs += (jobs.empty() ? "" : ",") + toJsonText(job);
        }
    }
    return "{\"job\":[" + jobs + "]}";
}

// Removes from every printer's queue each job whose trimmed job_id is in the comma-separated list,
// skipping empty items. Example: "7,9" with both queued answers {"expunged":2}.
std::string SandboxServer::answerExpunge(const PlainFields& plain)
{
    const QStringList ids = fieldValue(plain, "job_id").split(u',', Qt::SkipEmptyParts);
    int removed = 0;
    for (SandboxPrinter& printer : m_scenario.printers) {
        const auto listed = [&](const JsonValue& job) {
            return ids.contains(job.memberText(QStringLiteral("job_id")).trimmed());
        };
        const auto before = printer.jobs.size();
        std::erase_if(printer.jobs, listed);
        removed += static_cast<int>(before - printer.jobs.size());
    }
    return "{\"expunged\":" + std::to_string(removed) + "}";
}

// Serves the four download kinds after intercept. Only the body or the file path is taken from the
// scenario under the lock; the file is read without it. Anything not found ends as 404, with its
// page added by the error handler.
void SandboxServer::content(const std::string& operation, const httplib::Request& request,
                            httplib::Response& response)
{
    std::optional<Misbehaviour> cut;
    if (!intercept(operation, request, response, cut)) {
        return;
    }
    QString path;
    std::string body;
    bool found = false;
    {
        std::lock_guard lock(m_mutex);
        if (operation == "version") {
            if (!m_scenario.version.isEmpty()) {
                body = versionFile(m_scenario);
                found = true;
            }
        } else if (operation == "installer") {
            // Only the currently published version is served; any other version in the URL gets
            // 404.
            if (!m_scenario.version.isEmpty() &&
                request.matches[1].str() == m_scenario.version.toStdString()) {
                path = m_scenario.installerFile;
            }
        } else if (operation == "package") {
            const std::string version = m_scenario.version.toStdString();
            // Example: with version 1.2.3 only .../download/1.2.3/printserver_1.2.3_amd64.deb is
            // served.
            if (!version.empty() && request.matches[1].str() == version &&
                request.matches[2].str() == "printserver_" + version + "_amd64.deb") {
                path = m_scenario.packageFile;
            }
        } else {
            const std::string name = request.matches[1].str();
            if (isPlainFileName(name) && !m_scenario.templatesFolder.isEmpty()) {
                path = QDir(m_scenario.templatesFolder).filePath(QString::fromStdString(name));
            }
        }
    }
    if (!path.isEmpty()) {
        QFile file(path);
        // isFile turns away folders and missing paths before the open.
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
            body = file.readAll().toStdString();
            found = true;
        }
    }
    if (!found) {
        response.status = 404;
        return;
    }
    // version.txt goes out as text, every file as a byte stream.
    response.set_content(body, operation == "version" ? "text/plain" : "application/octet-stream");
    if (cut) {
        sendShort(request, response, *cut);
    }
}

// Callers must hold m_mutex. Lists each printer's GUID with the job ids it has queued, in order.
std::string SandboxServer::stateJson() const
{
    std::string out = "{\"version\":" + jsonQuoted(m_scenario.version) + ",\"printers\":[";
    bool firstPrinter = true;
    for (const SandboxPrinter& printer : m_scenario.printers) {
        out += (firstPrinter ? "" : ",") + std::string("{\"printerGUID\":") +
               jsonQuoted(printer.printerGUID) + ",\"queued\":[";
        bool first = true;
        for (const JsonValue& job : printer.jobs) {
            out += (first ? "" : ",") + jsonQuoted(job.memberText(QStringLiteral("job_id")));
            first = false;
        }
        out += "]}";
        firstPrinter = false;
    }
    return out + "]}\n";
}

// Changes the running scenario from a JSON order. An operation names one misbehaviour to set, or
// with reset to remove; reset without an operation clears every misbehaviour. "version" and
// "packageDigest" apply in either case. Any parse or validation error becomes a 400 with its
// message.
void SandboxServer::control(const httplib::Request& request, httplib::Response& response)
{
    try {
        const JsonValue order = JsonValue::parse(QByteArrayView(request.body));
        const std::string operation = order.memberText(QStringLiteral("operation")).toStdString();
        const bool reset = order.memberText(QStringLiteral("reset")) == QStringLiteral("true");
        std::lock_guard lock(m_mutex);
        if (order.memberText(QStringLiteral("restore")) == QStringLiteral("true")) {
            // The state of a fresh start: one stand-in can serve test after test.
            m_scenario = m_initial;
            m_requests.clear();
            response.set_content("{}\n", "application/json");
            return;
        }
        // Lets an order that only changes the version or the digest pass without an operation.
        const bool publishes = order.member(QStringLiteral("version")) != nullptr ||
                               order.member(QStringLiteral("packageDigest")) != nullptr;
        if (operation.empty()) {
            if (!reset && !publishes) {
                throw std::runtime_error("name an \"operation\", a \"version\" or a "
                                         "\"packageDigest\", or send {\"reset\":true}");
            }
            if (reset) {
                m_scenario.misbehave.clear();
            }
        } else {
            const auto& known = sandboxOperations();
            if (std::find(known.begin(), known.end(), operation) == known.end()) {
                throw std::runtime_error("unknown operation \"" + operation + "\"");
            }
            if (reset) {
                m_scenario.misbehave.erase(operation);
            } else {
                // Replaces any earlier misbehaviour of that operation, so its counters start
                // afresh.
                m_scenario.misbehave[operation] = misbehaviourFrom(order);
            }
        }
        // Example: {"version":"2.0"} makes version.txt and both download URLs follow 2.0 from the
        // next request.
        if (const JsonValue* version = order.member(QStringLiteral("version"))) {
            m_scenario.version = version->text();
        }
        // "auto" clears a set digest, so the package file's own hash is used again.
        if (order.member(QStringLiteral("packageDigest")) != nullptr) {
            m_scenario.packageDigest = packageDigestFrom(order);
        }
        response.set_content("{}\n", "application/json");
    } catch (const std::exception& error) {
        response.status = 400;
        response.set_content(std::string(error.what()) + "\n", "text/plain");
    }
}

// Adds or updates one printer from a JSON object. A new GUID appends the whole printer; for a
// known one, link and templates are replaced only when given. Replies with the state after the
// change.
void SandboxServer::updatePrinter(const httplib::Request& request, httplib::Response& response)
{
    try {
        const JsonValue order = JsonValue::parse(QByteArrayView(request.body));
        SandboxPrinter update = printerFrom(order);
        std::lock_guard lock(m_mutex);
        SandboxPrinter* printer = findPrinter(update.printerGUID);
        if (printer == nullptr) {
            m_scenario.printers.push_back(std::move(update));
        } else {
            if (update.link) {
                printer->link = update.link;
            }
            if (update.templates) {
                printer->templates = update.templates;
            }
            // Jobs are added to the queue, as the box office would sell them.
            printer->jobs.insert(printer->jobs.end(), update.jobs.begin(), update.jobs.end());
        }
        response.set_content(stateJson(), "application/json");
    } catch (const std::exception& error) {
        response.status = 400;
        response.set_content(std::string(error.what()) + "\n", "text/plain");
    }
}
