// Following printed jobs to their end at the printer: the part of the poll cycle that asks
// CUPS (or the PDF file printer's folder) what became of each job sent there.

#include "core/PrintQueuePoll.h"

#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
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

void PrintQueuePoll::follow()
{
    PrintJournal& journal = m_journal();
    if (!recoverJournal(journal))
        return;
    try {
        resolveIntents(journal);
        followSubmitted(journal);
    } catch (const TicketsError&) {
        enterJournalFault(currentJournalFault());
    }
}

bool PrintQueuePoll::recoverJournal(PrintJournal& journal)
{
    if (m_journalFault.isEmpty())
        return true;
    try {
        journal.testWrite();
        while (!m_unjournalled.empty()) {
            const Unjournalled& kept = m_unjournalled.front();
            if (kept.printed.cupsJobId > 0)
                journal.recordSubmitted(kept.printerKey, kept.jobId, kept.printed.spooledAs,
                                        kept.printed.queue, kept.printed.cupsJobId);
            else
                journal.recordCompleted(kept.printerKey, kept.jobId, kept.printed.spooledAs);
            m_unjournalled.erase(m_unjournalled.begin());
        }
    } catch (...) {
        return false;
    }
    m_journalFault.clear();
    logPoll(QStringLiteral("the print journal can be written again; printing goes on"));
    if (m_with.showPrinterState)
        m_with.showPrinterState(shownProblem());
    return true;
}

void PrintQueuePoll::resolveIntents(PrintJournal& journal)
{
    // Only a crash (or a journal fault in the middle of a job) leaves an intent row behind: a
    // cycle turns its own into an outcome before it ends, and this never runs inside one.
    const std::vector<PrintJournal::Entry> intents =
        journal.entriesIn(PrintJournal::JobState::Intent);
    std::optional<CupsQueue::JobList> all;
    for (const PrintJournal::Entry& entry : intents) {
        if (entry.printer == pdfFilePrinterName()) {
            const QString file = m_with.findPdfOutput(entry.jobId, entry.printedAt);
            if (!file.isEmpty()) {
                journal.recordCompleted(entry.printerKey, entry.jobId, file);
                logPoll(QStringLiteral("job %1 was written to %2 before the program ended; not "
                                       "printed again")
                            .arg(entry.jobId, file));
            } else {
                journal.forgetIntent(entry.printerKey, entry.jobId);
                logPoll(QStringLiteral("job %1 has no PDF file from before the program ended; "
                                       "it prints when the service returns it")
                            .arg(entry.jobId));
            }
            continue;
        }
        if (!all)
            all = m_with.printerJobs(QString());
        if (!all->error.isEmpty()) {
            reportFollowProblem(all->error);
            return;
        }
        // The newest job of that title made since the intent was written (an earlier one of
        // the same title is an earlier, failed attempt).
        const CupsQueue::Job* found =
            all->newestTitled(entry.title, entry.printedAt.toSecsSinceEpoch());
        if (!found) {
            // Not listed proves "never sent" only where CUPS keeps ended jobs: elsewhere the
            // job may have printed and gone.
            if (journal.cupsKeepsHistory()) {
                journal.forgetIntent(entry.printerKey, entry.jobId);
                logPoll(QStringLiteral("job %1 did not reach CUPS before the program ended; it "
                                       "prints when the service returns it")
                            .arg(entry.jobId));
            } else {
                markUnresolved(journal, entry,
                               QStringLiteral("the program ended while the job went to CUPS, "
                                              "and CUPS keeps no record of ended jobs here to "
                                              "tell whether it got it"));
            }
            continue;
        }
        journal.recordSubmitted(entry.printerKey, entry.jobId,
                                CupsQueue::spooledAs(found->id, found->queue), found->queue,
                                found->id);
        if (!found->ended() && found->documents == 0) {
            // Cut off while it was being sent: it holds no document and would wait for one
            // until CUPS gives up. It goes, and the job prints again.
            m_with.cancelPrinterJob(found->id, nullptr);
            journal.recordFailed(entry.printerKey, entry.jobId,
                                 QStringLiteral("%1 was cut off when the program ended")
                                     .arg(CupsQueue::spooledAs(found->id, found->queue)),
                                 Clock::current().now());
            logPoll(QStringLiteral("job %1 was cut off while it went to CUPS when the program "
                                   "ended; it prints again")
                        .arg(entry.jobId));
            continue;
        }
        logPoll(QStringLiteral("job %1 reached CUPS as job %2 on %3 before the program ended; "
                               "not sent again")
                    .arg(entry.jobId)
                    .arg(found->id)
                    .arg(found->queue));
    }
    if (all)
        reportFollowProblem({});
}

void PrintQueuePoll::followSubmitted(PrintJournal& journal)
{
    const std::vector<PrintJournal::Entry> submitted =
        journal.entriesIn(PrintJournal::JobState::Submitted);
    QHash<QString, CupsQueue::JobList> byQueue;
    QHash<QString, QString> queueProblems;
    QString waiting;
    for (const PrintJournal::Entry& entry : submitted) {
        auto list = byQueue.find(entry.queue);
        if (list == byQueue.end())
            list = byQueue.insert(entry.queue, m_with.printerJobs(entry.queue));
        if (!list->error.isEmpty()) {
            reportFollowProblem(list->error);
            continue;
        }
        const QString spooled = CupsQueue::spooledAs(entry.cupsJob, entry.queue);
        if (list->queueMissing) {
            markUnresolved(journal, entry,
                           QStringLiteral("the print queue %1 was removed while %2 waited there")
                               .arg(entry.queue, spooled));
            continue;
        }
        const CupsQueue::Job* job = list->find(entry.cupsJob);
        if (!job) {
            // CUPS forgot the job before the program saw it end: cancelled with its history
            // (cancel -x), or a CUPS that keeps no ended jobs. It may or may not have printed.
            journal.setCupsKeepsHistory(false);
            markUnresolved(journal, entry,
                           QStringLiteral("CUPS no longer lists %1 and the program did not see "
                                          "it end")
                               .arg(spooled));
            continue;
        }
        if (!job->ended() && waiting.isEmpty()) {
            auto problem = queueProblems.find(entry.queue);
            if (problem == queueProblems.end())
                problem = queueProblems.insert(entry.queue, m_with.printerProblem
                                                                ? m_with.printerProblem(entry.queue)
                                                                : QString());
            waiting = waitingProblem(entry, *job, *problem);
        }
        settle(journal, entry, *job);
    }
    if (!byQueue.isEmpty() &&
        std::all_of(byQueue.cbegin(), byQueue.cend(),
                    [](const CupsQueue::JobList& list) { return list.error.isEmpty(); }))
        reportFollowProblem({});
    reportWaiting(waiting);
}

QString PrintQueuePoll::waitingProblem(const PrintJournal::Entry& entry, const CupsQueue::Job& job,
                                       const QString& queueProblem) const
{
    const QString booking = bookingName(entry);
    const QString spooled = CupsQueue::spooledAs(job.id, entry.queue);
    if (!queueProblem.isEmpty())
        return QStringLiteral("%1 waits at the printer: %2").arg(booking, queueProblem);
    const QStringList reasons = job.reasons.split(u',', Qt::SkipEmptyParts);
    for (const QString& reason : reasons) {
        if (reason.startsWith(QStringLiteral("job-hold")) ||
            reason == QStringLiteral("printer-stopped") ||
            reason == QStringLiteral("job-held-by-user"))
            return QStringLiteral("%1 waits at the printer: CUPS holds %2 (%3)")
                .arg(booking, spooled, job.reasons);
    }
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
    m_waitProblem = problem;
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

QString PrintQueuePoll::shownProblem() const
{
    if (!m_journalFault.isEmpty())
        return m_journalFault;
    if (!m_printerProblem.isEmpty())
        return m_printerProblem;
    return m_waitProblem;
}

void PrintQueuePoll::markUnresolved(PrintJournal& journal, const PrintJournal::Entry& entry,
                                    const QString& reason)
{
    journal.recordUnresolved(entry.printerKey, entry.jobId, reason, Clock::current().now());
    // Said to a person by the poll that returns it next, once; the log has it now.
    logPoll(QStringLiteral("job %1 needs a person: whether it printed is unknown (%2); it is "
                           "neither cleared nor printed again by itself")
                .arg(entry.jobId, reason));
}

QString PrintQueuePoll::bookingName(const PrintJournal::Entry& entry)
{
    return entry.bookingReference.isEmpty()
               ? QStringLiteral("Job %1").arg(entry.jobId)
               : QStringLiteral("Booking %1").arg(entry.bookingReference);
}

void PrintQueuePoll::settle(PrintJournal& journal, const PrintJournal::Entry& entry,
                            const CupsQueue::Job& job)
{
    using Stage = CupsQueue::Job::Stage;
    switch (job.stage) {
    case Stage::Waiting:
    case Stage::Printing:
        return; // no outcome yet; the other jobs go on meanwhile
    case Stage::Completed:
        // Listed as completed: this CUPS keeps ended jobs, so after a crash a job it does not
        // list was never sent.
        journal.recordCompleted(entry.printerKey, entry.jobId);
        journal.setCupsKeepsHistory(true);
        logPoll(QStringLiteral("job %1 printed (%2 completed)")
                    .arg(entry.jobId, CupsQueue::spooledAs(job.id, entry.queue)));
        return;
    case Stage::Stopped: {
        // A stopped job might go on later, after its booking was printed again: it is
        // cancelled first, so that it cannot.
        const QString reason = job.failureReason(entry.queue);
        if (!m_with.cancelPrinterJob(job.id, nullptr))
            return; // it moved on meanwhile; the next look tells how it ended
        recordFailure(journal, entry, reason);
        return;
    }
    case Stage::Cancelled:
    case Stage::Aborted:
        recordFailure(journal, entry, job.failureReason(entry.queue));
        return;
    }
}

void PrintQueuePoll::recordFailure(PrintJournal& journal, const PrintJournal::Entry& entry,
                                   const QString& reason)
{
    journal.recordFailed(entry.printerKey, entry.jobId, reason, Clock::current().now());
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
        const auto& tell = m_with.notifyFailedJob ? m_with.notifyFailedJob : m_with.notify;
        if (tell)
            tell(said + PrintJournal::historyHint());
    } else {
        // The cycle reports it from now on, once, as a booking that needs a person.
        logPoll(QStringLiteral("job %1 did not print (%2)").arg(entry.jobId, reason));
    }
}

void PrintQueuePoll::updateFollowing()
{
    if (!m_journal || !m_with.printJob) {
        m_following = false;
        return;
    }
    if (!m_journalFault.isEmpty() || !m_unjournalled.empty()) {
        m_following = true;
        return;
    }
    try {
        PrintJournal& journal = m_journal();
        m_following = !journal.entriesIn(PrintJournal::JobState::Submitted).empty() ||
                      !journal.entriesIn(PrintJournal::JobState::Intent).empty();
    } catch (...) {
        m_following = false; // the next cycle meets the journal's fault and says so
    }
}

QString PrintQueuePoll::currentJournalFault() const
{
    // Only a file SQLite finds damaged is to be moved aside; every other fault passes once it
    // is mended, and its text must not advise what would print unconfirmed bookings twice.
    try {
        throw;
    } catch (const JournalError& e) {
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
