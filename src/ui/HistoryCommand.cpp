/*
 * Serves the command-line history and reprint commands. The history command reads the optional
 * --since and --json, takes the journal's rows back that many days, and prints them as an aligned
 * table or an indented JSON array. The reprint command checks its key, then probes the printing
 * lock. If the lock can be taken, nobody prints, so reprintHere builds an offscreen application
 * with its own print cycle and waits for the outcome. Otherwise the request goes to the holder's
 * socket and is repeated each second while the answer is busy. Both paths turn the outcome word
 * into the exit status through exitStatus.
 */
#include "ui/HistoryCommand.h"

#include "app/AppTitle.h"
#include "app/ErrorGuard.h"
#include "app/Settings.h"
#include "app/StartMode.h"
#include "core/PrintCycle.h"
#include "core/ReprintRequest.h"
#include "platform/InstanceChannel.h"
#include "platform/PrintingLock.h"
#include "service/ServiceSession.h"
#include "tickets/PrintJournal.h"
#include "tickets/Reprint.h"
#include "ui/HeadlessScreen.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <cstdio>
#include <exception>
#include <optional>
#include <sysexits.h>

namespace {

// How long a reprint through the running instance may take (a template may be fetched first),
// and how long it is tried again while that instance is busy printing.
constexpr int kReplyTimeoutMs = 120000;
constexpr int kBusyRetryMs = 60000;

void say(FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

int usageError(const QString& text)
{
    say(stderr, QStringLiteral("%1: %2 (see printServer --help)").arg(appTitle(), text));
    return EX_USAGE;
}

// "printed" is success. "busy" gives EX_TEMPFAIL, so that a caller may try again later. Any other
// word, including a refusal or an unknown reply, gives 1.
int exitStatus(const QString& word)
{
    if (word == QLatin1String("printed"))
        return 0;
    if (word == QLatin1String("busy"))
        return EX_TEMPFAIL;
    return 1;
}

// A success is printed bare; any other outcome gets the program title in front, as an error line
// does.
QString outcomeLine(const QString& word, const QString& text)
{
    return word == QLatin1String("printed") ? text : QStringLiteral("%1: %2").arg(appTitle(), text);
}

// Widths are taken over the headings and all rows together. Every column but the last is padded to
// its width plus two spaces. With a longest job id of 6 characters, for example, the Job column is
// 8 wide. The last column is not padded, so lines carry no trailing blanks.
void printTable(const std::vector<PrintJournal::HistoryRow>& rows)
{
    const QStringList headings = {QStringLiteral("Time"), QStringLiteral("Job"),
                                  QStringLiteral("Booking"), QStringLiteral("Printer"),
                                  QStringLiteral("Outcome")};
    QList<QStringList> lines{headings};
    for (const PrintJournal::HistoryRow& row : rows)
        lines.append({row.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), row.jobId,
                      row.bookingReference, row.printer, row.outcome});
    QList<qsizetype> widths(headings.size(), 0);
    for (const QStringList& line : lines) {
        for (qsizetype i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], line[i].size());
    }
    for (const QStringList& line : lines) {
        QString text;
        for (qsizetype i = 0; i < line.size(); ++i)
            text += i + 1 < line.size() ? line[i].leftJustified(widths[i] + 2) : line[i];
        say(stdout, text);
    }
}

void printJson(const std::vector<PrintJournal::HistoryRow>& rows)
{
    QJsonArray array;
    for (const PrintJournal::HistoryRow& row : rows) {
        // The time is converted to a fixed offset equal to its own, so that the ISO text carries
        // that offset; the flags are written as JSON booleans.
        array.append(QJsonObject{
            {QStringLiteral("time"),
             row.at.toOffsetFromUtc(row.at.offsetFromUtc()).toString(Qt::ISODate)},
            {QStringLiteral("jobId"), row.jobId},
            {QStringLiteral("bookingReference"), row.bookingReference},
            {QStringLiteral("printer"), row.printer},
            {QStringLiteral("outcome"), row.outcome},
            {QStringLiteral("reprint"), row.reprint},
            {QStringLiteral("canReprint"), row.canReprint},
        });
    }
    std::fputs(QJsonDocument(array).toJson(QJsonDocument::Indented).constData(), stdout);
}

// Prints through a print loop of this process: no instance prints on the data folder.
int reprintHere(int argc, char** argv, const QString& key)
{
    // The offscreen platform lets printing run without a display. Folders and settings are set up
    // here because no running instance provides them.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("printServer"));
    try {
        createDataFolders();
        loadSettings();
    } catch (...) {
        say(stderr, QStringLiteral("%1: %2").arg(appTitle(), currentExceptionText()));
        return 1;
    }
    HeadlessScreen screen;
    ServiceSession service(screen, nullptr);
    // The print cycle needs a poll timer; this one is never started, so only the reprint runs.
    QTimer unused;
    PrintCycle loop(screen, unused, StartMode::Tray, service, nullptr);
    // The template may be fetched first: the outcome comes when the printer took the booking
    // or refused it.
    std::optional<Reprint::Outcome> outcome;
    try {
        // If the callback runs before reprint returns, outcome is already set and the event loop
        // is skipped. Otherwise exec runs until the callback's exit(0).
        loop.reprint(key, [&outcome](const Reprint::Outcome& result) {
            outcome = result;
            QCoreApplication::exit(0);
        });
        if (!outcome)
            QCoreApplication::exec();
    } catch (...) {
        // A throw becomes a refusal carrying its text, and an ended loop without a callback is
        // refused as well, so every path reaches one outcome word.
        outcome = Reprint::Outcome{Reprint::Result::Refused, currentExceptionText()};
    }
    if (!outcome)
        outcome = Reprint::Outcome{Reprint::Result::Refused,
                                   QStringLiteral("the reprint ended without an outcome")};
    const QString word = resultWord(outcome->result);
    say(word == QLatin1String("printed") ? stdout : stderr, outcomeLine(word, outcome->text));
    return exitStatus(word);
}

} // namespace

int runHistoryCommand(int argc, char** argv)
{
    // Without --since, the journal's keep period is used. Arguments are read from index 2, after
    // the command word itself.
    int days = PrintJournal::kKeepDays;
    bool json = false;
    for (int i = 2; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--json")) {
            json = true;
        } else if (argument == QLatin1String("--since") && i + 1 < argc) {
            bool ok = false;
            days = QString::fromLocal8Bit(argv[++i]).toInt(&ok);
            if (!ok || days < 1 || days > 3650)
                return usageError(QStringLiteral("--since takes a number of days from 1 to 3650"));
        } else {
            return usageError(
                QStringLiteral("unknown argument \"%1\" for --history").arg(argument));
        }
    }
    try {
        const PrintJournal journal(PrintJournal::defaultPath());
        const std::vector<PrintJournal::HistoryRow> rows =
            journal.history(QDateTime::currentDateTime().addDays(-days));
        if (json)
            printJson(rows);
        else
            printTable(rows);
    } catch (...) {
        say(stderr, QStringLiteral("%1: %2").arg(appTitle(), currentExceptionText()));
        return 1;
    }
    return 0;
}

int runReprintCommand(int argc, char** argv)
{
    // Exactly one argument must follow the command word.
    if (argc != 3)
        return usageError(QStringLiteral("--reprint takes one booking reference or job id"));
    const QString key = QString::fromLocal8Bit(argv[2]).trimmed();
    // A line break would split the request sent over the socket. The key is trimmed before the
    // empty check, so an argument of only blanks is refused.
    if (key.isEmpty() || key.contains(u'\n') || key.size() > 64)
        return usageError(QStringLiteral("\"%1\" is not a booking reference or job id").arg(key));

    QString socket;
    try {
        PrintingLock lock(dataFolder());
        if (lock.acquire()) {
            // Nobody prints on this data folder: the lock goes at once, so that an instance
            // starting meanwhile is not refused. A reprint has rows of its own, so the two
            // never get in each other's way.
        } else {
            // Waits up to 2000 ms for the holder's published socket path. An instance that could
            // not listen publishes an empty path, which ends here.
            socket = lock.holderSocket(2000);
            if (socket.isEmpty()) {
                say(stderr, QStringLiteral("%1: the instance that prints on %2 cannot be reached")
                                .arg(appTitle(), dataFolder()));
                return 1;
            }
        }
    } catch (const std::exception& e) {
        say(stderr, QStringLiteral("%1: %2").arg(appTitle(), QString::fromLocal8Bit(e.what())));
        return 1;
    }
    // The socket is empty here only when the lock was free.
    if (socket.isEmpty()) {
        say(stderr, QStringLiteral("%1: no instance prints on %2; printing here")
                        .arg(appTitle(), dataFolder()));
        return reprintHere(argc, argv, key);
    }

    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Each request may wait up to two minutes for an answer. It is the reprint request prefix
        // followed by the key in UTF-8.
        const std::optional<QByteArray> reply =
            requestInstanceReply(socket, kReprintRequest + key.toUtf8(), kReplyTimeoutMs);
        if (!reply) {
            say(stderr, QStringLiteral("%1: the instance that prints on %2 did not answer")
                            .arg(appTitle(), dataFolder()));
            return 1;
        }
        const QString text = QString::fromUtf8(*reply);
        // The first space splits the word from the text: "refused no job data" gives the word
        // "refused" and the text "no job data".
        const QString word = text.section(u' ', 0, 0);
        // A busy answer is tried again after a second, until a minute has passed since the first
        // request. The busy answer after that is printed and ends with EX_TEMPFAIL. Since a single
        // request can wait two minutes, the whole run can take longer than the minute.
        if (word == QLatin1String("busy") && waited.elapsed() < kBusyRetryMs) {
            QThread::msleep(1000);
            continue;
        }
        say(word == QLatin1String("printed") ? stdout : stderr,
            outcomeLine(word, text.section(u' ', 1)));
        return exitStatus(word);
    }
}
