#include "core/PrintQueuePoll.h"

#include "app/AppError.h"
#include "app/Cipher.h"
#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/JsonValue.h"
#include "app/LinkState.h"
#include "app/ProgramSettings.h"
#include "service/LinkStatus.h"
#include "service/ServiceClient.h"
#include "tickets/ColumnText.h"
#include "tickets/JournalFault.h"
#include "tickets/PrintBusy.h"
#include "tickets/PrintJournal.h"
#include "tickets/ReplyLoader.h"
#include "tickets/Reprint.h"
#include "tickets/TicketsError.h"

#include <QHash>
#include <QTimer>
#include <algorithm>
#include <optional>

namespace {

const QString kPollPrefix = QStringLiteral("polling server print queue: ");
const QString kClearPrefix = QStringLiteral("clear from server print queue: ");
// The state while nothing can print for want of a choice.
const QString kNothingChosen =
    QStringLiteral("No ticket printer or ticket template is selected, so nothing prints");

// Marks a cycle as running however it ends, so that following jobs waits for it.
class CycleMark final
{
public:
    explicit CycleMark(bool& running) : m_running(running) { m_running = true; }
    ~CycleMark() { m_running = false; }
    CycleMark(const CycleMark&) = delete;
    CycleMark& operator=(const CycleMark&) = delete;

private:
    bool& m_running;
};

// Starts the poll timer again however the cycle ends.
class TimerRestart final
{
public:
    explicit TimerRestart(PollTimer& timer) : m_timer(timer) { m_timer.stop(); }
    ~TimerRestart() { m_timer.start(); }
    TimerRestart(const TimerRestart&) = delete;
    TimerRestart& operator=(const TimerRestart&) = delete;

private:
    PollTimer& m_timer;
};

void logPoll(const QString& message)
{
    writeDebugLog(kPollPrefix + message);
}

} // namespace

void QTimerPollTimer::stop()
{
    m_timer.stop();
}

void QTimerPollTimer::start()
{
    // A timer without an interval never ticks in this program; Qt's would tick continuously.
    if (m_timer.interval() > 0)
        m_timer.start();
}

bool insidePollWindow(const QTime& time, const QTime& from, const QTime& to)
{
    return !(time < from) && !(time > to);
}

PostToService pollRequest(ServiceClient& client, LinkStatus& link, QObject* context)
{
    return [&client, &link, context](const QString& path, const FormFields& fields,
                                     std::function<void(const ServiceReply&)> done) {
        client.postToServiceAsync(
            path, fields, link.requestErrorHandler(), AgentRule::Program, context,
            [&link, done = std::move(done)](const ServiceClient::AsyncReply& r) {
                if (!r.serviceError.isEmpty()) {
                    link.requestFailed();
                    done(ServiceReply());
                    return;
                }
                done(ServiceReply{r.text, r.delivered});
            });
    };
}

struct PrintQueuePoll::Job
{
    const JsonValue* object;
    qsizetype position;
    QString id;
};

// A cycle from its poll request to its end: the job tables held, the poll timer stopped (and
// started again at the end), following waiting, and who hears of the end.
struct PrintQueuePoll::Cycle
{
    struct Guards
    {
        Guards(PollTimer& timer, PrintBusy& busy, bool& running)
            : tables(busy), restart(timer), mark(running)
        {}
        PrintBusy::Hold tables;
        TimerRestart restart;
        CycleMark mark;
    };
    std::optional<Guards> guards;
    Done done;
    QString printerKey;
};

PrintQueuePoll::PrintQueuePoll(PollTimer& timer, PrintBusy& busy, JournalAccess journal,
                               Collaborators collaborators)
    : m_timer(timer), m_busy(busy), m_journal(std::move(journal)), m_with(std::move(collaborators))
{
    if (!m_with.pause) {
        m_with.pause = [](std::chrono::milliseconds pause, std::function<void()> then) {
            QTimer::singleShot(pause, std::move(then));
        };
    }
    if (!m_with.printerJobs)
        m_with.printerJobs = &printerJobs;
    if (!m_with.cancelPrinterJob)
        m_with.cancelPrinterJob = &cancelPrinterJob;
    if (!m_with.findPdfOutput)
        m_with.findPdfOutput = &findPdfOutput;
}

PrintQueuePoll::~PrintQueuePoll()
{
    *m_alive = false;
}

void PrintQueuePoll::pollPrintQueue(Done done)
{
    auto cycle = std::make_shared<Cycle>();
    cycle->done = std::move(done);
    bool requested = false;
    try {
        requested = beginCycle(cycle);
    } catch (...) {
        if (!cycle->done)
            throw;
        endCycle(cycle, currentExceptionText());
        return;
    }
    if (!requested)
        endCycle(cycle, {});
}

bool PrintQueuePoll::beginCycle(const std::shared_ptr<Cycle>& cycle)
{
    ProgramSettings& setting = appSetting();

    if (!setting.pollAlways &&
        !insidePollWindow(Clock::current().now().time(), setting.pollFrom, setting.pollTo)) {
        logPoll(QStringLiteral("not polling (sleep mode)"));
        return false;
    }

    const LinkState& link = appLinkState();
    if (!link.internetConnection) {
        if (!m_with.updateDisplay)
            return false;
        // The link check, and the template list once the service answers again; the cycle
        // ends when they have.
        m_with.updateDisplay([this, alive = m_alive, cycle] {
            if (!*alive)
                return;
            try {
                if (appLinkState().internetConnection && m_with.refreshTemplateList) {
                    m_with.refreshTemplateList([this, alive, cycle] {
                        if (*alive)
                            endCycle(cycle, {});
                    });
                    return;
                }
            } catch (...) {
                if (!cycle->done)
                    throw;
                return endCycle(cycle, currentExceptionText());
            }
            endCycle(cycle, {});
        });
        return true;
    }

    if (!link.printerLinked) {
        logPoll(QStringLiteral("not polling (printer not linked to server)"));
        return false;
    }

    // A test print has the job tables; this tick polls nothing and the next one tries again.
    if (m_busy.isBusy()) {
        logPoll(QStringLiteral("not polling (test ticket printing)"));
        return false;
    }
    cycle->guards.emplace(m_timer, m_busy, m_inCycle);
    cycle->printerKey = PrintJournal::printerKey(setting.printerGUID);

    logPoll(QStringLiteral("polling (print server id: %1, printer id: %2)")
                .arg(setting.printServerGUID, setting.printerGUID));

    m_with.postToService(
        QStringLiteral("/printServer_api_poll.php"),
        {{QStringLiteral("printServerGUID"), encryptIdentifier(setting.printServerGUID)},
         {QStringLiteral("printerGUID"), encryptIdentifier(setting.printerGUID)}},
        [this, alive = m_alive, cycle](const ServiceReply& reply) {
            if (*alive)
                pollReplied(cycle, reply);
        });
    return true;
}

void PrintQueuePoll::pollReplied(const std::shared_ptr<Cycle>& cycle, const ServiceReply& reply)
{
    try {
        handleReply(cycle, reply);
    } catch (...) {
        if (!cycle->done)
            throw; // a transport that answers at once: the caller of pollPrintQueue hears it
        endCycle(cycle, currentExceptionText());
    }
}

void PrintQueuePoll::endCycle(const std::shared_ptr<Cycle>& cycle, const QString& error)
{
    // The timer starts again and the tables are free before anyone hears of the end.
    cycle->guards.reset();
    const Done done = std::move(cycle->done);
    cycle->done = {};
    if (done)
        done(error);
}

void PrintQueuePoll::handleReply(const std::shared_ptr<Cycle>& cycle, const ServiceReply& reply)
{
    const ProgramSettings& setting = appSetting();
    const auto finish = [this, cycle] { endCycle(cycle, {}); };
    if (reply.text.isEmpty())
        return finish();
    // The jobs belong to the printer ID the poll went out with, even when Apply changed it
    // while the reply was on its way.
    const QString& printerKey = cycle->printerKey;
    // Only the service's own answer says what it still holds; an error page says nothing.
    const bool answered = reply.delivered && reply.text.startsWith(u'{');
    if (!reply.text.startsWith(u'{') || reply.text == QStringLiteral("{}") ||
        reply.text.contains(QStringLiteral("\"job\":[]"))) {
        logPoll(QStringLiteral("no print jobs"));
        if (!m_journal || !m_with.printJob)
            return finish();
        if (answered)
            printerReady(setting.printer, false);
        // The service answers again: what completed and was not confirmed cleared is cleared.
        follow();
        if (answered)
            confirmClearing(printerKey, {});
        clearPrinted(printerKey, [this, finish] {
            updateFollowing();
            finish();
        });
        return;
    }

    // A reply the program cannot read is left in the queue: nothing is printed or cleared.
    // Kept while the jobs print, which may be after a template fetch: the jobs point into it.
    const auto parsed = std::make_shared<JsonValue>();
    std::vector<Job> jobs;
    try {
        *parsed = ReplyLoader::readPollReply(reply.text);
    } catch (const ReplyError& e) {
        // Said once while it lasts, as a job's cause is: someone has to know nothing prints.
        beginCauses();
        reportCause(kPollPrefix + QStringLiteral("reply not understood (%1); nothing was printed "
                                                 "from it")
                                      .arg(e.message()));
        endCauses();
        return finish();
    }
    const std::vector<JsonValue>& elements = parsed->member(QStringLiteral("job"))->items();

    if (!m_with.printJob) {
        if (!elements.empty())
            logPoll(QStringLiteral("not printing in configuration mode"));
        return finish();
    }
    if (!m_journal)
        throw AppError(QStringLiteral("The print journal is not open; nothing is printed."));
    m_journal(); // a journal that cannot be opened stops the cycle before anything prints

    follow();
    // A booking that could not be read may be one whose clearing waits for confirmation.
    if (answered && std::none_of(elements.begin(), elements.end(),
                                 [](const JsonValue& e) { return e.isUnusable(); })) {
        QSet<QString> queued;
        for (const JsonValue& element : elements) {
            if (element.isObject())
                queued.insert(element.memberText(QStringLiteral("job_id")));
        }
        confirmClearing(printerKey, queued);
    }

    beginCauses();
    jobs = readJobs(*parsed);
    std::vector<Job> toPrint;
    if (setting.printer.isEmpty() || setting.templateFile.isEmpty()) {
        printerReady({}, !elements.empty());
        // The jobs stay queued until someone chooses; clearing them would lose the tickets.
        if (!elements.empty())
            reportCause(kPollPrefix +
                        QStringLiteral("no ticket printer and/or ticket template selected"));
    } else if (std::vector<Job> ready = jobsToPrint(jobs, printerKey);
               printerReady(setting.printer, !ready.empty()) && !ready.empty() &&
               m_journalFault.isEmpty()) {
        logPoll(QStringLiteral("print jobs available"));
        toPrint = std::move(ready);
    }
    const auto printThenClear = [this, finish, printerKey](const std::vector<Job>& printing) {
        if (!printing.empty())
            printJobs(printing, printerKey);
        endCauses();
        clearPrinted(printerKey, [this, finish] {
            updateFollowing();
            finish();
        });
    };
    if (toPrint.empty() || !m_with.fetchTemplates)
        return printThenClear(toPrint);
    // Missing templates are fetched first, the event loop going on meanwhile; a job whose
    // template could not be fetched logs that as its reason and stays queued.
    QStringList templates;
    const ReplySettings replySettings = ReplySettings::from(setting);
    for (const Job& job : toPrint) {
        const QString file = ReplyLoader::ticketTemplateOf(*job.object, replySettings);
        if (!templates.contains(file))
            templates.append(file);
    }
    m_with.fetchTemplates(templates, [this, alive = m_alive, cycle, printThenClear, parsed,
                                      toPrint = std::move(toPrint)] {
        Q_UNUSED(parsed) // held for the jobs, which point into it
        if (!*alive)
            return;
        try {
            printThenClear(toPrint);
        } catch (...) {
            if (!cycle->done)
                throw;
            endCycle(cycle, currentExceptionText());
        }
    });
}

std::vector<PrintQueuePoll::Job> PrintQueuePoll::readJobs(const JsonValue& reply)
{
    const std::vector<JsonValue>& elements = reply.member(QStringLiteral("job"))->items();
    QHash<QString, int> uses;
    for (const JsonValue& element : elements) {
        if (element.isObject())
            ++uses[element.memberText(QStringLiteral("job_id"))];
    }
    std::vector<Job> jobs;
    for (qsizetype i = 0; i < static_cast<qsizetype>(elements.size()); ++i) {
        const JsonValue& element = elements[static_cast<size_t>(i)];
        const QString id =
            element.isObject() ? element.memberText(QStringLiteral("job_id")) : QString();
        std::optional<qint32> number;
        QString skipped;
        if (element.isUnusable())
            skipped = QStringLiteral("job number %1 of the reply skipped (%2)")
                          .arg(i + 1)
                          .arg(element.reason());
        else if (!element.isObject())
            skipped =
                QStringLiteral("job number %1 of the reply skipped (not a JSON object)").arg(i + 1);
        else if (id.isEmpty())
            skipped =
                QStringLiteral("job number %1 of the reply skipped (it has no job_id)").arg(i + 1);
        else if (!ColumnText::readWholeNumber(id, number))
            skipped = QStringLiteral("job %1 skipped (its job_id is not a whole number)").arg(id);
        else if (uses.value(id) > 1)
            skipped = QStringLiteral("job %1 skipped (%2 jobs of the reply share its job_id)")
                          .arg(id)
                          .arg(uses.value(id));
        if (skipped.isEmpty())
            jobs.push_back({&element, i, id});
        else
            reportCause(kPollPrefix + skipped);
    }
    return jobs;
}

bool PrintQueuePoll::printerReady(const QString& printer, bool jobsWaiting)
{
    // Read at every poll, not only when bookings wait: a stopped printer shows before the
    // first booking finds it so. Said in a notice once bookings wait for it.
    const bool chosen = !printer.isEmpty() && !appSetting().templateFile.isEmpty();
    const QString problem = !chosen                 ? kNothingChosen
                            : m_with.printerProblem ? m_with.printerProblem(printer)
                                                    : QString();
    if (!m_printerProblemKnown || problem != m_printerProblem) {
        const bool hadProblem = m_printerProblemKnown && !m_printerProblem.isEmpty();
        m_printerProblemKnown = true;
        m_printerProblem = problem;
        m_printerProblemSaid = false;
        if (m_with.showPrinterState)
            m_with.showPrinterState(shownProblem());
        // What was not chosen is the cycle's own cause, logged when bookings wait.
        if (!chosen)
            m_printerProblemSaid = true;
        else if (!problem.isEmpty())
            logPoll(QStringLiteral("not printing (%1; the jobs stay queued)").arg(problem));
        else if (hadProblem)
            logPoll(QStringLiteral("the ticket printer %1 is ready again").arg(printer));
    }
    if (!problem.isEmpty() && jobsWaiting && !m_printerProblemSaid) {
        m_printerProblemSaid = true;
        if (m_with.notify)
            m_with.notify(problem + QStringLiteral(". The tickets stay queued and print once it is "
                                                   "ready."));
    }
    return problem.isEmpty();
}

std::vector<PrintQueuePoll::Job> PrintQueuePoll::jobsToPrint(const std::vector<Job>& jobs,
                                                             const QString& printerKey)
{
    PrintJournal& journal = m_journal();
    std::vector<Job> toPrint;
    for (const Job& job : jobs) {
        const bool inMemory =
            std::any_of(m_unjournalled.begin(), m_unjournalled.end(), [&](const Unjournalled& u) {
                return u.printerKey == printerKey && u.jobId == job.id;
            });
        if (inMemory)
            continue;
        const std::optional<PrintJournal::Entry> entry = journal.entry(printerKey, job.id);
        if (!entry) {
            toPrint.push_back(job);
            continue;
        }
        switch (entry->state) {
        case PrintJournal::JobState::Unknown:
            toPrint.push_back(job);
            break;
        case PrintJournal::JobState::Intent:
            // Left by a crash, and CUPS could not be asked yet whether it has the job.
            reportCause(kPollPrefix + QStringLiteral("job %1 waits until the print system says "
                                                     "whether it already has it")
                                          .arg(job.id));
            break;
        case PrintJournal::JobState::Submitted:
            break; // at the printer; cleared once it completed
        case PrintJournal::JobState::Completed:
            // Printed: whatever the service replies, it is only cleared again. Reprinting is a
            // person's decision.
            if (entry->clearRequested) {
                if (entry->clearedAt.isValid())
                    journal.recordReturned(printerKey, job.id);
                if (!m_returnedLogged.contains(printerKey + u'/' + job.id)) {
                    m_returnedLogged.insert(printerKey + u'/' + job.id);
                    logPoll(QStringLiteral("job %1 printed on %2; the service returned it again; "
                                           "not printed again")
                                .arg(job.id, entry->printedAt.toString(
                                                 QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
                }
            }
            break;
        case PrintJournal::JobState::Failed:
        case PrintJournal::JobState::Unresolved:
            if (!entry->needsPerson()) {
                toPrint.push_back(job);
                break;
            }
            // Kept up to date while the service returns it, for a person's "Print again";
            // and the row stays as long as it is returned.
            try {
                journal.recordStillQueued(printerKey, job.id, job.object->toJsonText(),
                                          Clock::current().now());
            } catch (...) {
                enterJournalFault(currentJournalFault());
            }
            reportCause(kPollPrefix + needsPersonText(*entry), true);
            break;
        }
    }
    return toPrint;
}

void PrintQueuePoll::printJobs(const std::vector<Job>& jobs, const QString& printerKey)
{
    PrintJournal& journal = m_journal();
    const QString printer = appSetting().printer;
    for (const Job& job : jobs) {
        bool intentFailed = false;
        // Written before the job goes out: after a crash it says to look for the job at the
        // printer instead of sending it again.
        const BeforeSubmit beforeSubmit = [&](const QString&, const QString& reference,
                                              const QString& title) {
            try {
                journal.recordIntent(printerKey, job.id, reference, title, printer,
                                     Clock::current().now(), job.object->toJsonText());
            } catch (...) {
                intentFailed = true;
                throw;
            }
        };
        Printed printed;
        try {
            printed = m_with.printJob(*job.object, job.position, beforeSubmit);
        } catch (...) {
            const QString failure = currentExceptionText();
            if (intentFailed) {
                enterJournalFault(failure);
                return;
            }
            // Nothing reached the printer: an intent row written for it goes again.
            try {
                journal.forgetIntent(printerKey, job.id);
            } catch (...) {
                enterJournalFault(currentJournalFault());
                return;
            }
            reportCause(kPollPrefix +
                        QStringLiteral("job %1 not printed (%2)").arg(job.id, failure));
            continue;
        }
        try {
            if (printed.cupsJobId > 0)
                journal.recordSubmitted(printerKey, job.id, printed.spooledAs, printed.queue,
                                        printed.cupsJobId);
            else
                journal.recordCompleted(printerKey, job.id, printed.spooledAs);
        } catch (...) {
            // The printer has the job but the journal cannot say so: the program keeps it as
            // printed and prints nothing more until the journal can be written.
            m_unjournalled.push_back({printerKey, job.id, printed});
            enterJournalFault(currentJournalFault());
            return;
        }
    }
}

void PrintQueuePoll::clearPrinted(const QString& printerKey, std::function<void()> then)
{
    if (!m_journal)
        return then();
    PrintJournal& journal = m_journal();
    const QStringList ids = journal.toClear(printerKey);
    if (ids.isEmpty())
        return then();
    // Written down before the request goes: whatever becomes of it, from now on a poll that
    // no longer returns the jobs confirms their clearing.
    try {
        journal.recordClearRequested(printerKey, ids);
    } catch (...) {
        enterJournalFault(currentJournalFault());
        return then();
    }
    clearPrintQueue(ids.join(u',') + u',', [this, alive = m_alive, then](bool) {
        if (!*alive)
            return;
        try {
            m_journal().prune(Clock::current().now());
        } catch (...) {
            enterJournalFault(currentJournalFault());
        }
        then();
    });
}

void PrintQueuePoll::confirmClearing(const QString& printerKey, const QSet<QString>& queued)
{
    try {
        const QStringList confirmed =
            m_journal().confirmCleared(printerKey, queued, Clock::current().now());
        if (!confirmed.isEmpty())
            writeDebugLog(
                kClearPrefix +
                QStringLiteral("confirmed (jobs %1 no longer queued)").arg(confirmed.join(u',')));
    } catch (...) {
        enterJournalFault(currentJournalFault());
    }
}

void PrintQueuePoll::confirmForPreviousPrinter(const QString& printerGUID,
                                               std::function<void(bool)> done)
{
    const QString printerKey = PrintJournal::printerKey(printerGUID);
    m_with.postToService(
        QStringLiteral("/printServer_api_poll.php"),
        {{QStringLiteral("printServerGUID"), encryptIdentifier(appSetting().printServerGUID)},
         {QStringLiteral("printerGUID"), encryptIdentifier(printerGUID)}},
        [this, alive = m_alive, printerKey, done = std::move(done)](const ServiceReply& reply) {
            if (!*alive)
                return;
            // Only the service's own whole answer says what it still holds.
            if (!reply.delivered || !reply.text.startsWith(u'{')) {
                done(false);
                return;
            }
            QSet<QString> queued;
            try {
                const JsonValue parsed = JsonValue::parse(reply.text);
                const JsonValue* array =
                    parsed.isObject() ? parsed.member(QStringLiteral("job")) : nullptr;
                if (array && array->isArray()) {
                    for (const JsonValue& element : array->items())
                        if (element.isObject())
                            queued.insert(element.memberText(QStringLiteral("job_id")));
                } else if (reply.text != QStringLiteral("{}") &&
                           !reply.text.contains(QStringLiteral("\"job\":[]"))) {
                    done(false);
                    return;
                }
            } catch (...) {
                // A reply that cannot be read confirms nothing.
                done(false);
                return;
            }
            confirmClearing(printerKey, queued);
            done(true);
        });
}

void PrintQueuePoll::beginCauses()
{
    m_causesNow.clear();
}

void PrintQueuePoll::endCauses()
{
    m_causesBefore = m_causesNow;
}

void PrintQueuePoll::reportCause(const QString& text, bool toHistory)
{
    if (!m_causesNow.contains(text))
        m_causesNow.append(text);
    if (m_causesBefore.contains(text))
        return;
    writeDebugLog(text);
    // A notice is a sentence for staff, not a fragment of the log.
    QString said = text.startsWith(kPollPrefix) ? text.mid(kPollPrefix.size()) : text;
    if (!said.isEmpty())
        said[0] = said[0].toUpper();
    const auto& tell = toHistory && m_with.notifyFailedJob ? m_with.notifyFailedJob : m_with.notify;
    if (tell)
        tell(said);
}

QString PrintQueuePoll::needsPersonText(const PrintJournal::Entry& entry)
{
    const QString what =
        entry.state == PrintJournal::JobState::Unresolved
            ? QStringLiteral("whether it printed is unknown (%1)").arg(entry.reason)
            : QStringLiteral("it failed at the printer %1 times (%2)")
                  .arg(entry.failures)
                  .arg(entry.reason);
    const QString booking =
        entry.bookingReference.isEmpty()
            ? QStringLiteral("Job %1").arg(entry.jobId)
            : QStringLiteral("Booking %1 (job %2)").arg(entry.bookingReference, entry.jobId);
    return QStringLiteral("%1 needs a person: %2. It stays queued at the service and is not "
                          "printed again by itself. Check whether its ticket came out, then "
                          "choose It printed or Print again on Print History.")
        .arg(booking, what);
}

void PrintQueuePoll::clearPrintQueue(const QString& jobList, std::function<void(bool)> done)
{
    // A backlog goes in requests of kMaxClearJobs: one request for hundreds of jobs can be more
    // than a server takes, and refused whole at every poll it would never be cleared.
    QStringList ids = jobList.split(u',', Qt::SkipEmptyParts);
    if (ids.size() <= kMaxClearJobs) {
        writeDebugLog(kClearPrefix + QStringLiteral("requesting"));
        const FormFields fields{{QStringLiteral("job_id"), encryptIdentifier(ids.join(u','))}};
        clearAttempt(fields, 1, done);
        return;
    }
    const QStringList first = ids.mid(0, kMaxClearJobs);
    const QString rest = ids.mid(kMaxClearJobs).join(u',') + u',';
    clearPrintQueue(first.join(u',') + u',', [this, alive = m_alive, rest, done](bool delivered) {
        if (!*alive)
            return;
        clearPrintQueue(rest, [delivered, done](bool restDelivered) {
            if (done)
                done(delivered && restDelivered);
        });
    });
}

void PrintQueuePoll::clearAttempt(const FormFields& fields, int attempt,
                                  const std::function<void(bool)>& done)
{
    m_with.postToService(
        QStringLiteral("/printServer_api_expunge.php"), fields,
        [this, alive = m_alive, fields, attempt, done](const ServiceReply& reply) {
            if (!*alive)
                return;
            // "{}" asks for the request again; a service that keeps answering so must not hold
            // the program for ever, so the attempts are bounded and spaced.
            if (reply.text == QStringLiteral("{}") && attempt < kMaxClearAttempts) {
                m_with.pause(m_clearRetryPause, [this, alive, fields, attempt, done] {
                    if (*alive)
                        clearAttempt(fields, attempt + 1, done);
                });
                return;
            }
            // Even a whole reply with a success status (a maintenance page, say) only shows the
            // request arrived; whether the jobs went, the next poll shows. A lost, cut-off or
            // failed one is sent again at the next cycle.
            const bool delivered = reply.text != QStringLiteral("{}") && reply.delivered;
            if (delivered)
                writeDebugLog(kClearPrefix + QStringLiteral("complete"));
            else
                writeDebugLog(
                    kClearPrefix +
                    QStringLiteral("not confirmed (the jobs are cleared again at the next poll)"));
            if (done)
                done(delivered);
        });
}
