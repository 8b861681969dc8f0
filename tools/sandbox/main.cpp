// printServerSandbox: a local stand-in for the Quillbay service (API host and content host)
// over HTTPS on 127.0.0.1, for the demo, the tests and development against the service.

#include "SandboxCertificates.h"
#include "SandboxServer.h"
#include "Scenario.h"
#include "app/Cipher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

namespace {

// The --help text, handed to the parser as the application description below; it sums up the
// routes, the scenario keys, the misbehaviour keys and the control endpoints, and is read by
// nothing else.
const char kDescription[] = R"(A local stand-in for the Quillbay service, over HTTPS on 127.0.0.1.

It answers the four API operations of the print server
  POST /printServer_api_link.php       printServerGUID, printerGUID
  POST /printServer_api_template.php   printerGUID
  POST /printServer_api_poll.php       printServerGUID, printerGUID
  POST /printServer_api_expunge.php    job_id (clears those jobs from every queue)
(the identifier fields decrypted with the identifier key) and serves the content host:
  GET  /printServer/templates/<file>                   from the scenario's templatesFolder
  GET  /printServer/download/version.txt               [printServer] CurrentVersion=<version>,
                                                       LinuxPackageSHA256=<digest of the package>
  GET  /printServer/download/<version>/setup_printServer.exe
  GET  /printServer/download/<version>/printserver_<version>_amd64.deb

Point the print server at it with urlAPI and urlCDN = 127.0.0.1:<port> and caFile = the CA
file it prints (<state>/ca.pem; made on first start, with the server certificate).

Scenario file (JSON):
  {"templatesFolder": "templates", "version": "7.4.0.19", "installer": "setup.bin",
   "package": "printserver.deb", "packageDigest": "auto",
   "printers": [{"printerGUID": "BOX-1",
                 "link": {"linked": "1", "desc": "Box office", "account": "Main Hall"},
                 "templates": [{"promoterTicketTemplateDesc": "Standard",
                                "promoterTicketTemplateFilename": "standard.fr3"}],
                 "jobs": [{"job_id": "12", ...}]}],
   "misbehave": {"poll": {"delayMs": 3000}}}
  A "link" or "templates" given as a JSON string is sent as it stands ("{}", "<html>...").
  The package file is served as the package of whatever version is published; the version
  file carries its SHA-256 unless "packageDigest" says otherwise: "auto" (the file's own
  digest), "" (no LinuxPackageSHA256 key) or any other text (served as it stands).

Misbehaviour, per operation (link, template, poll, expunge, templates, version, installer,
package):
  delayMs N, drop "before"|"midway", status N, body TEXT, bodyBase64 B64, contentType TEXT,
  redirect PATH (302, or the status given), emptyObjectTimes N (answer "{}" N times, doing
  nothing), cutAfterBytes N (send the first N bytes of the reply's body, then close),
  stallAfterBytes N (send the first N bytes, then nothing more until the client gives up),
  trickleBytes N with trickleEveryMs M (send the whole reply N bytes at a time, every M ms),
  times N (how many requests the rest applies to; default: until reset; with status or drop,
  "fail N times, then answer normally"). A reply cut or stalled still does its work (a
  clearing clears); only its reply ends short.

Control endpoints (same server):
  GET    /_sandbox/requests   every request so far: path, headers, body, fields, decrypted
  DELETE /_sandbox/requests   forget them
  GET    /_sandbox/state      published version and the job ids queued per printer
  POST   /_sandbox/control    {"operation": "poll", "status": 500} sets a misbehaviour;
                              {"operation": "poll", "reset": true} or {"reset": true} clears;
                              {"restore": true} goes back to the scenario as loaded (queues,
                              printers, version, misbehaviour) and forgets the requests;
                              {"version": "7.4.0.19"} publishes a version, {"packageDigest":
                              "0000..."} a wrong digest of its package
  POST   /_sandbox/printer    {"printerGUID": ..., "link": ..., "templates": ..., "jobs": [...]}
                              adds a printer, or updates one and queues more jobs)";

// Default of --state, used both as the option's value and in its help text: the user's generic
// data folder with printServerSandbox appended, such as ~/.local/share/printServerSandbox on a
// usual Linux setup.
QString defaultStateFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/printServerSandbox");
}

// Writes the whole content to path plus ".new" and only then moves it onto path, so a reader
// waiting for the port file or the CA copy does not find it half written. Returns false if
// opening, writing or renaming fails.
bool writeAtomically(const QString& path, const QByteArray& content)
{
    const QString temporary = path + QStringLiteral(".new");
    QFile file(temporary);
    // A short write counts as failure; the ".new" file is then left behind and path is not
    // touched.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size()) {
        return false;
    }
    file.close();
    // QFile::rename does not replace an existing file, so the old one goes first; path is briefly
    // absent between these two steps.
    QFile::remove(path);
    return QFile::rename(temporary, path);
}

} // namespace

int main(int argc, char* argv[])
{
    // SIGINT and SIGTERM end the server from one waiting thread; block them everywhere else.
    sigset_t stopSignals;
    // The mask is set before QCoreApplication and before any thread exists, so every later thread
    // inherits it. SIGINT and SIGTERM then reach only sigwait in the stopper instead of ending the
    // process by their default action in some other thread.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that gives up during a stalled or trickled reply closes its end; writing to that
    // socket would raise SIGPIPE and end the process, but while it is ignored the write fails
    // instead.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("printServerSandbox"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addHelpOption();
    const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
                                            QStringLiteral("The scenario file (JSON)."),
                                            QStringLiteral("file"));
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1; 0 picks a free one (default)."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption portFileOption(
        QStringLiteral("port-file"), QStringLiteral("Write the port here once the server listens."),
        QStringLiteral("file"));
    const QCommandLineOption stateOption(
        QStringLiteral("state"),
        QStringLiteral("Folder of the CA and server certificate (default %1).")
            .arg(defaultStateFolder()),
        QStringLiteral("folder"), defaultStateFolder());
    const QCommandLineOption caFileOption(
        QStringLiteral("ca-file"), QStringLiteral("Also copy the CA certificate to this file."),
        QStringLiteral("file"));
    const QCommandLineOption templatesOption(
        QStringLiteral("templates"),
        QStringLiteral("Serve template files from this folder instead of the scenario's."),
        QStringLiteral("folder"));
    const QCommandLineOption recordOption(
        QStringLiteral("record"),
        QStringLiteral("Append every request to this file, one JSON line each."),
        QStringLiteral("file"));
    const QCommandLineOption keyOption(
        QStringLiteral("identifier-key"),
        QStringLiteral("Key of the identifier cipher (default: the print server's default)."),
        QStringLiteral("key"), kDefaultIdentifierKey);
    const QCommandLineOption encryptOption(
        QStringLiteral("encrypt"),
        QStringLiteral("Print the identifier text of a value (for userSettings.ini) and exit."),
        QStringLiteral("text"));
    parser.addOptions({scenarioOption, portOption, portFileOption, stateOption, caFileOption,
                       templatesOption, recordOption, keyOption, encryptOption});
    // process() prints the help and exits for --help, and exits with an error on an unknown option
    // or a missing option value.
    parser.process(application);

    const QString key = parser.value(keyOption);
    // Exit status 2 marks a usage error, and 1 a failure at run time.
    if (key.isEmpty()) {
        std::fprintf(stderr, "printServerSandbox: the identifier key must not be empty\n");
        return 2;
    }
    // Handled before the --scenario check, so --encrypt needs no scenario, certificates or port
    // and only uses --identifier-key.
    if (parser.isSet(encryptOption)) {
        std::printf("%s\n", qPrintable(encryptText(parser.value(encryptOption), key)));
        return 0;
    }
    if (!parser.isSet(scenarioOption)) {
        std::fprintf(stderr, "printServerSandbox: --scenario is required (see --help)\n");
        return 2;
    }
    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    // "abc" fails toInt, and "70000" parses but is out of range; both give status 2. The default
    // "0" lets bind choose a free port.
    if (!portOk || port < 0 || port > 65535) {
        std::fprintf(stderr, "printServerSandbox: --port takes 0 to 65535\n");
        return 2;
    }

    try {
        // loadScenario throws std::runtime_error on a bad file; that error is caught below and
        // gives status 1.
        Scenario scenario = loadScenario(parser.value(scenarioOption));
        if (parser.isSet(templatesOption)) {
            // Made absolute against the current working directory, not against the scenario file's
            // folder as the scenario's own paths are.
            scenario.templatesFolder = QDir(parser.value(templatesOption)).absolutePath();
        }
        // The state folder is made absolute before ensureCertificates gets it as a std::string, so
        // a relative --state keeps pointing at the same place.
        const SandboxCertificates certificates =
            ensureCertificates(QDir(parser.value(stateOption)).absolutePath().toStdString());
        if (parser.isSet(caFileOption)) {
            QFile ca(QString::fromStdString(certificates.caCertificate));
            // The copy only happens when --ca-file is given; failing to read the CA or to write
            // the copy stops startup with status 1.
            if (!ca.open(QIODevice::ReadOnly) ||
                !writeAtomically(parser.value(caFileOption), ca.readAll())) {
                throw std::runtime_error("cannot write " +
                                         parser.value(caFileOption).toStdString());
            }
        }

        // The scenario is moved into the server. Without --record the record path is an empty
        // string.
        SandboxServer server(std::move(scenario), certificates, key,
                             parser.value(recordOption).toStdString());
        // bind returns the port actually bound: with --port 0 that is the one the system chose,
        // and any value of 0 or below means failure.
        const int bound = server.bind(port);
        if (bound <= 0) {
            std::fprintf(stderr, "printServerSandbox: cannot listen on 127.0.0.1:%d\n", port);
            return 1;
        }
        // The port file is written only after a successful bind, so a script that waits for it to
        // appear can connect at once; the content is, for example, "8443\n".
        if (parser.isSet(portFileOption) &&
            !writeAtomically(parser.value(portFileOption), QByteArray::number(bound) + '\n')) {
            throw std::runtime_error("cannot write " + parser.value(portFileOption).toStdString());
        }
        std::printf("printServerSandbox listening on https://127.0.0.1:%d\nCA file: %s\n", bound,
                    certificates.caCertificate.c_str());
        // When stdout is a pipe rather than a terminal it is fully buffered, so the flush lets a
        // parent process read the listening line right away.
        std::fflush(stdout);

        // The server is captured by reference and the signal set by copy; join below happens
        // before server goes out of scope.
        std::thread stopper([&server, stopSignals] {
            int signal = 0;
            // sigwait takes one of the blocked signals once it is pending, such as the SIGINT from
            // Ctrl+C, and stop then makes run() return on the main thread.
            sigwait(&stopSignals, &signal);
            server.stop();
        });
        // run() blocks the main thread until stop() is called or serving ends on its own; its
        // result decides the exit status.
        const bool served = server.run();
        // run() also ends when listening fails; wake the stopper so it can be joined.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
        return served ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "printServerSandbox: %s\n", error.what());
        return 1;
    }
}
