// downloadToFileAsync in both connection modes against the local service stand-in.

#include "ClientWait.h"
#include "SandboxProcess.h"
#include "SandboxSuite.h"
#include "ScriptedTransport.h"
#include "TestDataFolder.h"
#include "app/AppError.h"
#include "app/ProgramSettings.h"
#include "service/CurlTransport.h"
#include "service/ServiceClient.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Every TEST_P below runs once per ConnectionMode against the sandbox of SandboxSuite with a real
// CurlTransport, and writes into a Templates subfolder of the scratch folder.
class DownloadTest : public SandboxSuite
{
protected:
    void SetUp() override
    {
        SandboxSuite::SetUp();
        folder = testScratchFolder() + QStringLiteral("/Templates");
        QDir().mkpath(folder);
        // A one-second stall limit keeps the stalled and unreachable cases short.
        client.setDownloadTimeout(std::chrono::milliseconds(1000));
    }

    // The outcome, or nullopt when the download raised an error.
    std::optional<DownloadOutcome> fetch(const QString& path, const QString& fileName)
    {
        try {
            // Only ServiceError becomes nullopt; an AppError, as for a bad file name, still
            // reaches the test.
            return downloadAndWait(client, ServiceClient::contentUrl(path), folder, fileName);
        } catch (const ServiceError&) {
            return std::nullopt;
        }
    }

    // Hidden files are listed too, so a leftover temporary file whose name starts with a dot also
    // fails the comparisons.
    QStringList filesInFolder() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

    // Declared before client, so it is built before client is given it and destroyed after client.
    CurlTransport transport;
    ServiceClient client{transport};
    QString folder;
};

const QString kTemplatePath = QStringLiteral("/printServer/templates/standard.fr3");

TEST_P(DownloadTest, ReplacesAnExistingFileWithTheWholeDownload)
{
    // Starting from a different file at the target path makes the download replace a file rather
    // than only create one.
    const QString target = folder + QStringLiteral("/standard.fr3");
    writeFile(target, "an older template");
    EXPECT_EQ(fetch(kTemplatePath, QStringLiteral("standard.fr3")), DownloadOutcome::Stored);
    EXPECT_EQ(readAll(target),
              readAll(QStringLiteral(PRINTSERVER_FIXTURES "/service/templates/standard.fr3")));
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("standard.fr3")});
    // The sandbox logs each request it received; exactly one means no extra request was made, and
    // that request must carry the fixed User-Agent.
    const JsonValue seen = sandbox->requests();
    ASSERT_EQ(seen.items().size(), 1u);
    EXPECT_EQ(
        seen.items()[0].member(QStringLiteral("headers"))->memberText(QStringLiteral("User-Agent")),
        QStringLiteral("Mozilla/5.0 (compatible; Print Server 7.4.0.18)"));
}

TEST_P(DownloadTest, CreatesAMissingTargetFolder)
{
    // Changed after SetUp created folder, so these two levels do not exist yet and the download
    // has to create them.
    folder += QStringLiteral("/new/deeper");
    EXPECT_EQ(
        fetch(QStringLiteral("/printServer/download/version.txt"), QStringLiteral("version.txt")),
        DownloadOutcome::Stored);
    EXPECT_EQ(readAll(folder + QStringLiteral("/version.txt")),
              QByteArray("[printServer]\r\nCurrentVersion=7.4.0.19\r\n"));
}

TEST_P(DownloadTest, RefusesAFileNameThatIsNotAPlainFileName)
{
    const QString outside = QDir(folder).absoluteFilePath(QStringLiteral("../x.fr3"));
    // Each name is tried with a URL built from it and must be refused with AppError before any
    // request; a ServiceError would mean it got as far as the network.
    for (const QString& name :
         {QStringLiteral("../x.fr3"), QStringLiteral("sub/x.fr3"), QStringLiteral("..\\x.fr3"),
          QStringLiteral(".."), QStringLiteral("."), QString(), QStringLiteral("x\n.fr3")}) {
        try {
            downloadAndWait(
                client, ServiceClient::contentUrl(QStringLiteral("/printServer/templates/") + name),
                folder, name);
            ADD_FAILURE() << "accepted " << name.toStdString();
        } catch (const ServiceError&) {
            ADD_FAILURE() << "refused only by the network: " << name.toStdString();
        } catch (const AppError& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("not a plain file name")));
        }
    }
    // outside is where "../x.fr3" would have landed, so it must not exist.
    EXPECT_FALSE(QFile::exists(outside));
    EXPECT_TRUE(filesInFolder().isEmpty());
    EXPECT_TRUE(sandbox->requests().items().empty()); // nothing was even asked for
}

TEST_P(DownloadTest, AFailedDownloadLeavesTheFolderAsItWas)
{
    struct Case
    {
        const char* name;
        const char* control;
        QString path;
        DownloadOutcome systemOutcome;
    };
    // systemOutcome is what system mode reports; application mode throws ServiceError in every
    // case, which fetch turns into nullopt.
    const Case cases[] = {
        {"missing on the host", R"({"reset":true})",
         QStringLiteral("/printServer/templates/absent.fr3"), DownloadOutcome::Refused},
        {"server error", R"({"operation":"templates","status":500})", kTemplatePath,
         DownloadOutcome::Refused},
        {"broken off mid-transfer", R"({"operation":"templates","drop":"midway"})", kTemplatePath,
         DownloadOutcome::BrokenOff},
        {"dropped before a reply", R"({"operation":"templates","drop":"before"})", kTemplatePath,
         DownloadOutcome::ConnectError},
        {"stalled mid-transfer", R"({"operation":"templates","stallAfterBytes":10})", kTemplatePath,
         DownloadOutcome::BrokenOff},
        {"cut after some bytes", R"({"operation":"templates","cutAfterBytes":30})", kTemplatePath,
         DownloadOutcome::BrokenOff},
    };
    const QString target = folder + QStringLiteral("/standard.fr3");
    for (const Case& c : cases) {
        // Rewritten each round so every case starts from the same old file, whatever the case
        // before it left.
        writeFile(target, "an older template");
        // The case's control string goes to the sandbox before the fetch, so this download is
        // answered as the case describes.
        sandbox->control(c.control);
        // The file name comes from the URL path, so the absent case targets absent.fr3 and the
        // others standard.fr3.
        const QString name = QFileInfo(c.path).fileName();
        const std::optional<DownloadOutcome> outcome = fetch(c.path, name);
        if (systemMode()) {
            EXPECT_EQ(outcome, c.systemOutcome) << c.name;
        } else {
            EXPECT_FALSE(outcome.has_value()) << c.name;
        }
        // Whatever the failure, the old file keeps its content and nothing partial is left next to
        // it.
        EXPECT_EQ(readAll(target), QByteArray("an older template")) << c.name;
        EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("standard.fr3")}) << c.name;
    }
}

TEST_P(DownloadTest, AFileItsCheckRefusesReplacesNothing)
{
    const QString target = folder + QStringLiteral("/version.txt");
    writeFile(target, "[printServer]\r\nCurrentVersion=7.4.0.18\r\n");
    QByteArray seen;
    int checks = 0;
    // Counts its calls and keeps the content it was given, then refuses by throwing AppError.
    const DownloadCheck refuse = [&](const QByteArray& content) {
        ++checks;
        seen = content;
        throw AppError(QStringLiteral("not what was asked for"));
    };
    std::optional<DownloadOutcome> outcome;
    QString error;
    try {
        outcome = downloadAndWait(
            client, ServiceClient::contentUrl(QStringLiteral("/printServer/download/version.txt")),
            folder, QStringLiteral("version.txt"), {}, refuse);
    } catch (const ServiceError& e) {
        error = e.message();
    }
    // System mode reports Unusable; application mode raises a ServiceError whose message ends with
    // the check's message after a colon.
    if (systemMode()) {
        EXPECT_EQ(outcome, DownloadOutcome::Unusable);
    } else {
        EXPECT_TRUE(error.endsWith(QStringLiteral(": not what was asked for")))
            << error.toStdString();
    }
    EXPECT_EQ(checks, 1);
    // The check saw the whole new file, not a part of it, and saw it only once.
    EXPECT_EQ(seen, QByteArray("[printServer]\r\nCurrentVersion=7.4.0.19\r\n")); // all of it
    EXPECT_EQ(readAll(target), QByteArray("[printServer]\r\nCurrentVersion=7.4.0.18\r\n"));
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("version.txt")});

    // A check that accepts lets the file in.
    EXPECT_EQ(downloadAndWait(
                  client,
                  ServiceClient::contentUrl(QStringLiteral("/printServer/download/version.txt")),
                  folder, QStringLiteral("version.txt"), {}, [](const QByteArray&) {}),
              DownloadOutcome::Stored);
    // With a check that accepts, the new content replaces the older version file.
    EXPECT_EQ(readAll(target), QByteArray("[printServer]\r\nCurrentVersion=7.4.0.19\r\n"));
}

TEST_P(DownloadTest, AnUnreachableOrUntrustedHostIsAConnectError)
{
    for (const bool trusted : {true, false}) {
        // When trusted is true, the right CA file is set but the address is one where no listener
        // is expected; otherwise the real sandbox host is used without a CA file, so its
        // certificate is expected to be refused.
        appSetting().urlCDN = trusted ? QStringLiteral("127.0.0.1:9") : sandbox->host();
        appSetting().caFile = trusted ? sandbox->caFile() : QString();
        const std::optional<DownloadOutcome> outcome =
            fetch(kTemplatePath, QStringLiteral("standard.fr3"));
        if (systemMode()) {
            EXPECT_EQ(outcome, DownloadOutcome::ConnectError);
        } else {
            EXPECT_FALSE(outcome.has_value());
        }
        // Neither failure may create anything in the empty folder.
        EXPECT_TRUE(filesInFolder().isEmpty());
    }
}

TEST_P(DownloadTest, TheInstallerOfThePublishedVersionArrives)
{
    // The path carries the published version, and the stored bytes must equal the installer
    // fixture.
    EXPECT_EQ(fetch(QStringLiteral("/printServer/download/7.4.0.19/setup_printServer.exe"),
                    QStringLiteral("setup_printServer.exe")),
              DownloadOutcome::Stored);
    EXPECT_EQ(readAll(folder + QStringLiteral("/setup_printServer.exe")),
              readAll(QStringLiteral(PRINTSERVER_FIXTURES "/service/setup_printServer.exe")));
}

// The form that does not wait ends as the waiting one does, in each of its ways: the outcome
// (or, in application mode, the error it would have thrown), and the folder left as it was.
TEST_P(DownloadTest, TheFormThatDoesNotWaitEndsAsTheWaitingOneDoes)
{
    // Each case drives downloadToFileAsync to one ending: stored, missing, broken off, refused by
    // the check, or cancelled from the progress callback.
    struct Case
    {
        const char* name;
        const char* control;
        QString path;
        DownloadOutcome outcome; // system mode; application mode throws for all but Stored
        bool refuse = false;     // the check refuses the content
        int cancelAtReport = 0;  // the progress report that cancels (0: none)
    };
    const Case cases[] = {
        {"stored", R"({"reset":true})", kTemplatePath, DownloadOutcome::Stored},
        {"missing on the host", R"({"reset":true})",
         QStringLiteral("/printServer/templates/absent.fr3"), DownloadOutcome::Refused},
        {"broken off mid-transfer", R"({"operation":"templates","drop":"midway"})", kTemplatePath,
         DownloadOutcome::BrokenOff},
        {"refused by its check", R"({"reset":true})", kTemplatePath, DownloadOutcome::Unusable,
         true},
        {"cancelled while it arrives", R"({"operation":"templates","delayMs":3000})", kTemplatePath,
         DownloadOutcome::Cancelled, false, 1},
    };
    // Long enough that the cancel, reported through the event loop, always comes before the
    // stall time-out on a busy machine.
    client.setDownloadTimeout(std::chrono::milliseconds(10000));
    const QString target = folder + QStringLiteral("/standard.fr3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(target, "an older template");
        sandbox->control(c.control);
        const QString name = QFileInfo(c.path).fileName();
        std::optional<ServiceClient::AsyncDownload> result;
        int reports = 0;
        // context lives for the whole iteration, so the completion callback is still delivered.
        QObject context;
        // The progress callback returns false to cancel. With cancelAtReport 1, the first report
        // raises reports to 1, and 1 < 1 is false, so the transfer is cancelled at once; with 0 it
        // always returns true.
        client.downloadToFileAsync(
            ServiceClient::contentUrl(c.path), folder, name, &context,
            [&result](const ServiceClient::AsyncDownload& ended) { result = ended; },
            [&](qint64, qint64) { return c.cancelAtReport == 0 || ++reports < c.cancelAtReport; },
            c.refuse
                ? DownloadCheck([](const QByteArray&) { throw AppError(u"not a template"_qs); })
                : DownloadCheck());
        // The completion callback must not run inside the call; it arrives later through the event
        // loop.
        EXPECT_FALSE(result.has_value()); // nothing waited for it
        // qWaitFor spins the event loop for up to 20 seconds until the callback has filled result.
        EXPECT_TRUE(QTest::qWaitFor([&result] { return result.has_value(); }, 20000));
        ASSERT_TRUE(result.has_value());

        // In application mode only the stored case ends without an error; every other ending
        // carries a ServiceError instead of an outcome.
        if (systemMode() || c.outcome == DownloadOutcome::Stored) {
            EXPECT_FALSE(result->error);
            EXPECT_EQ(result->outcome, c.outcome);
        } else {
            ASSERT_TRUE(result->error);
            EXPECT_THROW(std::rethrow_exception(result->error), ServiceError);
        }
        const QByteArray expected =
            c.outcome == DownloadOutcome::Stored
                ? readAll(QStringLiteral(PRINTSERVER_FIXTURES "/service/templates/standard.fr3"))
                : QByteArray("an older template");
        EXPECT_EQ(readAll(target), expected);
        EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("standard.fr3")});
    }

    // A name that is not a plain file name is refused before anything is sent.
    std::optional<ServiceClient::AsyncDownload> refused;
    // There is no context object and no wait here: the refusal comes through the callback before
    // downloadToFileAsync returns, so refused is checked straight away.
    client.downloadToFileAsync(
        ServiceClient::contentUrl(kTemplatePath), folder, u"../x.fr3"_qs, nullptr,
        [&refused](const ServiceClient::AsyncDownload& ended) { refused = ended; });
    ASSERT_TRUE(refused.has_value());
    EXPECT_THROW(std::rethrow_exception(refused->error), AppError);

    // When whoever asked is gone, nobody is told, and no partial file stays behind.
    sandbox->control(R"({"operation":"templates","delayMs":500})");
    bool told = false;
    {
        // gone is destroyed at the end of this block while the sandbox is still holding the reply
        // back for 500 ms.
        QObject gone;
        client.downloadToFileAsync(ServiceClient::contentUrl(kTemplatePath), folder,
                                   u"other.fr3"_qs, &gone,
                                   [&told](const ServiceClient::AsyncDownload&) { told = true; });
    }
    // Waits until the transfer has ended by itself, then gives any late callback 50 ms to show up
    // before checking that none did.
    EXPECT_TRUE(QTest::qWaitFor([this] { return client.transfersInFlight() == 0; }, 20000));
    QTest::qWait(50);
    EXPECT_FALSE(told);
    // other.fr3 is absent, so nothing from the abandoned download was kept.
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("standard.fr3")});
}

INSTANTIATE_TEST_SUITE_P(Modes, DownloadTest,
                         ::testing::Values(ConnectionMode::System, ConnectionMode::Application),
                         [](const ::testing::TestParamInfo<ConnectionMode>& info) {
                             // Names the instances by mode, so a failing test name says which mode
                             // it ran in.
                             return info.param == ConnectionMode::System ? "SystemMode"
                                                                         : "ApplicationMode";
                         });

TEST(DownloadLimits, ADownloadGivesUpAfterThirtySecondsWithoutProgress)
{
    // Uses ScriptedTransport instead of the sandbox; each round pushes one 404 reply and then
    // reads the options the transport was given for the download.
    ScriptedTransport transport;
    ServiceClient client(transport);
    resetServiceSettings();
    for (const bool system : {true, false}) {
        // This setting selects the mode: true gives the system-mode results and false the throwing
        // ones, as the next test shows.
        appSetting().internetConnectionWebPost = system;
        TransferResult missing;
        missing.completed = true;
        missing.status = 404;
        transport.script.push_back(missing);
        try {
            downloadAndWait(client, QStringLiteral("https://h/x.fr3"), testScratchFolder(),
                            QStringLiteral("x.fr3"));
        } catch (const ServiceError&) {
        }
        ASSERT_FALSE(transport.downloadOptions.empty());
        // The stall limit is 30000 ms with either setting.
        EXPECT_EQ(transport.downloadOptions.back().timeout, std::chrono::milliseconds(30000));
    }
}

TEST(DownloadLimits, ADownloadOverTheLimitFailsAndWritesNothing)
{
    ScriptedTransport transport;
    ServiceClient client(transport);
    resetServiceSettings();
    const QString folder = testScratchFolder();
    for (const bool system : {true, false}) {
        appSetting().internetConnectionWebPost = system;
        // Makes the next transfer fail with this message; system mode reports BrokenOff and
        // application mode throws ServiceError.
        transport.replyTooLarge(QStringLiteral("the reply is larger than 256 MiB"));
        if (system) {
            EXPECT_EQ(downloadAndWait(client, QStringLiteral("https://h/x.fr3"), folder,
                                      QStringLiteral("x.fr3")),
                      DownloadOutcome::BrokenOff);
        } else {
            EXPECT_THROW(downloadAndWait(client, QStringLiteral("https://h/x.fr3"), folder,
                                         QStringLiteral("x.fr3")),
                         ServiceError);
        }
        // Checked after each mode, so neither mode leaves a partial or temporary file in the
        // scratch folder.
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

} // namespace
