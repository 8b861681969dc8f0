// How long the event loop of the program's main thread stalls while the service takes a long
// time over every request. The core, as the tray program runs it with its window never opened,
// talks to the local service stand-in, which answers each request only after DELAY seconds (20
// by default). A probe timer on the event loop's thread ticks every 5 ms; the longest gap
// between two of its ticks, less the 5 ms, is the stall. Measured for one poll cycle (poll
// request, reply, clearing) in each connection mode, and for the link check, which the start
// sequence and Apply Changes still wait for, for comparison.
//
//   bench_responsiveness [DELAY_SECONDS]
#include "SandboxProcess.h"
#include "app/Cipher.h"
#include "app/LinkState.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/StartMode.h"
#include "app/StartSequence.h"
#include "core/PrintCore.h"

#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr int kProbeMs = 5;

// A screen nobody looks at: the tray program with its window never opened.
class UnwatchedScreen final : public Screen
{
public:
    void showStatus(const QString&, PrinterLink, bool, const QString&) override {}
    void setTrayIcon(TrayState) override {}
    void updateTestTicketButton() override {}
    void setBusy(bool) override {}
    void setTemplateList(const QStringList&, const QStringList&, int) override {}
    void selectPrinter(const QString&) override {}
    void tell(const QString&, const QString&, MessageIcon) override {}
    bool ask(const QString&, const QString&) override { return false; }
    void notify(const QString&, const QString&, MessageIcon) override {}
    void showPrinterState(const QString&) override {}
};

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
    QGuiApplication app(argc, argv);

    SandboxProcess sandbox(QStringLiteral("printloop/scenario.json"));
    if (!sandbox.running()) {
        std::fprintf(stderr, "the local service stand-in did not start\n");
        return 2;
    }
    createDataFolders();
    const QByteArray delay = QByteArray::number(delaySeconds * 1000);

    std::printf("the service answers every request after %d s; probe every %d ms\n", delaySeconds,
                kProbeMs);
    std::printf("%-12s %-24s %10s %16s\n", "mode", "action", "took (s)", "longest stall (ms)");
    for (const bool systemMode : {false, true}) {
        const char* modeName = systemMode ? "system" : "application";
        writeSettings(settingsFilePath(), sandbox, systemMode);
        UnwatchedScreen screen;
        PrintCore core(StartMode::Tray, screen);
        StartSequence sequence(StartMode::Tray);
        core.installSteps(sequence);
        sequence.run(QDate::currentDate());

        // One poll cycle: the poll and the clearing each answered late.
        sandbox.control(R"({"reset":true})");
        sandbox.control("{\"operation\":\"poll\",\"delayMs\":" + delay + "}");
        sandbox.control("{\"operation\":\"expunge\",\"delayMs\":" + delay + "}");
        // The first cycle also opens the print journal; the later ones are what an idle
        // program does all day.
        for (int round = 1; round <= 3; ++round) {
            const Measure cycle =
                measure([&] { core.pollTick(); }, [&] { return !core.tickRunning(); });
            std::printf("%-12s %-24s %10.1f %16.0f\n", modeName,
                        qPrintable(QStringLiteral("poll cycle %1").arg(round)), cycle.seconds,
                        cycle.stallMs);
        }

        // A cycle while the service was unreachable: the link check first, then the template
        // list once it answers again.
        sandbox.control(R"({"reset":true})");
        sandbox.control("{\"operation\":\"link\",\"delayMs\":" + delay + "}");
        sandbox.control("{\"operation\":\"template\",\"delayMs\":" + delay + "}");
        appLinkState().internetConnection = false;
        const Measure offline =
            measure([&] { core.pollTick(); }, [&] { return !core.tickRunning(); });
        std::printf("%-12s %-24s %10.1f %16.0f\n", modeName, "cycle after an outage",
                    offline.seconds, offline.stallMs);

        // The link check, which the start sequence and Apply Changes wait for.
        sandbox.control(R"({"reset":true})");
        sandbox.control("{\"operation\":\"link\",\"delayMs\":" + delay + "}");
        bool checked = false;
        const Measure link = measure(
            [&] {
                core.checkLink();
                checked = true;
            },
            [&] { return checked; });
        std::printf("%-12s %-24s %10.1f %16.0f\n", modeName, "link check (waited for)",
                    link.seconds, link.stallMs);
        sandbox.control(R"({"reset":true})");
    }
    return 0;
}
