// How long after a poll reply arrives its first ticket is in the printer's hands. A scripted
// service hands a poll cycle (PrintQueuePoll, as the tray program runs it) a reply of N
// bookings; the cycle prints through the standard template to a private CUPS queue. The time
// runs from the moment the reply text is handed to the cycle to the moment CUPS has accepted
// the first job. Only the first job of each reply is printed: the rest are turned away, which
// costs the cycle next to nothing.
//
// The first reply of the process is "cold" (the engine, fonts and template met for the first
// time, as at the first print after the program starts); later ones are "warm". For the first
// job the time is split into reading the reply (parse and job checks), laying out the
// template and spooling. 2,900 bookings are about the largest reply accepted (16 MiB).
#include "ReplyFixture.h"
#include "app/AppError.h"
#include "app/JsonValue.h"
#include "app/LinkState.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "core/PrintQueuePoll.h"
#include "report/Report.h"
#include "tickets/JobPrinter.h"
#include "tickets/JobTables.h"
#include "tickets/PrintBusy.h"
#include "tickets/PrintJournal.h"
#include "tickets/PrinterList.h"

#include "CupsSandbox.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const QString kQueue = QStringLiteral("bench");

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

class IdleTimer final : public PollTimer
{
public:
    void stop() override {}
    void start() override {}
};

struct Timings
{
    double firstSpooled = 0; // reply handed over → first job accepted by CUPS
    double reading = 0;      // reply handed over → first job's print step begins
};

class Harness
{
public:
    Harness()
        : m_printer(m_report, {}),
          m_journal(std::make_unique<PrintJournal>(PrintJournal::defaultPath())),
          m_poll(
              m_timer, m_busy, [this]() -> PrintJournal& { return *m_journal; }, collaborators())
    {}

    Timings run(int bookings)
    {
        m_reply = QString::fromUtf8(bench::replyOf(bookings, m_nextJob));
        m_nextJob += bookings;
        m_printedThisReply = false;
        m_poll.pollPrintQueue();
        if (!m_printedThisReply)
            throw AppError(QStringLiteral("the first job did not print"));
        return {msBetween(m_arrived, m_spooled), msBetween(m_arrived, m_printStarted)};
    }

private:
    PrintQueuePoll::Collaborators collaborators()
    {
        PrintQueuePoll::Collaborators with;
        with.postToService = [this](const QString& path, const FormFields&,
                                    const std::function<void(const ServiceReply&)>& done) {
            ServiceReply reply;
            reply.delivered = true;
            // The clearing after the prints is confirmed; only the poll's reply is timed.
            if (!path.endsWith(QStringLiteral("_poll.php"))) {
                reply.text = QStringLiteral("1");
                return done(reply);
            }
            reply.text = m_reply;
            m_arrived = Clock::now();
            done(reply);
        };
        with.printJob = [this](const JsonValue& job, qsizetype position,
                               const PrintQueuePoll::BeforeSubmit& beforeSubmit) {
            if (m_printedThisReply)
                throw AppError(QStringLiteral("only the first job of a reply is printed"));
            m_printStarted = Clock::now();
            PrintQueuePoll::Printed printed =
                m_printer.printReplyJob(m_tables, job, position, beforeSubmit);
            m_spooled = Clock::now();
            m_printedThisReply = true;
            return printed;
        };
        with.printerProblem = &printerProblem;
        with.pause = [](std::chrono::milliseconds, const std::function<void()>& then) { then(); };
        return with;
    }

    Report m_report;
    JobTables m_tables;
    JobPrinter m_printer;
    PrintBusy m_busy;
    IdleTimer m_timer;
    std::unique_ptr<PrintJournal> m_journal;
    PrintQueuePoll m_poll;
    QString m_reply;
    int m_nextJob = 1;
    bool m_printedThisReply = false;
    Clock::time_point m_arrived;
    Clock::time_point m_printStarted;
    Clock::time_point m_spooled;
};

Timings median(std::vector<Timings> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const Timings& a, const Timings& b) { return a.firstSpooled < b.firstSpooled; });
    return runs[runs.size() / 2];
}

void print(const char* label, int bookings, const Timings& t)
{
    std::printf("%-5s %5d bookings  first ticket spooled %8.1f ms  (reading %7.1f ms, "
                "template + layout + spool %7.1f ms)\n",
                label, bookings, t.firstSpooled, t.reading, t.firstSpooled - t.reading);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The private CUPS must exist before anything asks for printers.
    CupsSandbox cups({kQueue});
    if (!cups.isRunning()) {
        std::fprintf(stderr, "no private CUPS: %s\n", qPrintable(cups.errorString()));
        return 1;
    }
    QApplication app(argc, argv);
    createDataFolders();
    if (!QFile::copy(QStringLiteral(PRINTSERVER_SOURCE_DIR "/templates/standard.fr3"),
                     templatesFolder() + QStringLiteral("/standard.fr3"))) {
        std::fprintf(stderr, "cannot copy the standard template\n");
        return 1;
    }
    ProgramSettings& setting = appSetting();
    setting.printer = kQueue;
    setting.templateFile = QStringLiteral("standard.fr3");
    setting.includeAddress = true;
    setting.pollAlways = true;
    appLinkState().internetConnection = true;
    appLinkState().printerLinked = true;

    try {
        Harness harness;
        std::printf("first ticket of a poll reply, standard template, private CUPS queue\n");
        print("cold", 20, harness.run(20));
        for (int bookings : {1, 20, 200, 2000, 2900}) {
            std::vector<Timings> runs;
            for (int i = 0; i < 5; ++i)
                runs.push_back(harness.run(bookings));
            print("warm", bookings, median(runs));
        }
    } catch (const AppError& e) {
        // The reason a job did not print is in the program's log.
        QFile log(logFilePath());
        if (log.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "%s\n", log.readAll().right(2000).constData());
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
