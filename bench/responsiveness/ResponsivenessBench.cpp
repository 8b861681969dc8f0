// How long the event loop of the program's main thread stalls while the service takes a long
// time over every request. The tray program's core and settings window talk to the local
// service stand-in, which answers each request only after DELAY seconds (20 by default). A
// probe timer on the event loop's thread ticks every 5 ms; the longest gap between two of its
// ticks, less the 5 ms, is the stall. Measured in each connection mode for: the start (link
// check and template list), poll cycles (poll request, reply, clearing), a cycle after an
// outage, and the window's own service work: Apply Changes with a template to fetch, opening
// Printer Settings (the template list) and Check for Updates (the version file).
//
//   bench_responsiveness [DELAY_SECONDS]
#include "RecordingPrompter.h"
#include "SandboxProcess.h"
#include "app/Cipher.h"
#include "app/LinkState.h"
#include "app/ProgramSettings.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/StartMode.h"
#include "app/StartSequence.h"
#include "core/PrintCore.h"
#include "service/ServiceClient.h"
#include "service/ServiceSession.h"
#include "ui/DesktopFront.h"
#include "ui/SettingsPages.h"
#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr int kProbeMs = 5;

struct Measure
{
    double seconds = 0; // from the start of the action to its end
    double stallMs = 0; // longest gap between probe ticks, less the probe interval
};

// Starts `action` from the event loop and runs the loop until `ended` holds, probing it.
Measure measure(const std::function<void()>& action, const std::function<bool()>& ended)
{
    QEventLoop loop;
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer probe;
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        if (ended())
            loop.quit();
    });
    QTimer::singleShot(0, &loop, [&] {
        clock.start();
        sinceTick.start();
        probe.start();
        action();
    });
    loop.exec();
    return {clock.elapsed() / 1000.0, double(std::max<qint64>(0, longestGap - kProbeMs))};
}

// Whether every request has ended and its reply was handled: no transfer in flight at two
// probe ticks in a row (a reply handled between them may send the next request).
class Quiet
{
public:
    explicit Quiet(ServiceClient& client) : m_client(client) {}
    bool operator()()
    {
        const bool now = m_client.transfersInFlight() == 0;
        const bool quiet = now && m_before;
        m_before = now;
        return quiet;
    }

private:
    ServiceClient& m_client;
    bool m_before = false;
};

void print(const char* mode, const QString& action, const Measure& m)
{
    std::printf("%-12s %-34s %10.1f %16.0f\n", mode, qPrintable(action), m.seconds, m.stallMs);
}

void writeSettings(const QString& path, const SandboxProcess& sandbox, bool systemMode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::exit(2);
    file.write(QStringLiteral("[settings]\nurlAPI=%1\nurlCDN=%1\ncaFile=%2\nprinterGUID=%3\n"
                              "printer=PDF file\ntemplateFile=standard.fr3\n"
                              "templateDesc=Standard\npollAlways=1\npollInterval=3600\n"
                              "internetConnectionWebPost=%4\n[update]\nupdateOn=0\n")
                   .arg(sandbox.host(), sandbox.caFile(),
                        encryptIdentifier(QStringLiteral("BOX-E2E-01")),
                        systemMode ? QStringLiteral("1") : QStringLiteral("0"))
                   .toUtf8());
}

} // namespace

int main(int argc, char** argv)
{
    const int delaySeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QTemporaryDir home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    QApplication app(argc, argv);

    SandboxProcess sandbox(QStringLiteral("printloop/scenario.json"));
    if (!sandbox.running()) {
        std::fprintf(stderr, "the local service stand-in did not start\n");
        return 2;
    }
    createDataFolders();
    const QByteArray delay = QByteArray::number(delaySeconds * 1000);
    const auto slow = [&](const char* operation) {
        sandbox.control(QByteArray("{\"operation\":\"") + operation + "\",\"delayMs\":" + delay +
                        "}");
    };

    std::printf("the service answers every request after %d s; probe every %d ms\n", delaySeconds,
                kProbeMs);
    std::printf("%-12s %-34s %10s %16s\n", "mode", "action", "took (s)", "longest stall (ms)");
    for (const bool systemMode : {false, true}) {
        const char* modeName = systemMode ? "system" : "application";
        writeSettings(settingsFilePath(), sandbox, systemMode);
        QDir(templatesFolder()).removeRecursively();
        createDataFolders();
        sandbox.control(R"({"reset":true})");
        RecordingPrompter prompter;
        SettingsWindow form(StartMode::Tray, false);
        form.setPrompter(&prompter);
        PrintCore& core = attachCore(form);
        ServiceClient& client = core.service().client();

        // The start: the link check and the template list, both answered late.
        slow("link");
        slow("template");
        {
            Quiet quiet(client);
            print(modeName, QStringLiteral("start (link check, template list)"),
                  measure([&] { form.runStartSequence(); }, quiet));
        }

        // Poll cycles: the poll and the clearing each answered late. The first cycle also
        // opens the print journal; the later ones are what an idle program does all day.
        sandbox.control(R"({"reset":true})");
        slow("poll");
        slow("expunge");
        for (int round = 1; round <= 3; ++round) {
            print(modeName, QStringLiteral("poll cycle %1").arg(round),
                  measure([&] { core.pollTick(); }, [&] { return !core.tickRunning(); }));
        }

        // A cycle while the service was unreachable: the link check first, then the template
        // list once it answers again.
        sandbox.control(R"({"reset":true})");
        slow("link");
        slow("template");
        appLinkState().internetConnection = false;
        print(modeName, QStringLiteral("cycle after an outage"),
              measure([&] { core.pollTick(); }, [&] { return !core.tickRunning(); }));

        // The window, opened for the first time: its pages are built and filled then. It
        // asks the service nothing.
        print(modeName, QStringLiteral("first opening of the window"),
              measure([&] { form.showSettingsWindow(); }, [&] { return form.isVisible(); }));
        // Printer Settings asks for the template list.
        SettingsPages* pages = form.pages();
        {
            Quiet quiet(client);
            print(
                modeName, QStringLiteral("open Printer Settings"),
                measure(
                    [&] { pages->bgPreferences->button(SettingsPages::PrinterSettings)->click(); },
                    quiet));
        }

        // Apply Changes with another template: its file is fetched first, then the link is
        // checked.
        sandbox.control(R"({"reset":true})");
        slow("templates");
        slow("link");
        // A template other than the applied one, not yet in the Templates folder.
        QComboBox* picker = pages->jhcmbTicketTemplate;
        const QStringList offered = pages->templateFiles();
        for (qsizetype i = 0; i < offered.size(); ++i) {
            if (offered[i] != appSetting().templateFile) {
                QFile::remove(templatesFolder() + QLatin1Char('/') + offered[i]);
                picker->setCurrentIndex(static_cast<int>(i));
                break;
            }
        }
        if (!pages->btnApplyChanges->isEnabled()) {
            std::fprintf(stderr, "no other template to apply\n");
            return 2;
        }
        {
            Quiet quiet(client);
            print(modeName, QStringLiteral("Apply Changes (template, link)"),
                  measure([&] { pages->btnApplyChanges->click(); }, quiet));
        }

        // Check for Updates: the version file, answered late; the offer is declined.
        sandbox.control(R"({"reset":true})");
        slow("version");
        print(modeName, QStringLiteral("Check for Updates"),
              measure([&] { pages->btnCheckForUpdates->click(); },
                      [&] { return pages->btnCheckForUpdates->isEnabled(); }));
        sandbox.control(R"({"reset":true})");
        form.hide();
    }
    return 0;
}
