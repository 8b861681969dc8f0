#pragma once

#include "app/JsonValue.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

// How one operation of the sandbox misbehaves, as a scenario or a control request sets it.
struct Misbehaviour
{
    enum class Drop
    {
        No,
        BeforeReply,
        MidReply
    };

    int delayMs = 0;                // wait before answering
    Drop drop = Drop::No;           // close the connection before any reply, or halfway through one
    int status = 0;                 // answer with this status instead (0: the normal one)
    std::optional<QByteArray> body; // answer with this body instead of the normal answer
    QByteArray contentType;         // Content-Type of that answer (empty: the usual one)
    QString redirect;               // answer 302 to this path instead
    int emptyObjectTimes = 0;       // answer "{}" to this many requests first (and do nothing)
    int cutAfterBytes = -1;         // send this many bytes of the body, then close (-1: off)
    int stallAfterBytes = -1;       // send this many bytes of the body, then send nothing more
                                    // until the client gives up (-1: off)
    int trickleBytes = 0;           // send the whole body this many bytes at a time (0: off),
    int trickleEveryMs = 0;         // waiting this long before each step after the first
    int times = -1;                 // how many requests the rest applies to; -1 until reset

    // The reply is sent short: halfway, cut after some bytes, or stalled.
    bool cutsReply() const
    {
        return drop == Drop::MidReply || cutAfterBytes >= 0 || stallAfterBytes >= 0;
    }
    // The whole reply is sent, slowly: as a half-dead proxy or server sends one.
    bool tricklesReply() const { return trickleBytes > 0; }
    bool active() const
    {
        return emptyObjectTimes > 0 ||
               (times != 0 && (delayMs > 0 || drop != Drop::No || status != 0 || body ||
                               !redirect.isEmpty() || cutsReply() || tricklesReply()));
    }
};

struct SandboxPrinter
{
    QString printerGUID;
    // An object is sent as JSON; a string is sent as it stands (for "{}" or a broken reply).
    std::optional<JsonValue> link;
    std::optional<JsonValue> templates;
    std::vector<JsonValue> jobs;
};

struct Scenario
{
    std::vector<SandboxPrinter> printers;
    QString version;       // published version; empty: version.txt is not there
    QString installerFile; // served as setup_printServer.exe of that version
    QString packageFile;   // served as printserver_<version>_amd64.deb of that version
    // LinuxPackageSHA256 of the version file: nullopt for the package file's own digest (no key
    // without a package file), empty for no key at all, anything else served as it stands.
    std::optional<QString> packageDigest;
    QString templatesFolder; // template files served under /printServer/templates/
    std::map<std::string, Misbehaviour> misbehave;
};

// The operations that can be told to misbehave.
const std::vector<std::string>& sandboxOperations();

// Relative paths in the file are taken from the file's folder. Throws std::runtime_error.
Scenario loadScenario(const QString& path);
// Throws std::runtime_error naming the offending key.
Misbehaviour misbehaviourFrom(const JsonValue& object);
SandboxPrinter printerFrom(const JsonValue& object);
// "packageDigest" of a scenario or control order: absent or "auto" is nullopt.
std::optional<QString> packageDigestFrom(const JsonValue& object);
