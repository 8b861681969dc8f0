/*
 * Runs one poll cycle of the service print queue: it decides whether to poll, fetches the job
 * list, prints each usable job, records it in the print journal and clears printed jobs from the
 * service. pollPrintQueue holds the PrintBusy tables and stops the poll timer for the whole cycle,
 * and TimerRestart starts the timer again on every exit. Jobs pass from readJobs, which screens
 * out unusable entries, through printerReady to printJobs. clearPrinted then sends every journal
 * entry that printed but was not confirmed to clearPrintQueue, which retries while the service
 * answers "{}". Reasons a job did not print are gathered per cycle between beginCauses and
 * endCauses, so each is reported only when new.
 */
#include "service/PrintQueuePoll.h"

#include "app/AppError.h"
#include "app/Cipher.h"
#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/JsonValue.h"
#include "app/LinkState.h"
#include "app/TSetting.h"
#include "service/LinkStatus.h"
#include "service/ServiceClient.h"
#include "tickets/ColumnText.h"
#include "tickets/PrintBusy.h"
#include "tickets/PrintJournal.h"
#include "tickets/ReplyLoader.h"
#include "tickets/TicketsError.h"

#include <QEventLoop>
#include <QHash>
#include <QTimer>
#include <optional>

namespace {

const QString kPollPrefix = QStringLiteral("polling server print queue: ");
const QString kClearPrefix = QStringLiteral("clear from server print queue: ");

// Starts the poll timer again however the cycle ends.
class TimerRestart final
{
public:
    // The timer stops in the constructor and starts in the destructor, so a cycle that returns
    // early or throws still leaves the timer running with a fresh interval.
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
    // The negated comparisons make both ends inclusive: 08:00 to 20:00 holds both 08:00 and 20:00.
    // A window of 22:00 to 06:00 holds nothing, because no time is both at least 22:00 and at most
    // 06:00.
    return !(time < from) && !(time > to);
}

std::function<ServiceReply(const QString& path, const FormFields& fields)>
pollRequest(ServiceClient& client, LinkStatus& link)
{
    // client and link are captured by reference, so both must outlive the returned function.
    return [&client, &link](const QString& path, const FormFields& fields) {
        ServiceReply reply;
        try {
            // In system mode a failure runs the error handler and gives empty text; in application
            // mode it throws ServiceError.
            reply.text = client.postToService(path, fields, link.requestErrorHandler(),
                                              AgentRule::Program, &reply.delivered);
        } catch (const ServiceError&) {
            link.requestFailed();
            // The reply is empty with delivered false. pollPrintQueue treats it as nothing to do,
            // and clearPrintQueue as unconfirmed.
            return ServiceReply();
        }
        return reply;
    };
}

// object points into the parsed reply, so a Job is valid only while that JsonValue lives. position
// is the zero-based index in the job array.
struct PrintQueuePoll::Job
{
    const JsonValue* object;
    qsizetype position;
    QString id;
};

PrintQueuePoll::PrintQueuePoll(PollTimer& timer, PrintBusy& busy, JournalAccess journal,
                               Collaborators collaborators)
    : m_timer(timer), m_busy(busy), m_journal(std::move(journal)), m_with(std::move(collaborators))
{
    // Without a pause collaborator, the default runs a local event loop, so the user interface
    // keeps working between clearing attempts.
    if (!m_with.pause)
        m_with.pause = &PrintQueuePoll::processEventsFor;
}

void PrintQueuePoll::pollPrintQueue()
{
    TSetting& setting = appSetting();

    // pollAlways skips the daily window entirely.
    if (!setting.pollAlways &&
        !insidePollWindow(Clock::current().now().time(), setting.pollFrom, setting.pollTo)) {
        logPoll(QStringLiteral("not polling (sleep mode)"));
        return;
    }

    const LinkState& link = appLinkState();
    // While the service is unreachable the cycle does not poll but runs the link check. The
    // template list is refreshed only if the flag is true once updateDisplay returns.
    if (!link.internetConnection) {
        if (m_with.updateDisplay)
            m_with.updateDisplay();
        if (link.internetConnection && m_with.refreshTemplateList)
            m_with.refreshTemplateList();
        return;
    }

    if (!link.printerLinked) {
        logPoll(QStringLiteral("not polling (printer not linked to server)"));
        return;
    }

    // A test print has the job tables; this tick polls nothing and the next one tries again.
    if (m_busy.isBusy()) {
        logPoll(QStringLiteral("not polling (test ticket printing)"));
        return;
    }
    // These are taken only after the busy check. Both are released in reverse order on every exit
    // below, exceptions included.
    const PrintBusy::Hold tables(m_busy);
    const TimerRestart restart(m_timer);

    logPoll(QStringLiteral("polling (print server id: %1, printer id: %2)")
                .arg(setting.printServerGUID, setting.printerGUID));

    const ServiceReply reply = m_with.postToService(
        QStringLiteral("/printServer_api_poll.php"),
        {{QStringLiteral("printServerGUID"), encryptIdentifier(setting.printServerGUID)},
         {QStringLiteral("printerGUID"), encryptIdentifier(setting.printerGUID)}});

    // Empty text means the request function has already handled the failure. Nothing is cleared,
    // because the service was not reached.
    if (reply.text.isEmpty())
        return;
    const QString printerKey = PrintJournal::printerKey(setting.printerGUID);
    // Each of these shapes means an empty queue. A reply containing "\"job\":[]" counts as empty
    // without being parsed.
    if (!reply.text.startsWith(u'{') || reply.text == QStringLiteral("{}") ||
        reply.text.contains(QStringLiteral("\"job\":[]"))) {
        logPoll(QStringLiteral("no print jobs"));
        // The service answers again: what printed and was not confirmed cleared is cleared now.
        clearPrinted(printerKey);
        return;
    }

    // A reply the program cannot read is left in the queue: nothing is printed or cleared.
    JsonValue parsed;
    std::vector<Job> jobs;
    try {
        parsed = JsonValue::parse(reply.text);
        const JsonValue* array = parsed.isObject() ? parsed.member(QStringLiteral("job")) : nullptr;
        if (!array || !array->isArray())
            throw ReplyError(QStringLiteral("The print queue reply has no job array."));
    } catch (const JsonError& e) {
        logPoll(QStringLiteral("reply not understood (%1)").arg(QString::fromUtf8(e.what())));
        return;
    } catch (const ReplyError& e) {
        logPoll(QStringLiteral("reply not understood (%1)").arg(e.message()));
        return;
    }
    // The try block has already checked that "job" is an array, so member does not return null
    // here.
    const std::vector<JsonValue>& elements = parsed.member(QStringLiteral("job"))->items();

    // Without printJob (configuration mode) the cycle returns before the journal is touched and
    // before clearPrinted. Nothing is printed or cleared.
    if (!m_with.printJob) {
        if (!elements.empty())
            logPoll(QStringLiteral("not printing in configuration mode"));
        return;
    }
    if (!m_journal)
        throw AppError(QStringLiteral("The print journal is not open; nothing is printed."));
    m_journal(); // a journal that cannot be opened stops the cycle before anything prints

    // Causes reported from here to endCauses become the list the next cycle compares against.
    beginCauses();
    jobs = readJobs(parsed);
    if (setting.printer.isEmpty() || setting.templateFile.isEmpty()) {
        // The jobs stay queued until someone chooses; clearing them would lose the tickets.
        if (!elements.empty())
            reportCause(kPollPrefix +
                        QStringLiteral("no ticket printer and/or ticket template selected"));
    } else if (!jobs.empty() && printerReady(setting.printer)) {
        logPoll(QStringLiteral("print jobs available"));
        printJobs(jobs, printerKey);
    }
    endCauses();
    // This runs even when nothing printed this cycle, so jobs printed in earlier cycles and still
    // unconfirmed are sent again.
    clearPrinted(printerKey);
}

std::vector<PrintQueuePoll::Job> PrintQueuePoll::readJobs(const JsonValue& reply)
{
    const std::vector<JsonValue>& elements = reply.member(QStringLiteral("job"))->items();
    // job_id values are counted across all object elements first, so duplicates are known before
    // any job is accepted. Every element sharing an id is skipped, not only the later ones: ids 7,
    // 7, 8 keep only 8.
    QHash<QString, int> uses;
    for (const JsonValue& element : elements) {
        if (element.isObject())
            ++uses[element.memberText(QStringLiteral("job_id"))];
    }
    std::vector<Job> jobs;
    for (qsizetype i = 0; i < static_cast<qsizetype>(elements.size()); ++i) {
        const JsonValue& element = elements[static_cast<size_t>(i)];
        // The first test that fails decides the message. Positions in the messages are one-based,
        // so a third element that is not an object reads "job number 3".
        const QString id =
            element.isObject() ? element.memberText(QStringLiteral("job_id")) : QString();
        std::optional<qint32> number;
        QString skipped;
        if (!element.isObject())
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

bool PrintQueuePoll::printerReady(const QString& printer)
{
    const QString problem = m_with.printerProblem ? m_with.printerProblem(printer) : QString();
    // This acts only on the first check or on a change of problem, so an unchanged problem is
    // logged and notified once. "Ready again" is logged only when a known problem goes away, never
    // on the first check.
    if (!m_printerProblemKnown || problem != m_printerProblem) {
        const bool hadProblem = m_printerProblemKnown && !m_printerProblem.isEmpty();
        m_printerProblemKnown = true;
        m_printerProblem = problem;
        if (m_with.showPrinterState)
            m_with.showPrinterState(problem);
        if (!problem.isEmpty()) {
            logPoll(QStringLiteral("not printing (%1; the jobs stay queued)").arg(problem));
            if (m_with.notify)
                m_with.notify(problem + QStringLiteral(". The tickets stay queued and print "
                                                       "once it is ready."));
        } else if (hadProblem) {
            logPoll(QStringLiteral("the ticket printer %1 is ready again").arg(printer));
        }
    }
    return problem.isEmpty();
}

void PrintQueuePoll::printJobs(const std::vector<Job>& jobs, const QString& printerKey)
{
    QStringList printedNow;
    for (const Job& job : jobs) {
        if (m_journal().state(printerKey, job.id) == PrintJournal::JobState::Printed) {
            // Printed before its clearing was confirmed (a lost reply, a crash): clear it only.
            logPoll(QStringLiteral("job %1 printed before; clearing it again").arg(job.id));
            continue;
        }
        Printed printed;
        try {
            // Any exception from printJob leaves the job unrecorded, so it stays queued and is
            // tried again next cycle. Its reason is reported once while it lasts.
            printed = m_with.printJob(*job.object, job.position);
        } catch (...) {
            reportCause(
                kPollPrefix +
                QStringLiteral("job %1 not printed (%2)").arg(job.id, currentExceptionText()));
            continue;
        }
        try {
            m_journal().recordPrinted(printerKey, job.id, printed.bookingReference,
                                      printed.spooledAs, Clock::current().now());
        } catch (...) {
            // The printer has the job but the journal cannot say so: clear what printed now,
            // while the program still knows, and stop printing until the journal works.
            const QString failure = currentExceptionText();
            printedNow.append(job.id);
            // printedNow holds the jobs printed in this call plus the current one, for example
            // "12,15,". The throw then ends the cycle without clearPrinted, and the destructors
            // restart the timer and release the tables.
            clearPrintQueue(printedNow.join(u',') + u',');
            throw AppError(failure + QStringLiteral("; printing stops until it can be written"));
        }
        printedNow.append(job.id);
    }
}

void PrintQueuePoll::clearPrinted(const QString& printerKey)
{
    if (!m_journal)
        return;
    PrintJournal& journal = m_journal();
    // Ids such as "12" and "15" are joined as "12,15,", and clearPrintQueue strips the trailing
    // comma.
    const QStringList ids = journal.unconfirmed(printerKey);
    // When the clearing is not confirmed, the journal still holds the jobs as unconfirmed, so the
    // next cycle sends them again.
    if (ids.isEmpty() || !clearPrintQueue(ids.join(u',') + u','))
        return;
    journal.recordCleared(printerKey, ids, Clock::current().now());
    // Old rows go when new ones are cleared; an idle poll writes nothing.
    journal.prune(Clock::current().now());
}

void PrintQueuePoll::beginCauses()
{
    m_causesNow.clear();
}

void PrintQueuePoll::endCauses()
{
    // The previous list is replaced, so a cause missing from one cycle is reported again if it
    // comes back later.
    m_causesBefore = m_causesNow;
}

void PrintQueuePoll::reportCause(const QString& text)
{
    // The current list keeps each cause once, even when it is reported several times in one cycle.
    if (!m_causesNow.contains(text))
        m_causesNow.append(text);
    if (m_causesBefore.contains(text))
        return;
    writeDebugLog(text);
    if (m_with.notify)
        m_with.notify(text.startsWith(kPollPrefix) ? text.mid(kPollPrefix.size()) : text);
}

bool PrintQueuePoll::clearPrintQueue(const QString& jobList)
{
    writeDebugLog(kClearPrefix + QStringLiteral("requesting"));
    const FormFields fields{
        {QStringLiteral("job_id"), encryptIdentifier(jobList.chopped(jobList.isEmpty() ? 0 : 1))}};
    // "{}" asks for the request again; a service that keeps answering so must not hold the
    // program for ever, so the attempts are bounded and spaced.
    bool confirmed = false;
    // With 10 attempts and a 1000 ms pause, a service that always answers "{}" holds the cycle
    // about 9 s, and the step ends unconfirmed.
    for (int attempt = 1; attempt <= kMaxClearAttempts; ++attempt) {
        const ServiceReply reply =
            m_with.postToService(QStringLiteral("/printServer_api_expunge.php"), fields);
        if (reply.text != QStringLiteral("{}")) {
            // Only a whole reply with a success status says the service took the request; a
            // lost, cut-off or failed one is sent again at the next cycle.
            confirmed = reply.delivered;
            break;
        }
        // There is no pause after the last attempt.
        if (attempt < kMaxClearAttempts)
            m_with.pause(kClearRetryPause);
    }
    if (confirmed)
        writeDebugLog(kClearPrefix + QStringLiteral("complete"));
    else
        writeDebugLog(
            kClearPrefix +
            QStringLiteral("not confirmed (the jobs are cleared again at the next poll)"));
    return confirmed;
}
void PrintQueuePoll::processEventsFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    // The single shot is tied to the loop, which quits it after the duration. Meanwhile exec
    // handles other events, so the user interface keeps working.
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}
