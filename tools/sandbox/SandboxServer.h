#pragma once

#include "SandboxCertificates.h"
#include "Scenario.h"

#include <QString>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

// A local stand-in for the Quillbay service over HTTPS on 127.0.0.1: the four API operations,
// the template files, the version file and the installer, driven by a scenario; it records every
// request and can be told to misbehave while it runs (see --help of the tool).
class SandboxServer
{
public:
    SandboxServer(Scenario scenario, const SandboxCertificates& certificates, QString identifierKey,
                  const std::string& recordFile);
    ~SandboxServer();

    // Binds 127.0.0.1:port (0: a free port); returns the port, or -1.
    int bind(int port);
    // Serves until stop().
    bool run();
    void stop();

private:
    struct Answer; // what misbehaviour leaves of a request

    void route();
    void api(const std::string& operation, const httplib::Request& request,
             httplib::Response& response);
    void content(const std::string& operation, const httplib::Request& request,
                 httplib::Response& response);
    // Records the request and applies the operation's misbehaviour. Returns true when the
    // normal answer is still to be given; fills `cut` with the misbehaviour when the answer
    // must be sent short (halfway, after some bytes, or stalled).
    bool intercept(const std::string& operation, const httplib::Request& request,
                   httplib::Response& response, std::optional<Misbehaviour>& cut);
    void record(const std::string& operation, const httplib::Request& request);
    // Replaces the body with one that ends short as `cut` says, on the connection of `request`,
    // or with the whole body trickled out when `cut` trickles.
    void sendShort(const httplib::Request& request, httplib::Response& response,
                   const Misbehaviour& cut);
    void sendTrickled(httplib::Response& response, const Misbehaviour& how);
    // Waits until the client on this socket gives up (closes its side) or the sandbox stops.
    void waitForClientToGiveUp(int socket);
    bool sleepFor(int milliseconds);

    std::string answerLink(const std::vector<std::pair<std::string, QString>>& plain);
    std::string answerTemplate(const std::vector<std::pair<std::string, QString>>& plain);
    std::string answerPoll(const std::vector<std::pair<std::string, QString>>& plain);
    std::string answerExpunge(const std::vector<std::pair<std::string, QString>>& plain);

    std::string stateJson() const;
    void control(const httplib::Request& request, httplib::Response& response);
    void updatePrinter(const httplib::Request& request, httplib::Response& response);

    SandboxPrinter* findPrinter(const QString& printerGUID);

    std::unique_ptr<httplib::SSLServer> m_server;
    mutable std::mutex m_mutex; // guards everything below
    Scenario m_scenario;
    // The scenario as loaded, for {"restore":true}.
    const Scenario m_initial;
    QString m_identifierKey;
    std::vector<std::string> m_requests; // JSON objects
    std::unique_ptr<FILE, int (*)(FILE*)> m_recordFile{nullptr, &std::fclose};
    long m_sequence = 0;
    bool m_stopping = false;
    std::condition_variable m_wake;
};
