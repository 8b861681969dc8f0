/*
 * Turns scenario JSON into Scenario, Misbehaviour and SandboxPrinter values, throwing
 * std::runtime_error with a readable message on anything it rejects. loadScenario reads a file and
 * builds the whole scenario from the other functions; misbehaviourFrom, printerFrom and
 * packageDigestFrom are also used by the server for orders that change it while running.
 * sandboxOperations lists the names a misbehaviour may be keyed by.
 */
#include "Scenario.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString& what)
{
    throw std::runtime_error(what.toStdString());
}

// Reads the member's text as a whole number, or gives the fallback when it is absent; text that
// toInt rejects fails, naming the key.
int intMember(const JsonValue& object, const char* key, int fallback)
{
    const JsonValue* value = object.member(QString::fromLatin1(key));
    if (value == nullptr) {
        return fallback;
    }
    bool ok = false;
    const int number = value->text().toInt(&ok);
    if (!ok) {
        fail(QStringLiteral("\"%1\" must be a whole number").arg(QString::fromLatin1(key)));
    }
    return number;
}

// A relative path is taken from the given folder and cleaned; an empty path stays empty, meaning
// none.
QString resolved(const QDir& base, const QString& path)
{
    return path.isEmpty() ? QString() : QDir::cleanPath(base.absoluteFilePath(path));
}

} // namespace

// The four API operations followed by the four download kinds, the same names route() and
// content() use.
const std::vector<std::string>& sandboxOperations()
{
    static const std::vector<std::string> operations{
        "link", "template", "poll", "expunge", "templates", "version", "installer", "package"};
    return operations;
}

// cutAfterBytes and stallAfterBytes default to -1, which sendShort reads as not given; times
// defaults to -1 and the other counts to 0.
Misbehaviour misbehaviourFrom(const JsonValue& object)
{
    if (!object.isObject()) {
        fail(QStringLiteral("a misbehaviour must be an object"));
    }
    Misbehaviour m;
    m.delayMs = intMember(object, "delayMs", 0);
    m.status = intMember(object, "status", 0);
    m.emptyObjectTimes = intMember(object, "emptyObjectTimes", 0);
    m.times = intMember(object, "times", -1);
    m.cutAfterBytes = intMember(object, "cutAfterBytes", -1);
    m.stallAfterBytes = intMember(object, "stallAfterBytes", -1);
    // A negative value is refused only when given, since -1 is also the default.
    if (object.member(QStringLiteral("cutAfterBytes")) && m.cutAfterBytes < 0) {
        fail(QStringLiteral("\"cutAfterBytes\" must be 0 or more"));
    }
    if (object.member(QStringLiteral("stallAfterBytes")) && m.stallAfterBytes < 0) {
        fail(QStringLiteral("\"stallAfterBytes\" must be 0 or more"));
    }
    m.trickleBytes = intMember(object, "trickleBytes", 0);
    m.trickleEveryMs = intMember(object, "trickleEveryMs", 0);
    // When given, trickleBytes must be 1 or more; absent it stays 0.
    if (object.member(QStringLiteral("trickleBytes")) && m.trickleBytes < 1) {
        fail(QStringLiteral("\"trickleBytes\" must be 1 or more"));
    }
    if (m.trickleEveryMs < 0) {
        fail(QStringLiteral("\"trickleEveryMs\" must be 0 or more"));
    }
    if (const JsonValue* drop = object.member(QStringLiteral("drop"))) {
        const QString how = drop->text();
        // "true" reads as "before"; "false" or empty text leaves drop at its default.
        if (how == QStringLiteral("before") || how == QStringLiteral("true")) {
            m.drop = Misbehaviour::Drop::BeforeReply;
        } else if (how == QStringLiteral("midway")) {
            m.drop = Misbehaviour::Drop::MidReply;
        } else if (how != QStringLiteral("false") && !how.isEmpty()) {
            fail(QStringLiteral("\"drop\" is \"before\", \"midway\" or false"));
        }
    }
    if (const JsonValue* body = object.member(QStringLiteral("body"))) {
        m.body = body->text().toUtf8();
    }
    // Read after "body", so bodyBase64 wins when both are given.
    if (const JsonValue* body = object.member(QStringLiteral("bodyBase64"))) {
        m.body = QByteArray::fromBase64(body->text().toLatin1());
    }
    m.contentType = object.memberText(QStringLiteral("contentType")).toUtf8();
    m.redirect = object.memberText(QStringLiteral("redirect"));
    return m;
}

// printerGUID is required; link and templates are kept as any JSON value, and jobs, when given,
// must be an array.
SandboxPrinter printerFrom(const JsonValue& object)
{
    SandboxPrinter printer;
    printer.printerGUID = object.memberText(QStringLiteral("printerGUID"));
    if (printer.printerGUID.isEmpty()) {
        fail(QStringLiteral("every printer needs a \"printerGUID\""));
    }
    if (const JsonValue* link = object.member(QStringLiteral("link"))) {
        printer.link = *link;
    }
    if (const JsonValue* templates = object.member(QStringLiteral("templates"))) {
        printer.templates = *templates;
    }
    if (const JsonValue* jobs = object.member(QStringLiteral("jobs"))) {
        if (!jobs->isArray()) {
            fail(QStringLiteral("\"jobs\" of %1 must be an array").arg(printer.printerGUID));
        }
        printer.jobs = jobs->items();
    }
    return printer;
}

// Absent or "auto" gives no digest, so the version file falls back to the package file's hash.
std::optional<QString> packageDigestFrom(const JsonValue& object)
{
    const JsonValue* digest = object.member(QStringLiteral("packageDigest"));
    if (digest == nullptr || digest->text() == QStringLiteral("auto")) {
        return std::nullopt;
    }
    return digest->text();
}

Scenario loadScenario(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read the scenario %1").arg(path));
    }
    JsonValue root;
    try {
        root = JsonValue::parse(QByteArrayView(file.readAll()));
    } catch (const JsonError& error) {
        fail(QStringLiteral("%1: %2").arg(path, QString::fromUtf8(error.what())));
    }
    if (!root.isObject()) {
        fail(QStringLiteral("%1: the scenario must be a JSON object").arg(path));
    }

    // Relative paths are resolved from the scenario file's folder, not from the working directory.
    const QDir base = QFileInfo(path).absoluteDir();
    Scenario scenario;
    scenario.version = root.memberText(QStringLiteral("version"));
    scenario.installerFile = resolved(base, root.memberText(QStringLiteral("installer")));
    scenario.packageFile = resolved(base, root.memberText(QStringLiteral("package")));
    scenario.packageDigest = packageDigestFrom(root);
    scenario.templatesFolder = resolved(base, root.memberText(QStringLiteral("templatesFolder")));
    if (const JsonValue* printers = root.member(QStringLiteral("printers"))) {
        for (const JsonValue& printer : printers->items()) {
            scenario.printers.push_back(printerFrom(printer));
        }
    }
    // Each key must be a known operation, or the whole load fails.
    if (const JsonValue* misbehave = root.member(QStringLiteral("misbehave"))) {
        for (const JsonValue::Member& member : misbehave->members()) {
            const std::string operation = member.first.toStdString();
            const auto& known = sandboxOperations();
            if (std::find(known.begin(), known.end(), operation) == known.end()) {
                fail(QStringLiteral("unknown operation \"%1\" under \"misbehave\"")
                         .arg(member.first));
            }
            scenario.misbehave[operation] = misbehaviourFrom(member.second);
        }
    }
    return scenario;
}
