// Template downloads in both connection modes against the local service stand-in over TLS: what
// may replace a template file, what is fetched again, and how long a stalled host may take.

#include "RecordingScreen.h"
#include "SandboxProcess.h"
#include "SandboxSuite.h"
#include "TemplateFetch.h"
#include "TestDataFolder.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "core/TemplateCatalogue.h"
#include "service/CurlTransport.h"
#include "service/LinkStatus.h"
#include "service/ServiceClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

const QString kName = QStringLiteral("standard.fr3");
// Served with status 200 this page looks like a success to the transport; only the content itself
// shows it is not a template.
const QByteArray kLoginPage = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head>"
                              "<body><p>Please sign in to continue.</p></body></html>\n";
// A template cut short on disk: the engine cannot load it.
const QByteArray kDamaged = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TfrxReport Version=";

// A missing or unreadable file reads as an empty array, which the checks treat as "no file".
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class TemplateDownload : public SandboxSuite
{
protected:
    // The data folder is reset and created before the sandbox's own setup, so no template or log
    // from an earlier test is present.
    void SetUp() override
    {
        resetDataFolder();
        createDataFolders();
        SandboxSuite::SetUp();
    }

    QString target() const { return templatesFolder() + u'/' + kName; }

    // Truncate lets the shorter kDamaged replace a longer file, and an empty array leaves an empty
    // file, which the "empty stored file" case needs.
    void store(const QByteArray& content) const
    {
        QFile file(target());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // The error text of what kept the template from being fetched, else nullopt; waited for
    // as a print waits for it.
    std::optional<QString> download()
    {
        try {
            fetchTemplateNow(catalogue, kName, context, 30000);
            return std::nullopt;
        } catch (const AppError& error) {
            return error.message();
        }
    }

    // Only recorded requests whose "operation" is "templates" count, and requests are cleared
    // before each download, so the count belongs to one case.
    int templateRequests()
    {
        int count = 0;
        const JsonValue requests = sandbox->requests();
        for (const JsonValue& request : requests.items())
            count += request.memberText(QStringLiteral("operation")) == u"templates" ? 1 : 0;
        return count;
    }

    // The fixture's bytes are what the host serves after a reset, so they are the expected file
    // after every successful fetch.
    const QByteArray served =
        readAll(QStringLiteral(PRINTSERVER_FIXTURES "/service/templates/standard.fr3"));
    // Members are built in declaration order: client takes transport, link takes client and
    // screen, and catalogue takes all three, so moving one above what it uses would hand over a
    // reference to an unbuilt object.
    CurlTransport transport;
    ServiceClient client{transport};
    RecordingScreen screen;
    LinkStatus link{client, screen};
    TemplateCatalogue catalogue{client, link, screen};
    QObject context;
};

TEST_P(TemplateDownload, WhatIsFetchedAndWhatMayReplaceTheStoredFile)
{
    struct Case
    {
        const char* name;
        std::optional<QByteArray> stored; // nullopt: no file yet
        const char* control;              // how the content host answers
        int requests;
        QByteArray storedAfter; // empty: still no file
        QStringList logged;     // log lines that must be there
        bool fails;             // a failure in application mode (system mode never throws)
    };
    const QString refused = QStringLiteral("Ticket template download refused: Template "
                                           "standard.fr3: it is not a report template (root "
                                           "element <html>)");
    const QString refetch = QStringLiteral("Ticket template cannot be loaded, fetching it again: "
                                           "Template standard.fr3: ");
    // The login page becomes a JSON string, with its quotes and newlines escaped, so the sandbox
    // answers the templates operation with HTML as text/html.
    const QByteArray loginControl =
        R"({"operation":"templates","body":")" +
        QByteArray(kLoginPage).replace('"', "\\\"").replace('\n', "\\n") +
        R"(","contentType":"text/html"})";
    // As an example, a damaged file with the login page served logs both refetch and refused,
    // keeps kDamaged, and fails only in application mode; a stored template that loads makes no
    // request, so the login page is never fetched.
    const Case cases[] = {
        {"a missing template is fetched", std::nullopt, R"({"reset":true})", 1, served, {}, false},
        {"a stored template that loads is used as it is",
         served,
         loginControl.constData(),
         0,
         served,
         {},
         false},
        {"an HTML page served with 200 is refused",
         std::nullopt,
         loginControl.constData(),
         1,
         {},
         {refused},
         true},
        {"a damaged template is fetched again",
         kDamaged,
         R"({"reset":true})",
         1,
         served,
         {refetch},
         false},
        {"a damaged template stays until a usable one arrives",
         kDamaged,
         loginControl.constData(),
         1,
         kDamaged,
         {refetch, refused},
         true},
        {"an empty stored file is fetched again",
         QByteArray(),
         R"({"reset":true})",
         1,
         served,
         {refetch},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file and the log are cleared per case, so the expected file and log lines can only
        // come from this case.
        QFile::remove(target());
        QFile::resize(logFilePath(), 0);
        if (c.stored)
            store(*c.stored);
        sandbox->control(c.control);
        sandbox->clearRequests();

        const std::optional<QString> error = download();
        // System mode never throws, so an error is expected only in application mode for cases
        // marked fails.
        EXPECT_EQ(error.has_value(), c.fails && !systemMode())
            << error.value_or(QString()).toStdString();
        EXPECT_EQ(templateRequests(), c.requests);
        if (c.storedAfter.isEmpty()) {
            EXPECT_FALSE(QFile::exists(target()));
        } else {
            EXPECT_EQ(readAll(target()), c.storedAfter);
        }
        const QString log = QString::fromUtf8(readAll(logFilePath()));
        for (const QString& line : c.logged)
            EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
        // Nothing half-written is left beside the template.
        EXPECT_EQ(QDir(templatesFolder()).entryList(QDir::Files | QDir::Hidden).size(),
                  c.storedAfter.isEmpty() ? 0 : 1);
    }
}

TEST_P(TemplateDownload, AStalledDownloadFailsAfterTheTimeOutAndKeepsTheStoredFile)
{
    // The shortened time-out makes a stall end within seconds; the error text must name it.
    client.setDownloadTimeout(1500ms);
    struct Case
    {
        const char* name;
        const char* control;
    };
    const Case cases[] = {
        {"stalled midway", R"({"operation":"templates","stallAfterBytes":20})"},
        {"stalled before the body", R"({"operation":"templates","stallAfterBytes":0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Storing kDamaged each round forces a fetch, and the check at the end shows that a failed
        // download leaves this file untouched.
        store(kDamaged);
        sandbox->control(c.control);
        // Neither mode holds up the window while it waits.
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &timer, [&ticks] { ++ticks; });
        timer.start(50);
        QElapsedTimer clock;
        clock.start();
        const std::optional<QString> error = download();
        const qint64 elapsed = clock.elapsed();
        EXPECT_GT(ticks, 0);
        EXPECT_EQ(error.has_value(), !systemMode());
        if (error) {
            EXPECT_TRUE(error->contains(QStringLiteral("1500 ms"))) << error->toStdString();
        }
        // It waited for the stall, and gave up on the shortened time-out, not on 30 s.
        EXPECT_GE(elapsed, 1500);
        EXPECT_LT(elapsed, std::chrono::milliseconds(ServiceClient::kDownloadStallTimeout).count());
        EXPECT_EQ(readAll(target()), kDamaged);
    }
    // Once the host answers again, the template arrives.
    sandbox->control(R"({"reset":true})");
    // The same client, still on its 1500 ms time-out, now fetches the template and replaces the
    // damaged file.
    EXPECT_EQ(download(), std::nullopt);
    EXPECT_EQ(readAll(target()), served);
}

INSTANTIATE_TEST_SUITE_P(Modes, TemplateDownload,
                         ::testing::Values(ConnectionMode::System, ConnectionMode::Application),
                         [](const ::testing::TestParamInfo<ConnectionMode>& info) {
                             return info.param == ConnectionMode::System ? "SystemMode"
                                                                         : "ApplicationMode";
                         });

} // namespace
