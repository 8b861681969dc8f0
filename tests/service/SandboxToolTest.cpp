// The local service stand-in itself: the state it keeps, its control endpoints and its command
// line, which the demo and the tests of every other layer rely on.

#include "SandboxProcess.h"
#include "app/Cipher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

const QString kSandbox =
    QStringLiteral(PRINTSERVER_BINARY_DIR) + QStringLiteral("/tools/sandbox/printServerSandbox");

// Encrypts a plain identifier with the default identifier key and writes each '#' as %23 so it
// survives as a form value; every other character is sent exactly as encryptText produced it.
QByteArray formValue(const QString& plain)
{
    return encryptText(plain, kDefaultIdentifierKey).toUtf8().replace("#", "%23");
}

// Reads the sandbox state and collects the queued job ids of every entry whose printerGUID
// matches, in the order the state lists them, so an unknown printer gives an empty list. The
// member() results are dereferenced unchecked, so the state must hold "printers" and each matching
// entry a "queued" array.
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

// A poll as a print server sends it: printServerGUID is always the encrypted "PS" and printerGUID
// the encrypted printer.
QByteArray poll(SandboxProcess& sandbox, const QString& printer)
{
    return sandbox.request("POST", QStringLiteral("/printServer_api_poll.php"),
                           "printServerGUID=" + formValue(QStringLiteral("PS")) +
                               "&printerGUID=" + formValue(printer));
}

// jobList is a comma-separated list such as "12,15", encrypted whole into a single job_id field.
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

    // Scripts the next two expunge replies as an empty object with no clearing done, which is why
    // both jobs are still queued after two "{}" answers.
    sandbox.control(R"({"operation":"expunge","emptyObjectTimes":2})");
    EXPECT_EQ(expunge(sandbox, QStringLiteral("12,15")), QByteArray("{}"));
    EXPECT_EQ(expunge(sandbox, QStringLiteral("12,15")), QByteArray("{}"));
    EXPECT_EQ(queued(sandbox, QStringLiteral("LINKED-1")).size(), 2);
    // The third expunge is past the scripted count, so it is answered normally and takes out job
    // 12 alone.
    EXPECT_NE(expunge(sandbox, QStringLiteral("12")), QByteArray("{}"));
    EXPECT_EQ(queued(sandbox, QStringLiteral("LINKED-1")), QStringList{QStringLiteral("15")});

    // More jobs can be sold while it runs.
    sandbox.request("POST", QStringLiteral("/_sandbox/printer"),
                    R"({"printerGUID":"LINKED-1","jobs":[{"job_id":"31"}]})");
    // Jobs added through /_sandbox/printer go after those already queued.
    EXPECT_EQ(queued(sandbox, QStringLiteral("LINKED-1")),
              (QStringList{QStringLiteral("15"), QStringLiteral("31")}));
    expunge(sandbox, QStringLiteral("15,31"));
    // With the queue empty, a poll answers with an empty job array.
    EXPECT_EQ(poll(sandbox, QStringLiteral("LINKED-1")), QByteArray(R"({"job":[]})"));

    // Every request was recorded with its fields decrypted.
    const JsonValue requests = sandbox.requests();
    // The last recorded request is the poll just made, and its decrypted fields carry the
    // printerGUID as plain text.
    const JsonValue& last = requests.items().back();
    EXPECT_EQ(last.memberText(QStringLiteral("operation")), QStringLiteral("poll"));
    EXPECT_EQ(last.member(QStringLiteral("decrypted"))->memberText(QStringLiteral("printerGUID")),
              QStringLiteral("LINKED-1"));
}

TEST(SandboxTool, RestoreGoesBackToTheScenarioAsLoaded)
{
    SandboxProcess sandbox(QStringLiteral("service/scenario.json"));
    sandbox.request("POST", QStringLiteral("/_sandbox/printer"),
                    R"({"printerGUID":"LINKED-1","jobs":[{"job_id":"31"}]})");
    sandbox.request("POST", QStringLiteral("/_sandbox/printer"),
                    R"({"printerGUID":"ADDED-1","link":{"linked":"1"}})");
    expunge(sandbox, QStringLiteral("12"));
    sandbox.control(R"({"operation":"poll","status":503})");
    sandbox.control(R"({"version":"9.9.9.9"})");

    // restore() has to undo every change above: the added job and printer, the expunge, the
    // scripted 503 on polls, the changed version and the recorded requests.
    sandbox.restore();
    EXPECT_EQ(queued(sandbox, QStringLiteral("LINKED-1")),
              (QStringList{QStringLiteral("12"), QStringLiteral("15")}));
    EXPECT_TRUE(sandbox.requests().items().empty());
    const JsonValue state = sandbox.state();
    EXPECT_EQ(state.memberText(QStringLiteral("version")), QStringLiteral("7.4.0.19"));
    QStringList printers;
    for (const JsonValue& entry : state.member(QStringLiteral("printers"))->items())
        printers << entry.memberText(QStringLiteral("printerGUID"));
    // ADDED-1 is gone, and the printers come back in the scenario's own order.
    EXPECT_EQ(printers, (QStringList{QStringLiteral("LINKED-1"), QStringLiteral("PLURAL-1"),
                                     QStringLiteral("EMPTY-1")}));
    // The misbehaviour went too: the poll is answered again.
    EXPECT_TRUE(poll(sandbox, QStringLiteral("LINKED-1")).contains(R"({"job_id":15,)"));
}

// One request as a client sees it on the wire, short replies included.
struct RawReply
{
    // Anything other than CURLE_OK means the transfer did not complete, such as a short body or an
    // abort by watchIdle.
    CURLcode code = CURLE_OK;
    // Stays 0 when no status line arrived, as with a connection dropped before the reply.
    long status = 0;
    QByteArray body; // every byte that arrived
    // Wall time of curl_easy_perform only, so a stall shows up here.
    qint64 elapsedMs = 0;
};

// libcurl write callback: appends each chunk to the QByteArray given as user data, and returning
// size * count tells libcurl the whole chunk was taken; any other value would end the transfer
// with an error.
size_t collectBody(char* data, size_t size, size_t count, void* user)
{
    static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// Gives up once no byte has arrived for giveUpMs, or firstByteMs before the first one.
struct IdleWatch
{
    // Idle limit that applies once at least one byte has been received.
    qint64 giveUpMs = 0;
    qint64 firstByteMs = 0;
    // Starts at -1 so the first callback, even with 0 received, counts as a change and starts
    // sinceLastByte.
    curl_off_t lastReceived = -1;
    // Restarted whenever the received count changes, so it measures time since the last progress.
    QElapsedTimer sinceLastByte;
};

// libcurl progress callback; only the download count is used. A nonzero return makes
// curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK. Example: giveUpMs 1000, 10 bytes received
// at 50 ms and nothing after, so from about 1050 ms the callback returns 1.
int watchIdle(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* watch = static_cast<IdleWatch*>(user);
    if (received != watch->lastReceived) {
        watch->lastReceived = received;
        watch->sinceLastByte.start();
    }
    // Before any byte the first-byte limit applies, afterwards the idle limit.
    const qint64 limit = received > 0 ? watch->giveUpMs : watch->firstByteMs;
    return watch->sinceLastByte.elapsed() >= limit ? 1 : 0;
}

// A client that gives up after giveUpMs without a byte (firstByteMs, when given, before the
// first byte of the body).
RawReply rawRequest(SandboxProcess& sandbox, const char* method, const QString& path,
                    const QByteArray& body = {}, qint64 giveUpMs = 20000, qint64 firstByteMs = 0)
{
    RawReply reply;
    CURL* handle = curl_easy_init();
    // Always HTTPS to the sandbox host, checked against the sandbox's own CA file.
    const QByteArray url = (QStringLiteral("https://") + sandbox.host() + path).toUtf8();
    const QByteArray ca = sandbox.caFile().toLocal8Bit();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca.constData());
    // "*" bypasses any proxy set in the environment, so the request goes straight to the sandbox.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method);
    if (qstrcmp(method, "POST") == 0) {
        // libcurl does not copy POSTFIELDS, so body must stay alive until curl_easy_perform
        // returns; the explicit size sends every byte even if the body holds a null.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.constData());
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
    IdleWatch watch;
    watch.giveUpMs = giveUpMs;
    // A firstByteMs of 0 means the first byte gets the same limit as later ones.
    watch.firstByteMs = firstByteMs > 0 ? firstByteMs : giveUpMs;
    // libcurl calls the progress callback only while NOPROGRESS is 0, so without this line
    // watchIdle would never run and stalls would hang.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &watchIdle);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
    QElapsedTimer clock;
    clock.start();
    reply.code = curl_easy_perform(handle);
    reply.elapsedMs = clock.elapsed();
    // Read even after a failed transfer; it stays 0 if no status line arrived.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(handle);
    return reply;
}

// Reads a file below PRINTSERVER_FIXTURES; a missing or unreadable file gives an empty array,
// which the cut test guards against before comparing bodies.
QByteArray fixture(const char* path)
{
    QFile file(QStringLiteral(PRINTSERVER_FIXTURES "/") + QLatin1String(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SandboxTool, CutsARepliesBodyAfterNBytesWhileTheOperationStillTakesEffect)
{
    SandboxProcess sandbox(QStringLiteral("service/scenario.json"));
    const QByteArray expunged = R"({"expunged":1})";
    const QByteArray fr3 = fixture("service/templates/standard.fr3");
    ASSERT_FALSE(fr3.isEmpty());
    struct Case
    {
        const char* control;
        bool clearing; // an expunge of job 12 (queued again first), else a template download
        QByteArray arrives;
    };
    // Each case scripts one cut and gives the exact bytes the client should see; every case must
    // end in CURLE_PARTIAL_FILE. For "midway" the 14-byte expunge reply arrives as its first 7
    // bytes.
    const Case cases[] = {
        {R"({"operation":"expunge","cutAfterBytes":5})", true, expunged.left(5)},
        {R"({"operation":"expunge","cutAfterBytes":0})", true, {}},
        // Every byte of the body, and still one short of what was announced.
        {R"({"operation":"expunge","cutAfterBytes":1000})", true, expunged},
        {R"({"operation":"expunge","drop":"midway"})", true, expunged.left(expunged.size() / 2)},
        {R"({"operation":"templates","cutAfterBytes":20})", false, fr3.left(20)},
        {R"({"operation":"templates","status":503,"cutAfterBytes":7})", false,
         QByteArray("<html><")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // Clears the previous case's scripted misbehaviour so the cases do not stack.
        sandbox.control(R"({"reset":true})");
        sandbox.control(c.control);
        RawReply reply;
        if (c.clearing) {
            // Queues job 12 on EMPTY-1 so the expunge has something to remove and its effect can
            // be checked.
            sandbox.request("POST", QStringLiteral("/_sandbox/printer"),
                            R"({"printerGUID":"EMPTY-1","jobs":[{"job_id":"12"}]})");
            reply = rawRequest(sandbox, "POST", QStringLiteral("/printServer_api_expunge.php"),
                               "job_id=" + formValue(QStringLiteral("12")));
            // The clearing was done; only its reply was lost.
            EXPECT_TRUE(queued(sandbox, QStringLiteral("EMPTY-1")).isEmpty());
        } else {
            reply =
                rawRequest(sandbox, "GET", QStringLiteral("/printServer/templates/standard.fr3"));
        }
        EXPECT_EQ(reply.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.body, c.arrives);
    }

    // Misbehaviour that makes no sense is refused.
    long status = 0;
    sandbox.request("POST", QStringLiteral("/_sandbox/control"),
                    R"({"operation":"poll","cutAfterBytes":-3})", &status);
    // A negative byte count is refused with 400.
    EXPECT_EQ(status, 400);
}

TEST(SandboxTool, FailsNTimesThenAnswersNormally)
{
    SandboxProcess sandbox(QStringLiteral("service/scenario.json"));
    // "times":2 limits the 503 to the next two polls.
    sandbox.control(R"({"operation":"poll","status":503,"times":2})");
    for (int i = 0; i < 2; ++i) {
        const RawReply failed =
            rawRequest(sandbox, "POST", QStringLiteral("/printServer_api_poll.php"),
                       "printerGUID=" + formValue(QStringLiteral("LINKED-1")));
        // A 503 is still a completed transfer, so curl reports CURLE_OK and the failure shows only
        // in the status.
        EXPECT_EQ(failed.code, CURLE_OK);
        EXPECT_EQ(failed.status, 503) << i;
        EXPECT_TRUE(failed.body.contains("Service Unavailable"));
    }
    // The normal answer spells job 12 as quoted text, unlike job 15.
    EXPECT_TRUE(poll(sandbox, QStringLiteral("LINKED-1")).contains(R"("job_id":"12")"));

    // A dropped connection once, then a clearing that works.
    sandbox.control(R"({"operation":"expunge","drop":"before","times":1})");
    const RawReply dropped =
        rawRequest(sandbox, "POST", QStringLiteral("/printServer_api_expunge.php"),
                   "job_id=" + formValue(QStringLiteral("12,15")));
    EXPECT_NE(dropped.code, CURLE_OK);
    EXPECT_EQ(dropped.status, 0);
    EXPECT_EQ(queued(sandbox, QStringLiteral("LINKED-1")).size(), 2);
    EXPECT_EQ(expunge(sandbox, QStringLiteral("12,15")), QByteArray(R"({"expunged":2})"));
    EXPECT_TRUE(queued(sandbox, QStringLiteral("LINKED-1")).isEmpty());
}

TEST(SandboxTool, StallsAfterNBytesUntilTheClientGivesUp)
{
    SandboxProcess sandbox(QStringLiteral("service/scenario.json"));
    const QByteArray fr3 = fixture("service/templates/standard.fr3");
    // Sends the first 10 bytes of the template and then goes silent, for one reply only.
    sandbox.control(R"({"operation":"templates","stallAfterBytes":10,"times":1})");
    const RawReply stalled =
        rawRequest(sandbox, "GET", QStringLiteral("/printServer/templates/standard.fr3"), {}, 1000);
    EXPECT_EQ(stalled.code, CURLE_ABORTED_BY_CALLBACK) << curl_easy_strerror(stalled.code);
    // The status line and headers went out before the stall, so 200 is seen.
    EXPECT_EQ(stalled.status, 200);
    EXPECT_EQ(stalled.body, fr3.left(10));
    EXPECT_GE(stalled.elapsedMs, 900);

    // The sandbox serves on meanwhile, and after the one stalled reply answers in full.
    const RawReply whole =
        rawRequest(sandbox, "GET", QStringLiteral("/printServer/templates/standard.fr3"));
    EXPECT_EQ(whole.code, CURLE_OK);
    EXPECT_EQ(whole.body, fr3);

    // An API reply stalled before its first byte.
    sandbox.control(R"({"operation":"poll","stallAfterBytes":0})");
    const RawReply silent =
        rawRequest(sandbox, "POST", QStringLiteral("/printServer_api_poll.php"),
                   "printerGUID=" + formValue(QStringLiteral("LINKED-1")), 1000);
    EXPECT_EQ(silent.code, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(silent.body.isEmpty());
    // The count of 3 is the two template downloads and the silent poll, so the control calls are
    // not among the recorded requests.
    EXPECT_EQ(sandbox.requests().items().size(), 3u);

    // Each stalled reply lets its server thread go when its client gives up: more stalled
    // clients at once than the server has threads (8), and each still gets its first bytes.
    constexpr int kClients = 10;
    // Three bytes and then a stall, for ten replies, one per client.
    sandbox.control(R"({"operation":"version","stallAfterBytes":3,"times":10})");
    std::vector<RawReply> given(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&sandbox, &given, i] {
            // Those waiting for a free server thread wait longer for their first bytes.
            given[i] =
                rawRequest(sandbox, "GET", QStringLiteral("/printServer/download/version.txt"), {},
                           300, 10000);
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(given[i].body, QByteArray("[pr")) << i;
    // With the ten stalls used up, the download arrives in full.
    EXPECT_EQ(rawRequest(sandbox, "GET", QStringLiteral("/printServer/download/version.txt")).body,
              QByteArray("[printServer]\r\nCurrentVersion=7.4.0.19\r\n"));
}

TEST(SandboxTool, RefusesUnknownOperationsAndPathsClearly)
{
    SandboxProcess sandbox(QStringLiteral("service/scenario.json"));
    long status = 0;
    const QByteArray reply = sandbox.request("POST", QStringLiteral("/_sandbox/control"),
                                             R"({"operation":"pol","status":500})", &status);
    EXPECT_EQ(status, 400);
    // The misspelled "pol" is refused with 400 and a message naming the problem.
    EXPECT_TRUE(reply.contains("unknown operation")) << reply.constData();

    // An encoded "../" that leads out of the templates folder is answered 404.
    sandbox.request("GET", QStringLiteral("/printServer/templates/..%2Fscenario.json"), {},
                    &status);
    EXPECT_EQ(status, 404);
    // A setup download for a version other than the scenario's is answered 404.
    sandbox.request("GET", QStringLiteral("/printServer/download/9.9.9.9/setup_printServer.exe"),
                    {}, &status);
    EXPECT_EQ(status, 404);
}

TEST(SandboxTool, KeepsItsCertificatesAcrossStarts)
{
    QString firstCa;
    QString state;
    {
        // The first sandbox lives in its own scope so it stops before the second starts; only its
        // state folder is carried over.
        SandboxProcess first(QStringLiteral("service/scenario.json"));
        state = first.stateFolder();
        QFile ca(first.caFile());
        ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
        firstCa = QString::fromLatin1(ca.readAll());
    }
    SandboxProcess second(QStringLiteral("service/scenario.json"), state);
    QFile ca(second.caFile());
    ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
    // The same CA file content shows the second start reused the certificates instead of making
    // new ones.
    EXPECT_EQ(QString::fromLatin1(ca.readAll()), firstCa);
    long status = 0;
    second.request("GET", QStringLiteral("/_sandbox/state"), {}, &status);
    EXPECT_EQ(status, 200);
}

TEST(SandboxTool, CommandLine)
{
    QProcess tool;
    // --encrypt prints the same text encryptText gives with the default key.
    tool.start(kSandbox, {QStringLiteral("--encrypt"), QStringLiteral("RVP-BOXOFFICE-01")});
    // waitForFinished returns false if the tool has not ended within 30 seconds.
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_EQ(QString::fromLatin1(tool.readAllStandardOutput()).trimmed(),
              encryptText(QStringLiteral("RVP-BOXOFFICE-01"), kDefaultIdentifierKey));

    tool.start(kSandbox, {QStringLiteral("--help")});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_TRUE(tool.readAllStandardOutput().contains("/_sandbox/control"));

    // A scenario naming an unknown operation is refused at start with a nonzero exit and an error
    // naming the operation.
    tool.start(kSandbox, {QStringLiteral("--scenario"),
                          QStringLiteral(PRINTSERVER_FIXTURES "/service/bad-scenario.json")});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_NE(tool.exitCode(), 0);
    EXPECT_TRUE(tool.readAllStandardError().contains("unknown operation \"fetch\""));
}

} // namespace
