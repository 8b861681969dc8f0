#include "core/PrintCycle.h"

#include "app/AppError.h"
#include "app/AppTitle.h"
#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/JsonValue.h"
#include "app/ProgramSettings.h"
#include "app/Screen.h"
#include "core/PrintQueuePoll.h"
#include "core/TemplateCatalogue.h"
#include "report/Report.h"
#include "service/ServiceSession.h"
#include "tickets/JobPrinter.h"
#include "tickets/JobTables.h"
#include "tickets/PrintBusy.h"
#include "tickets/PrintJournal.h"
#include "tickets/PrinterList.h"
#include "tickets/Reprint.h"
#include "tickets/TestTicket.h"

#include <QHash>
#include <QScopeGuard>
#include <QTimer>
#include <utility>

struct PrintCycle::Parts
{
    Parts(Screen& screen, QTimer& pollTimer, StartMode mode, ServiceSession& service,
          QObject* context)
        : catalogue(service.client(), service.linkStatus(), screen),
          printer(report, [this](const QString& name) { fetchTemplate(name); }),
          testTicket(printer, tables, busy), timer(pollTimer),
          poll(timer, busy, journalAccess(mode), collaborators(screen, mode, service, context)),
          reprint(journalAccess(mode), reprintCollaborators(screen, context))
    {
        // What the engine notices in a template (unknown parts, expressions it cannot
        // evaluate) belongs in the troubleshooting log that support staff read.
        report.setLogSink([](const QString& message) { writeDebugLog(message); });
        openJournal = journalAccess(mode);
    }

    // The template a print needs, fetched just before the print without waiting: its error,
    // when it could not be fetched, is the print's. One that was not fetched (the settings
    // changed while the others were on their way) is not waited for either: the print fails
    // with the reason, and the job stays queued for the next poll.
    void fetchTemplate(const QString& name)
    {
        if (const auto known = prefetched.find(name); known != prefetched.end()) {
            if (*known)
                std::rethrow_exception(*known);
            return;
        }
        if (catalogue.needsDownload(name))
            throw AppError(
                QStringLiteral("ticket template %1 is not in the templates folder yet").arg(name));
    }

    // Fetches the template files one after the other without waiting for the content host,
    // then runs `print`, which finds them in place (or meets a fetch's error). Each print has
    // the fetches of its own chain: a reprint's and a poll's may be on their way at once.
    void withTemplates(QStringList files, QObject* context, std::function<void()> print,
                       QHash<QString, std::exception_ptr> fetched = {})
    {
        if (files.isEmpty()) {
            QHash<QString, std::exception_ptr> outer =
                std::exchange(prefetched, std::move(fetched));
            const auto reset = qScopeGuard([this, &outer] { prefetched = std::move(outer); });
            print();
            return;
        }
        const QString file = files.takeFirst();
        catalogue.downloadTemplatesAsync(
            file, context,
            [this, file, files = std::move(files), context, print = std::move(print),
             fetched = std::move(fetched)](std::exception_ptr error) mutable {
                fetched.insert(file, error);
                withTemplates(std::move(files), context, std::move(print), std::move(fetched));
            });
    }

    // Only an instance that prints keeps the journal; a configuration window leaves jobs to it.
    PrintQueuePoll::JournalAccess journalAccess(StartMode mode)
    {
        if (mode == StartMode::Config)
            return {};
        return [this]() -> PrintJournal& {
            if (!journal)
                journal = std::make_unique<PrintJournal>(PrintJournal::defaultPath());
            return *journal;
        };
    }

    PrintQueuePoll::Collaborators collaborators(Screen& screen, StartMode mode,
                                                ServiceSession& service, QObject* context)
    {
        PrintQueuePoll::Collaborators with;
        with.postToService = pollRequest(service.client(), service.linkStatus(), context);
        LinkStatus* link = &service.linkStatus();
        with.updateDisplay = [link, context](std::function<void()> done) {
            link->updateDisplayAsync(context, std::move(done));
        };
        with.refreshTemplateList = [this, context](std::function<void()> done) {
            catalogue.refreshTemplateListAsync(context, std::move(done));
        };
        // A configuration instance leaves the jobs it finds to the tray instance.
        if (mode != StartMode::Config) {
            with.printJob = [this](const JsonValue& job, qsizetype position,
                                   const JobPrinter::BeforeSubmit& beforeSubmit) {
                if (stopRequested && stopRequested())
                    throw AppError(QStringLiteral("the print server is stopping; the job stays "
                                                  "queued for its next start"));
                return printer.printReplyJob(tables, job, position, beforeSubmit);
            };
        }
        with.fetchTemplates = [this, context](const QStringList& files,
                                              std::function<void()> then) {
            withTemplates(files, context, std::move(then));
        };
        with.printerProblem = &printerProblem;
        with.notify = [&screen](const QString& text) {
            screen.notify(appTitle(), text, MessageIcon::Warning);
        };
        with.notifyFailedJob = [&screen](const QString& text) {
            screen.notifyFailedJob(appTitle(), text);
        };
        with.showPrinterState = [&screen](const QString& problem) {
            screen.showPrinterState(problem);
        };
        return with;
    }

    Reprint::Collaborators reprintCollaborators(Screen& screen, QObject* context)
    {
        Reprint::Collaborators with;
        with.fetchTemplates = [this, context](const QStringList& files,
                                              std::function<void()> then) {
            withTemplates(files, context, std::move(then));
        };
        with.printJob = [this](const JsonValue& job, const JobPrinter::BeforeSubmit& before,
                               JobPrinter::Use use) {
            const PrintBusy::Hold hold(busy);
            return printer.printReplyJob(tables, job, 0, before, use);
        };
        with.busy = [this] { return busy.isBusy(); };
        with.followLoopJobs = [this] {
            if (followLoopJobs)
                followLoopJobs();
        };
        with.notify = [&screen](const QString& text) { screen.notifyFailedJob(appTitle(), text); };
        return with;
    }

    TemplateCatalogue catalogue;
    Report report;
    JobTables tables;
    PrintBusy busy;
    JobPrinter printer;
    TestTicket testTicket;
    QTimerPollTimer timer;
    PrintQueuePoll poll;
    Reprint reprint;
    std::unique_ptr<PrintJournal> journal;
    std::function<bool()> stopRequested;
    // Starts following the loop's jobs at the printer (the cycle's follow timer).
    std::function<void()> followLoopJobs;
    // The templates fetched for the print in progress, each with its error (null: in place).
    QHash<QString, std::exception_ptr> prefetched;
    // The journal the poll uses; empty in configuration mode.
    PrintQueuePoll::JournalAccess openJournal;
};

PrintCycle::PrintCycle(Screen& screen, QTimer& pollTimer, StartMode mode, ServiceSession& service,
                       QObject* parent)
    : QObject(parent), m_screen(screen),
      m_parts(std::make_unique<Parts>(screen, pollTimer, mode, service, this)),
      m_followTimer(new QTimer(this))
{
    // Jobs at the printer are followed between polls, so that one that failed there is said
    // at once and none waits for the window or the next poll.
    m_followTimer->setObjectName(QStringLiteral("tmrFollow"));
    m_parts->followLoopJobs = [this] { followSoon(); };
    m_followTimer->setInterval(kFollowInterval);
    connect(m_followTimer, &QTimer::timeout, this, &PrintCycle::followTick);
}

PrintCycle::~PrintCycle() = default;

void PrintCycle::followSoon()
{
    if (!m_followTimer->isActive())
        m_followTimer->start();
}

void PrintCycle::setStopRequested(std::function<bool()> stopRequested)
{
    m_parts->stopRequested = std::move(stopRequested);
}

void PrintCycle::setClearRetryPause(std::chrono::milliseconds pause)
{
    m_parts->poll.setClearRetryPause(pause);
}

void PrintCycle::setPrintDialogHandler(Report::PrintDialogHandler handler)
{
    m_parts->report.setPrintDialogHandler(std::move(handler));
}

void PrintCycle::pollTick()
{
    if (m_inTick)
        return;
    m_inTick = true;
    // What a previous printer ID printed is cleared first; then the cycle polls. Neither waits
    // for the service: each goes on when its reply arrives, and the tick ends with the cycle.
    clearForPreviousPrinters(m_previousPrinters, [this](const QString& error) {
        if (!error.isEmpty())
            return endTick(error);
        try {
            m_parts->poll.pollPrintQueue(
                [this](const QString& cycleError) { endTick(cycleError); });
        } catch (...) {
            endTick(currentExceptionText());
        }
    });
}

void PrintCycle::endTick(const QString& error)
{
    // Nobody may be watching: the reason a cycle ended goes to the log and to a message that
    // waits for nobody, shown once while the same error repeats.
    if (error.isEmpty())
        m_lastTickError.clear();
    else
        reportTickError(error);
    m_inTick = false;
    followWhileNeeded();
    emit tickEnded(error);
}

void PrintCycle::printerIdChanged(const QString& previousPrinterGUID)
{
    // A configuration window leaves it to the instance that prints, which sees the change in
    // the settings file.
    if (!m_parts->openJournal || previousPrinterGUID.isEmpty())
        return;
    // Written down at once: what the old ID still has to clear, jobs at the printer included,
    // must survive a restart, or another computer linked to that ID prints them again.
    try {
        m_parts->openJournal().addPreviousPrinterId(previousPrinterGUID, Clock::current().now());
    } catch (...) {
        reportTickError(currentExceptionText());
    }
    if (!m_previousPrinters.contains(previousPrinterGUID))
        m_previousPrinters.append(previousPrinterGUID);
    // In the middle of a cycle, the next one does it.
    if (m_inTick)
        return;
    m_inTick = true;
    clearForPreviousPrinters(m_previousPrinters, [this](const QString& error) {
        if (!error.isEmpty())
            reportTickError(error);
        m_inTick = false;
    });
}

void PrintCycle::clearForPreviousPrinters(QStringList remaining, const Ended& then)
{
    if (!m_previousLoaded && m_parts->openJournal) {
        // The IDs an earlier run was still clearing for.
        try {
            for (const QString& id : m_parts->openJournal().previousPrinterIds())
                if (!m_previousPrinters.contains(id) && !remaining.contains(id)) {
                    m_previousPrinters.append(id);
                    remaining.append(id);
                }
            m_previousLoaded = true;
        } catch (...) {
            // The cycle meets the journal's fault and says so; read again at the next tick.
        }
    }
    // One ID at a time; a copy of the list, as a change that arrives while a clearing waits for
    // its reply adds to it.
    if (remaining.isEmpty())
        return then({});
    const QString printerGUID = remaining.takeFirst();
    const QString key = PrintJournal::printerKey(printerGUID);
    bool pending = false;
    try {
        // Back to that ID: its own polls clear it.
        if (printerGUID != appSetting().printerGUID)
            pending = m_parts->openJournal().hasPendingWork(key);
    } catch (...) {
        return then(currentExceptionText());
    }
    if (!pending) {
        forgetPreviousPrinter(printerGUID);
        return clearForPreviousPrinters(remaining, then);
    }
    // A poll with that ID first confirms what the service no longer holds; then what printed
    // and is not confirmed is cleared, as for the current ID. Nothing of that ID is printed.
    m_parts->poll.confirmForPreviousPrinter(printerGUID, [this, printerGUID, key, remaining,
                                                          then](bool) {
        QStringList ids;
        try {
            PrintJournal& journal = m_parts->openJournal();
            ids = journal.toClear(key);
            if (!ids.isEmpty()) {
                writeDebugLog(QStringLiteral("clear from server print queue: jobs %1 printed "
                                             "for the previous printer ID %2")
                                  .arg(ids.join(QStringLiteral(", ")), maskPrinterId(printerGUID)));
                journal.recordClearRequested(key, ids);
            } else if (!journal.hasPendingWork(key)) {
                forgetPreviousPrinter(printerGUID);
            }
        } catch (...) {
            return then(currentExceptionText());
        }
        if (ids.isEmpty())
            return clearForPreviousPrinters(remaining, then);
        // A clearing the service does not take, or one not confirmed yet, is sent again
        // before the next poll; the ID is kept until a poll with it confirms it.
        m_parts->poll.clearPrintQueue(ids.join(u',') + u',', [this, remaining, then](bool) {
            clearForPreviousPrinters(remaining, then);
        });
    });
}

void PrintCycle::forgetPreviousPrinter(const QString& printerGUID)
{
    m_previousPrinters.removeAll(printerGUID);
    try {
        m_parts->openJournal().removePreviousPrinterId(printerGUID);
    } catch (...) {
        // Kept in the journal: the next run finds nothing pending and forgets it then.
    }
}

void PrintCycle::followTick()
{
    if (m_inTick)
        return;
    m_inTick = true;
    try {
        m_parts->poll.followPrintedJobs();
    } catch (...) {
        reportTickError(currentExceptionText());
    }
    m_inTick = false;
    followWhileNeeded();
}

void PrintCycle::followWhileNeeded()
{
    if (!m_parts->poll.following())
        m_followTimer->stop();
    else if (!m_followTimer->isActive())
        m_followTimer->start();
}

void PrintCycle::reportTickError(const QString& text)
{
    if (text == m_lastTickError)
        return;
    m_lastTickError = text;
    writeDebugLog(QStringLiteral("polling server print queue: cycle ended (%1)").arg(text));
    m_screen.notify(appTitle(), text, MessageIcon::Error);
}

bool PrintCycle::printsBookings() const
{
    return static_cast<bool>(m_parts->openJournal);
}

void PrintCycle::reprint(const QString& key, Reprint::Done done)
{
    if (!m_parts->openJournal) {
        done({Reprint::Result::Refused,
              QStringLiteral("a configuration window prints no bookings")});
        return;
    }
    m_parts->reprint.reprint(key, std::move(done));
}

Reprint::Outcome PrintCycle::markPrinted(const QString& key)
{
    if (!m_parts->openJournal)
        return {Reprint::Result::Refused,
                QStringLiteral("a configuration window prints no bookings")};
    return m_parts->reprint.markPrinted(key);
}

void PrintCycle::refreshTemplateList(std::function<void()> done)
{
    m_parts->catalogue.refreshTemplateListAsync(this, std::move(done));
}

void PrintCycle::downloadTemplates(const QString& fileName,
                                   std::function<void(std::exception_ptr)> done)
{
    m_parts->catalogue.downloadTemplatesAsync(fileName, this, std::move(done));
}

void PrintCycle::printTestTicket(Screen& shown, const QString& printerText,
                                 const QString& templateText, const TestTicket::Target& target)
{
    m_parts->withTemplates(
        {target.templateFile}, this, [this, &shown, printerText, templateText, target] {
            m_parts->testTicket.printAndReport(shown, printerText, templateText, target);
        });
}
