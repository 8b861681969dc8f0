// Following printed jobs to their end at the printer: the part of the poll cycle that asks
// CUPS (or the PDF file printer's folder) what became of each job sent there.

#include "core/PrintQueuePoll.h"

#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "tickets/JobFollower.h"
#include "tickets/JournalFault.h"
#include "tickets/PrinterList.h"
#include "tickets/TicketsError.h"

#include <QHash>
#include <algorithm>

namespace {

const QString kPollPrefix = QStringLiteral("polling server print queue: ");

void logPoll(const QString& message)
{
    writeDebugLog(kPollPrefix + message);
}

} // namespace

void PrintQueuePoll::followPrintedJobs()
{
    // A cycle follows the jobs itself; a configuration window prints nothing.
    if (m_inCycle || !m_journal || !m_with.printJob)
        return;
    follow();
    updateFollowing();
}

// Stops at once while a journal fault cannot be cleared, so CUPS is never asked about jobs whose
// outcome could not then be written. Intent rows are resolved before Submitted rows are followed.
// Any TicketsError thrown by either step becomes the journal fault shown to the user.
void PrintQueuePoll::follow()
{
    PrintJournal& journal = m_journal();
    if (!recoverJournal(journal))
        return;
    try {
        // One reading of the rows at the printer for both steps: an idle poll asks once.
        std::vector<PrintJournal::Entry> intents;
        std::vector<PrintJournal::Entry> submitted;
        // Each row goes to exactly one list by its state; moving out of the returned vector is
        // sound because the range-for keeps that temporary alive until the loop ends.
        for (PrintJournal::Entry& entry : journal.entriesIn(
                 {PrintJournal::JobState::Intent, PrintJournal::JobState::Submitted})) {
            (entry.state == PrintJournal::JobState::Intent ? intents : submitted)
                .push_back(std::move(entry));
        }
        if (!intents.empty())
            resolveIntents(journal, intents);
        // A crash's job that reached CUPS is followed from now on: read again.
        if (!intents.empty())
            submitted = journal.entriesIn(PrintJournal::JobState::Submitted);
        // Runs even with no Submitted rows, so reportWaiting then gets an empty text and ends a
        // waiting state whose jobs have all moved on.
        followSubmitted(journal, submitted);
    } catch (const TicketsError&) {
        // currentJournalFault rethrows the exception being handled, so it has to be called here
        // inside the catch block; outside one, its bare throw would end the program.
        enterJournalFault(currentJournalFault());
    }
}

// Returns true at once when no fault is recorded. Otherwise it tries a test write, then replays
// the kept outcomes oldest first. Any exception returns false and keeps the fault and the
// remaining outcomes for the next call. The fault is cleared only after every kept outcome is
// written.
bool PrintQueuePoll::recoverJournal(PrintJournal& journal)
{
    if (m_journalFault.isEmpty())
        return true;
    try {
        journal.testWrite();
        while (!m_unjournalled.empty()) {
            const Unjournalled& kept = m_unjournalled.front();
            // A positive CUPS job id means the job was handed to CUPS, so it is recorded as
            // Submitted and followed from then on; with id 0 it is recorded as Completed.
            if (kept.printed.cupsJobId > 0)
                journal.recordSubmitted(kept.printerKey, kept.jobId, kept.printed.spooledAs,
                                        kept.printed.queue, kept.printed.cupsJobId);
            else
                journal.recordCompleted(kept.printerKey, kept.jobId, kept.printed.spooledAs);
            // Erased only after its record succeeded: if the record throws, this outcome stays
            // first in the list and is written again on the next recovery.
            m_unjournalled.erase(m_unjournalled.begin());
        }
    } catch (...) {
        return false;
    }
    m_journalFault.clear();
    logPoll(QStringLiteral("the print journal can be written again; printing goes on"));
    // With the fault cleared, shownProblem now falls back to the printer problem or the waiting
    // problem.
    if (m_with.showPrinterState)
        m_with.showPrinterState(shownProblem());
    return true;
}

JobFollower PrintQueuePoll::follower() const
{
    return JobFollower({m_with.printerJobs, m_with.cancelPrinterJob, m_with.findPdfOutput});
}

void PrintQueuePoll::resolveIntents(PrintJournal& journal,
                                    const std::vector<PrintJournal::Entry>& intents)
{
    // Only a crash (or a journal fault in the middle of a job) leaves an intent row behind: a
    // cycle turns its own into an outcome before it ends, and this never runs inside one.
    const JobFollower::Result result = follower().resolveIntents(journal, intents);
    using Kind = JobFollower::Event::Kind;
    // This loop only writes log lines; the journal itself is handed to
    // JobFollower::resolveIntents.
    for (const JobFollower::Event& event : result.events) {
        const PrintJournal::Entry& entry = event.row;
        // A row for the PDF file printer never goes through CUPS, so its NeverSent line speaks of
        // a missing file instead.
        const bool toFile = entry.printer == pdfFilePrinterName();
        switch (event.kind) {
        case Kind::WrittenToFile:
            logPoll(QStringLiteral("job %1 was written to %2 before the program ended; not "
                                   "printed again")
                        .arg(entry.jobId, event.detail));
            break;
        case Kind::NeverSent:
            logPoll(toFile ? QStringLiteral("job %1 has no PDF file from before the program "
                                            "ended; it prints when the service returns it")
                                 .arg(entry.jobId)
                           : QStringLiteral("job %1 did not reach CUPS before the program ended; "
                                            "it prints when the service returns it")
                                 .arg(entry.jobId));
            break;
        case Kind::Unresolved:
            logUnresolved(entry, event.detail);
            break;
        case Kind::CutOff:
            logPoll(QStringLiteral("job %1 was cut off while it went to CUPS when the program "
                                   "ended; it prints again")
                        .arg(entry.jobId));
            break;
        case Kind::Reached:
            logPoll(QStringLiteral("job %1 reached CUPS as job %2 on %3 before the program ended; "
                                   "not sent again")
                        .arg(entry.jobId)
                        .arg(event.job.id)
                        .arg(event.job.queue));
            break;
        case Kind::Waiting:
        case Kind::Completed:
        case Kind::Failed:
            break; // not an intent's outcome
        }
    }
    // A problem text is reported; with none, an answered query passes an empty text, which clears
    // an earlier problem. When the printer was not asked, the last problem stays.
    if (!result.problem.isEmpty())
        reportFollowProblem(result.problem);
    else if (result.answered)
        reportFollowProblem({});
}

// Keeps a single waiting text for the cycle: the first Waiting event that yields a non-empty
// problem. An event whose problem is empty lets the next one be tried.
void PrintQueuePoll::followSubmitted(PrintJournal& journal,
                                     const std::vector<PrintJournal::Entry>& submitted)
{
    const JobFollower::Result result = follower().followSubmitted(journal, submitted);
    QHash<QString, QString> queueProblems;
    QString waiting;
    using Kind = JobFollower::Event::Kind;
    for (const JobFollower::Event& event : result.events) {
        const PrintJournal::Entry& entry = event.row;
        switch (event.kind) {
        case Kind::Waiting:
            if (waiting.isEmpty()) {
                // The printer problem is cached per queue, so three waiting jobs on one queue ask
                // printerProblem once. A missing callback caches an empty text.
                auto problem = queueProblems.find(entry.queue);
                if (problem == queueProblems.end())
                    problem = queueProblems.insert(
                        entry.queue,
                        m_with.printerProblem ? m_with.printerProblem(entry.queue) : QString());
                waiting = waitingProblem(entry, event.job, *problem);
            }
            break;
        case Kind::Completed:
            logPoll(QStringLiteral("job %1 printed (%2 completed)")
                        .arg(entry.jobId, CupsQueue::spooledAs(event.job.id, entry.queue)));
            break;
        case Kind::Failed:
            reportFailure(entry, event.detail);
            break;
        case Kind::Unresolved:
            logUnresolved(entry, event.detail);
            break;
        case Kind::NeverSent:
        case Kind::Reached:
        case Kind::CutOff:
        case Kind::WrittenToFile:
            break; // an intent's outcome
        }
    }
    if (!result.problem.isEmpty())
        reportFollowProblem(result.problem);
    else if (result.answered)
        reportFollowProblem({});
    // Always called, so an empty text ends a waiting state that no job shows any more.
    reportWaiting(waiting);
}

// The checks run in order: a problem with the queue, then a hold reason from CUPS, then the job's
// age. It returns empty when none applies, and the job then counts as still in progress.
QString PrintQueuePoll::waitingProblem(const PrintJournal::Entry& entry, const CupsQueue::Job& job,
                                       const QString& queueProblem) const
{
    const QString booking = bookingName(entry);
    const QString spooled = CupsQueue::spooledAs(job.id, entry.queue);
    if (!queueProblem.isEmpty())
        return QStringLiteral("%1 waits at the printer: %2").arg(booking, queueProblem);
    // For the reasons "job-hold-until-specified,printer-stopped", the first piece starts with
    // "job-hold" and the held text quotes the whole reasons string. Empty pieces, as from a
    // trailing comma, are dropped.
    const QStringList reasons = job.reasons.split(u',', Qt::SkipEmptyParts);
    for (const QString& reason : reasons) {
        if (reason.startsWith(QStringLiteral("job-hold")) ||
            reason == QStringLiteral("printer-stopped") ||
            reason == QStringLiteral("job-held-by-user"))
            return QStringLiteral("%1 waits at the printer: CUPS holds %2 (%3)")
                .arg(booking, spooled, job.reasons);
    }
    // Counted from the journal's print time. The whole minutes round down, so 1830 seconds reads
    // as 30 minutes, and only once the wait reaches kWaitLimit.
    const qint64 waited = entry.printedAt.secsTo(Clock::current().now());
    if (waited >= kWaitLimit.count())
        return QStringLiteral("%1 has waited at the printer for %2 minutes (%3: %4)")
            .arg(booking)
            .arg(waited / 60)
            .arg(spooled, job.reasons.isEmpty() ? QStringLiteral("no reason given") : job.reasons);
    return {};
}

void PrintQueuePoll::reportWaiting(const QString& problem)
{
    // The booking named changes as jobs move on; the state is what counts: said when it begins
    // and when it ends, not at every booking.
    const bool was = !m_waitProblem.isEmpty();
    // Stored before the checks below, so the shownProblem calls that follow already see the new
    // text.
    m_waitProblem = problem;
    // No change of state: a waiting text that now names another booking only refreshes the shown
    // state, without a log line or notice. No waiting before and none now does nothing.
    if (was == !problem.isEmpty()) {
        if (!problem.isEmpty() && m_with.showPrinterState)
            m_with.showPrinterState(shownProblem());
        return;
    }
    if (problem.isEmpty()) {
        logPoll(QStringLiteral("the jobs at the printer move on again"));
    } else {
        logPoll(QStringLiteral("not printing (%1)").arg(problem));
        if (m_with.notify)
            m_with.notify(problem + QStringLiteral(". Check the printer and its queue."));
    }
    if (m_with.showPrinterState)
        m_with.showPrinterState(shownProblem());
}

// A journal fault comes before a printer problem, and a printer problem before a waiting problem.
// With both a printer problem and a waiting text set, the printer problem is shown.
QString PrintQueuePoll::shownProblem() const
{
    if (!m_journalFault.isEmpty())
        return m_journalFault;
    if (!m_printerProblem.isEmpty())
        return m_printerProblem;
    return m_waitProblem;
}

void PrintQueuePoll::logUnresolved(const PrintJournal::Entry& entry, const QString& reason)
{
    // Said to a person by the poll that returns it next, once; the log has it now.
    logPoll(QStringLiteral("job %1 needs a person: whether it printed is unknown (%2); it is "
                           "neither cleared nor printed again by itself")
                .arg(entry.jobId, reason));
}

// An empty booking reference with job "17" gives "Job 17"; a reference given as "AB12" gives
// "Booking AB12".
QString PrintQueuePoll::bookingName(const PrintJournal::Entry& entry)
{
    return entry.bookingReference.isEmpty()
               ? QStringLiteral("Job %1").arg(entry.jobId)
               : QStringLiteral("Booking %1").arg(entry.bookingReference);
}

void PrintQueuePoll::reportFailure(const PrintJournal::Entry& entry, const QString& reason)
{
    // Counts this failure too. With no earlier failures and kMaxPrintAttempts at 3, failures is 1
    // and the text says "attempt 2 of 3". With two earlier failures, failures is 3, which is not
    // below 3, so the failure is only logged. A job done by hand always takes the logged branch.
    const int failures = entry.failures + 1;
    if (failures < kMaxPrintAttempts && !entry.byHand) {
        const QString text = QStringLiteral("job %1 did not print (%2); it prints again once the "
                                            "printer is ready (attempt %3 of %4)")
                                 .arg(entry.jobId, reason)
                                 .arg(failures + 1)
                                 .arg(kMaxPrintAttempts);
        logPoll(text);
        // Staff know a booking by its reference, not by the service's job number.
        const QString booking =
            entry.bookingReference.isEmpty()
                ? QStringLiteral("Job %1").arg(entry.jobId)
                : QStringLiteral("Booking %1 (job %2)").arg(entry.bookingReference, entry.jobId);
        const QString said = QStringLiteral("%1 did not print (%2); it prints again once the "
                                            "printer is ready (attempt %3 of %4)")
                                 .arg(booking, reason)
                                 .arg(failures + 1)
                                 .arg(kMaxPrintAttempts);
        // notifyFailedJob is used when set, otherwise notify; with neither set, only the log has
        // the failure.
        const auto& tell = m_with.notifyFailedJob ? m_with.notifyFailedJob : m_with.notify;
        if (tell)
            tell(said + PrintJournal::historyHint());
    } else {
        // The cycle reports it from now on, once, as a booking that needs a person.
        logPoll(QStringLiteral("job %1 did not print (%2)").arg(entry.jobId, reason));
    }
}

// m_following is true while anything is left to follow. A journal fault or kept outcomes make it
// true without reading the journal; otherwise it is true when any Submitted or Intent row exists.
void PrintQueuePoll::updateFollowing()
{
    if (!m_journal || !m_with.printJob) {
        m_following = false;
        return;
    }
    // Checked before the journal is read, so a journal known to be faulty is not queried here.
    if (!m_journalFault.isEmpty() || !m_unjournalled.empty()) {
        m_following = true;
        return;
    }
    try {
        PrintJournal& journal = m_journal();
        m_following =
            journal.anyIn({PrintJournal::JobState::Submitted, PrintJournal::JobState::Intent});
    } catch (...) {
        m_following = false; // the next cycle meets the journal's fault and says so
    }
}

QString PrintQueuePoll::currentJournalFault() const
{
    // Only a file SQLite finds damaged is to be moved aside; every other fault passes once it
    // is mended, and its text must not advise what would print unconfirmed bookings twice.
    try {
        // Rethrows the exception in flight so that its type can be matched below.
        throw;
    } catch (const JournalError& e) {
        // The path for the damaged-file message falls back to the default journal path when the
        // open journal cannot name its own.
        if (isDamagedJournalCode(e.sqliteCode())) {
            QString path;
            try {
                path = m_journal().path();
            } catch (...) {
                path = PrintJournal::defaultPath();
            }
            return journalFault(path, e.message(), e.sqliteCode()).message();
        }
        return e.message();
    } catch (...) {
        return currentExceptionText();
    }
}

// The first fault stands: later faults are ignored until recoverJournal clears it. A text that
// already contains "Printing has stopped" is kept as it is; any other text gets the suffix.
// m_following is set so that the poll keeps coming back to retry.
void PrintQueuePoll::enterJournalFault(const QString& text)
{
    if (!m_journalFault.isEmpty())
        return;
    m_journalFault = text.contains(QStringLiteral("Printing has stopped"))
                         ? text
                         : text + QStringLiteral("; nothing more is printed until it can be "
                                                 "written");
    logPoll(QStringLiteral("not printing (%1)").arg(m_journalFault));
    if (m_with.notify)
        m_with.notify(m_journalFault);
    if (m_with.showPrinterState)
        m_with.showPrinterState(m_journalFault);
    m_following = true;
}

// Says a problem only when its text changes. For the sequence "X", "X", empty, "X", the problem is
// said twice, because the empty text clears it.
void PrintQueuePoll::reportFollowProblem(const QString& text)
{
    if (text == m_followProblem)
        return;
    m_followProblem = text;
    if (text.isEmpty())
        return;
    const QString said =
        QStringLiteral("the print system cannot say what became of the jobs sent to it (%1); "
                       "they are not cleared or printed again until it can")
            .arg(text);
    logPoll(said);
    if (m_with.notify)
        m_with.notify(said);
}
