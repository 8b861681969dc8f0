/*
 * Answers the status query for one data folder. runStatusCommand checks its arguments, then tests
 * the folder's printing lock: a lock it cannot take means an instance prints here, and that holder
 * is asked over its socket for its own report. The data-folder report (settings, printer state,
 * journal counts) is merged over that answer, so its keys replace same-named ones from the
 * instance. Problems are derived from the merged report, printed as indented JSON or aligned text,
 * and turned into the exit status; runningInstanceMode sends the same request and keeps only the
 * mode.
 */
#include "ui/StatusCommand.h"

#include "app/AppTitle.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/LinkState.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "app/VersionInfo.h"
#include "core/PrintCore.h"
#include "core/PrintCycle.h"
#include "core/RunningInstanceStatus.h"
#include "platform/PrintingLock.h"
#include "service/ServiceClient.h"
#include "service/ServiceSession.h"
#include "tickets/PrintJournal.h"
#include "tickets/PrinterList.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <sysexits.h>
#include <unistd.h>
#include <utility>

namespace {

// How long the query waits for the running instance; one that does not answer in this time has
// its event loop blocked, which is as unhealthy as an instance can be.
constexpr int kReplyTimeoutMs = 10000;

// Writes in the local 8-bit encoding and ends every message with a newline.
void say(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

// What the data folder says: settings, the printer's state and the journal's counts. Read the
// same whether an instance runs or not.
QJsonObject dataFolderReport()
{
    QJsonObject report;
    report[QStringLiteral("dataFolder")] = dataFolder();
    report[QStringLiteral("instance")] = instanceName();
    const ProgramSettings& settings = appSetting();
    report[QStringLiteral("printerId")] = maskPrinterId(settings.printerGUID);
    report[QStringLiteral("printer")] = settings.printer;
    report[QStringLiteral("template")] = settings.templateFile;
    QString printerState;
    // The first missing piece wins: no printer, then no template, and only with both chosen is the
    // printer itself asked; an empty result means ready.
    if (settings.printer.isEmpty())
        printerState = QStringLiteral("no printer chosen");
    else if (settings.templateFile.isEmpty())
        printerState = QStringLiteral("no ticket template chosen");
    else
        printerState = printerProblem(settings.printer);
    report[QStringLiteral("printerState")] =
        printerState.isEmpty() ? QStringLiteral("ready") : printerState;
    report[QStringLiteral("printerReady")] = printerState.isEmpty();

    // All four counts stay 0 when there is no journal.
    int waiting = 0, failed = 0, needingPerson = 0, printedToday = 0;
    // A data folder that never printed has no journal; the query creates none.
    if (QFileInfo::exists(PrintJournal::defaultPath())) {
        const PrintJournal journal(PrintJournal::defaultPath());
        // Waiting covers jobs both before and after submission to the printer.
        waiting = static_cast<int>(journal.entriesIn(PrintJournal::JobState::Intent).size() +
                                   journal.entriesIn(PrintJournal::JobState::Submitted).size());
        // Failed entries that need a person are left out of this count.
        for (const PrintJournal::Entry& entry : journal.entriesIn(PrintJournal::JobState::Failed))
            failed += entry.needsPerson() ? 0 : 1;
        needingPerson = static_cast<int>(journal.entriesNeedingPerson().size());
        // A job counts as printed today when its print time, in local time, falls on today's local
        // date.
        const QDate today = QDate::currentDate();
        for (const PrintJournal::Entry& entry :
             journal.entriesIn(PrintJournal::JobState::Completed))
            printedToday += entry.printedAt.toLocalTime().date() == today ? 1 : 0;
    }
    report[QStringLiteral("waitingAtPrinter")] = waiting;
    report[QStringLiteral("failed")] = failed;
    report[QStringLiteral("needingPerson")] = needingPerson;
    report[QStringLiteral("printedToday")] = printedToday;
    return report;
}

// Why printing is not healthy, in words; empty when it is.
QStringList problemsOf(const QJsonObject& report)
{
    QStringList problems;
    // Not running is reported alone; no other check is made.
    if (!report[QStringLiteral("running")].toBool())
        return {QStringLiteral("no instance prints on this data folder")};
    // A missing "answered" counts as answered.
    if (!report[QStringLiteral("answered")].toBool(true))
        problems << QStringLiteral("the running instance does not answer");
    const QString link = report[QStringLiteral("link")].toString();
    // A missing or empty link is no problem; any other value than "linked" is.
    if (!link.isEmpty() && link != QLatin1String("linked"))
        problems << QStringLiteral("link: %1").arg(link);
    if (!report[QStringLiteral("printerReady")].toBool())
        problems
            << QStringLiteral("printer: %1").arg(report[QStringLiteral("printerState")].toString());
    const QJsonObject poll = report[QStringLiteral("lastPoll")].toObject();
    // An empty lastPoll means no poll yet, which is no problem.
    if (!poll.isEmpty() && !poll[QStringLiteral("ok")].toBool())
        problems << QStringLiteral("last poll: %1").arg(poll[QStringLiteral("result")].toString());
    if (report[QStringLiteral("requestOverdue")].toBool())
        problems << QStringLiteral("a request to the service is past its deadline");
    if (const int n = report[QStringLiteral("failed")].toInt(); n > 0)
        problems << QStringLiteral("%1 failed at the printer").arg(n);
    if (const int n = report[QStringLiteral("needingPerson")].toInt(); n > 0)
        problems << QStringLiteral("%1 need a person").arg(n);
    return problems;
}

// Numbers are shown as whole numbers (a pid of 4321 as "4321"); every other type, a missing key
// included, goes through toString, so a bool or absent value shows empty.
QString field(const QJsonObject& report, const char* name)
{
    const QJsonValue value = report[QLatin1String(name)];
    return value.isDouble() ? QString::number(value.toInt()) : value.toString();
}

// Pads each label to the widest one: with "Waiting at printer" (18 characters) widest, every label
// plus its colon is left-justified to 20, so the values line up one space past the longest colon.
void printText(const QJsonObject& report)
{
    QList<std::pair<QString, QString>> lines;
    const bool running = report[QStringLiteral("running")].toBool();
    QString state = running ? QStringLiteral("running (%1, pid %2)")
                                  .arg(field(report, "mode"), field(report, "pid"))
                            : QStringLiteral("not running");
    // A running instance that gave no answer overrides the mode and pid text.
    if (running && !report[QStringLiteral("answered")].toBool(true))
        state = QStringLiteral("running, not answering");
    lines.append(
        {QStringLiteral("Instance"), report[QStringLiteral("instance")].toString().isEmpty()
                                         ? QStringLiteral("(default)")
                                         : field(report, "instance")});
    lines.append({QStringLiteral("State"), state});
    lines.append({QStringLiteral("Data folder"), field(report, "dataFolder")});
    lines.append({QStringLiteral("Version"), field(report, "version")});
    if (report.contains(QStringLiteral("link"))) {
        QString link = field(report, "link");
        if (!field(report, "account").isEmpty())
            link += QStringLiteral(" (account %1)").arg(field(report, "account"));
        lines.append({QStringLiteral("Link"), link});
    }
    lines.append({QStringLiteral("Printer ID"), field(report, "printerId")});
    lines.append(
        {QStringLiteral("Printer"),
         QStringLiteral("%1: %2").arg(field(report, "printer"), field(report, "printerState"))});
    if (report.contains(QStringLiteral("lastPoll"))) {
        const QJsonObject poll = report[QStringLiteral("lastPoll")].toObject();
        lines.append({QStringLiteral("Last poll"),
                      poll.isEmpty() ? QStringLiteral("none yet")
                                     : QStringLiteral("%1, %2").arg(field(poll, "time"),
                                                                    field(poll, "result"))});
    }
    lines.append({QStringLiteral("Waiting at printer"), field(report, "waitingAtPrinter")});
    lines.append({QStringLiteral("Failed"), field(report, "failed")});
    lines.append({QStringLiteral("Need a person"), field(report, "needingPerson")});
    lines.append({QStringLiteral("Printed today"), field(report, "printedToday")});
    const QJsonArray problems = report[QStringLiteral("problems")].toArray();
    // With problems the Health value stays empty and the problems follow it, one "  - " line each.
    lines.append(
        {QStringLiteral("Health"), problems.isEmpty() ? QStringLiteral("printing") : QString()});
    qsizetype width = 0;
    for (const auto& line : lines)
        width = std::max(width, line.first.size());
    for (const auto& [name, value] : lines)
        say(stdout, (name + u':').leftJustified(width + 2) + value);
    for (const QJsonValue& problem : problems)
        say(stdout, QStringLiteral("  - ") + problem.toString());
}

int usageError(const QString& text)
{
    say(stderr, QStringLiteral("%1: %2 (see printServer --help)").arg(appTitle(), text));
    // The exit status the header gives for a wrong argument.
    return EX_USAGE;
}

} // namespace

std::optional<QString> runningInstanceMode(const QString& socket, int timeoutMs)
{
    // A reply that is not a JSON object parses to an empty object, and a mode that is absent or
    // not a string gives nothing, the same as no reply.
    const std::optional<QByteArray> reply = requestInstanceReply(socket, kStatusRequest, timeoutMs);
    if (!reply)
        return std::nullopt;
    const QJsonValue mode = QJsonDocument::fromJson(*reply).object()[QStringLiteral("mode")];
    return mode.isString() ? std::optional<QString>(mode.toString()) : std::nullopt;
}

int runStatusCommand(int argc, char** argv)
{
    bool json = false;
    // Arguments from the third on are checked; only --json is accepted, and the first other one
    // ends the command with the usage status.
    for (int i = 2; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--json"))
            json = true;
        else
            return usageError(QStringLiteral("unknown argument \"%1\" for --status").arg(argument));
    }

    QJsonObject report;
    QString socket;
    bool running = false;
    try {
        // The lock is only probed: when acquire succeeds, nobody else prints here.
        PrintingLock lock(dataFolder());
        // Only an existing data folder is looked at: the query creates none.
        if (!QFileInfo(dataFolder()).isDir() || lock.acquire()) {
            // Nobody prints here; the lock goes at once so that a start meanwhile is not refused.
        } else {
            running = true;
            // The holder's socket may come back empty; then no request is sent below.
            socket = lock.holderSocket(2000);
        }
    } catch (const std::exception& e) {
        say(stderr, QStringLiteral("%1: %2").arg(appTitle(), QString::fromLocal8Bit(e.what())));
        // A failing lock probe gives the unhealthy status, since it cannot be told whether an
        // instance runs.
        return kStatusUnhealthy;
    }
    if (running) {
        const std::optional<QByteArray> reply =
            socket.isEmpty() ? std::nullopt
                             : requestInstanceReply(socket, kStatusRequest, kReplyTimeoutMs);
        // No reply, or one that is not a JSON object, leaves the answer empty, which marks the
        // instance as not answering.
        const QJsonObject answer = reply ? QJsonDocument::fromJson(*reply).object() : QJsonObject();
        report = answer;
        report[QStringLiteral("answered")] = !answer.isEmpty();
    }
    report[QStringLiteral("running")] = running;
    // Without the instance's version (not running or not answering), the version of this program's
    // file is shown.
    if (!report.contains(QStringLiteral("version")))
        report[QStringLiteral("version")] = getVersionInfo(vtFileVersion);
    try {
        // Settings are loaded here because dataFolderReport reads them through appSetting.
        loadSettings();
        const QJsonObject fromFolder = dataFolderReport();
        for (auto it = fromFolder.begin(); it != fromFolder.end(); ++it)
            report[it.key()] = it.value();
    } catch (...) {
        say(stderr, QStringLiteral("%1: %2").arg(appTitle(), currentExceptionText()));
        // A failure while reading the folder still separates a running instance from none.
        return running ? kStatusUnhealthy : kStatusNotRunning;
    }
    const QStringList problems = problemsOf(report);
    report[QStringLiteral("problems")] =
        QJsonArray::fromStringList(running ? problems : QStringList());
    report[QStringLiteral("healthy")] = running && problems.isEmpty();

    if (json)
        std::fputs(QJsonDocument(report).toJson(QJsonDocument::Indented).constData(), stdout);
    else
        printText(report);
    // Not running takes precedence over health in the exit status.
    if (!running)
        return kStatusNotRunning;
    return problems.isEmpty() ? kStatusHealthy : kStatusUnhealthy;
}
