// The local service stand-in itself: the state it keeps, its control endpoints and its command
// line, which the demo and the tests of every other layer rely on.

#include "SandboxProcess.h"
#include "app/Cipher.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

const QString kSandbox =
    QStringLiteral(PRINTSERVER_BINARY_DIR) + QStringLiteral("/tools/sandbox/printServerSandbox");

QByteArray formValue(const QString& plain)
{
    return encryptText(plain, kDefaultIdentifierKey).toUtf8().replace("#", "%23");
}

QStringList queued(SandboxProcess& sandbox, const QString& printer)
{
    QStringList ids;
    const JsonValue state = sandbox.state();
    for (const JsonValue& entry : state.member(QStringLiteral("printers"))->items()) {
        if (entry.memberText(QStringLiteral("printerGUID")) == printer) {
            for (const JsonValue& id : entry.member(QStringLiteral("queued"))->items()) {
                ids << id.text();
            }
        }
    }
    return ids;
}

QByteArray poll(SandboxProcess& sandbox, const QString& printer)
{
    return sandbox.request("POST", QStringLiteral("/printServer_api_poll.php"),
                           "printServerGUID=" + formValue(QStringLiteral("PS")) +
                               "&printerGUID=" + formValue(printer));
}

QByteArray expunge(SandboxProcess& sandbox, const QString& jobList)
{
    return sandbox.request("POST", QStringLiteral("/printServer_api_expunge.php"),
                           "job_id=" + formValue(jobList));
}

TEST(SandboxTool, ClearingRemovesExactlyTheListedJobsAfterTheScriptedEmptyAnswers)
{
    SandboxProcess sandbox(QStringLiteral("service/scenario.json"));
    EXPECT_EQ(queued(sandbox, QStringLiteral("LINKED-1")),
              (QStringList{QStringLiteral("12"), QStringLiteral("15")}));
    // The queued jobs come back exactly as the scenario spells them (15 is a number there).
    EXPECT_TRUE(poll(sandbox, QStringLiteral("LINKED-1")).contains(R"({"job_id":15,)"));

    sandbox.control(R"({"operation":"expunge","emptyObjectTimes":2})");
    EXPECT_EQ(expunge(sandbox, QStringLiteral("12,15")), QByteArray("{}"));
    EXPECT_EQ(expunge(sandbox, QStringLiteral("12,15")), QByteArray("{}"));
    EXPECT_EQ(queued(sandbox, QStringLiteral("LINKED-1")).size(), 2);
    EXPECT_NE(expunge(sandbox, QStringLiteral("12")), QByteArray("{}"));
    EXPECT_EQ(queued(sandbox, QStringLiteral("LINKED-1")), QStringList{QStringLiteral("15")});

    // More jobs can be sold while it runs.
    sandbox.request("POST", QStringLiteral("/_sandbox/printer"),
                    R"({"printerGUID":"LINKED-1","jobs":[{"job_id":"31"}]})");
    EXPECT_EQ(queued(sandbox, QStringLiteral("LINKED-1")),
              (QStringList{QStringLiteral("15"), QStringLiteral("31")}));
    expunge(sandbox, QStringLiteral("15,31"));
    EXPECT_EQ(poll(sandbox, QStringLiteral("LINKED-1")), QByteArray(R"({"job":[]})"));

    // Every request was recorded with its fields decrypted.
    const JsonValue requests = sandbox.requests();
    const JsonValue& last = requests.items().back();
    EXPECT_EQ(last.memberText(QStringLiteral("operation")), QStringLiteral("poll"));
    EXPECT_EQ(last.member(QStringLiteral("decrypted"))->memberText(QStringLiteral("printerGUID")),
              QStringLiteral("LINKED-1"));
}

TEST(SandboxTool, RefusesUnknownOperationsAndPathsClearly)
{
    SandboxProcess sandbox(QStringLiteral("service/scenario.json"));
    long status = 0;
    const QByteArray reply = sandbox.request("POST", QStringLiteral("/_sandbox/control"),
                                             R"({"operation":"pol","status":500})", &status);
    EXPECT_EQ(status, 400);
    EXPECT_TRUE(reply.contains("unknown operation")) << reply.constData();

    sandbox.request("GET", QStringLiteral("/printServer/templates/..%2Fscenario.json"), {},
                    &status);
    EXPECT_EQ(status, 404);
    sandbox.request("GET", QStringLiteral("/printServer/download/9.9.9.9/setup_printServer.exe"),
                    {}, &status);
    EXPECT_EQ(status, 404);
}

TEST(SandboxTool, KeepsItsCertificatesAcrossStarts)
{
    QString firstCa;
    QString state;
    {
        SandboxProcess first(QStringLiteral("service/scenario.json"));
        state = first.stateFolder();
        QFile ca(first.caFile());
        ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
        firstCa = QString::fromLatin1(ca.readAll());
    }
    SandboxProcess second(QStringLiteral("service/scenario.json"), state);
    QFile ca(second.caFile());
    ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(ca.readAll()), firstCa);
    long status = 0;
    second.request("GET", QStringLiteral("/_sandbox/state"), {}, &status);
    EXPECT_EQ(status, 200);
}

TEST(SandboxTool, CommandLine)
{
    QProcess tool;
    tool.start(kSandbox, {QStringLiteral("--encrypt"), QStringLiteral("RVP-BOXOFFICE-01")});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_EQ(QString::fromLatin1(tool.readAllStandardOutput()).trimmed(),
              encryptText(QStringLiteral("RVP-BOXOFFICE-01"), kDefaultIdentifierKey));

    tool.start(kSandbox, {QStringLiteral("--help")});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_TRUE(tool.readAllStandardOutput().contains("/_sandbox/control"));

    tool.start(kSandbox, {QStringLiteral("--scenario"),
                          QStringLiteral(PRINTSERVER_FIXTURES "/service/bad-scenario.json")});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_NE(tool.exitCode(), 0);
    EXPECT_TRUE(tool.readAllStandardError().contains("unknown operation \"fetch\""));
}

} // namespace
