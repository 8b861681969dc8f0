// Following printed jobs to their end at the printer: the part of the poll cycle that asks
// CUPS (or the PDF file printer's folder) what became of each job sent there.

#include "core/PrintQueuePoll.h"

#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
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
    } catch (const TicketsError& e) {
        enterJournalFault(e.message());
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
        m_with.showPrinterState(m_printerProblem);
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
            journal.forgetIntent(entry.printerKey, entry.jobId);
            logPoll(QStringLiteral("job %1 did not reach CUPS before the program ended; it prints "
                                   "when the service returns it")
                        .arg(entry.jobId));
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
    for (const PrintJournal::Entry& entry : submitted) {
        auto list = byQueue.find(entry.queue);
        if (list == byQueue.end())
            list = byQueue.insert(entry.queue, m_with.printerJobs(entry.queue));
        if (!list->error.isEmpty()) {
            reportFollowProblem(list->error);
            continue;
        }
        const auto job =
            std::find_if(list->jobs.begin(), list->jobs.end(),
                         [&](const CupsQueue::Job& j) { return j.id == entry.cupsJob; });
        if (job == list->jobs.end()) {
            // CUPS forgets only jobs that ended, and a job that failed is kept far longer
            // than it takes to look: it went.
            journal.recordCompleted(entry.printerKey, entry.jobId);
            logPoll(QStringLiteral("job %1 printed (CUPS no longer lists %2)")
                        .arg(entry.jobId, CupsQueue::spooledAs(entry.cupsJob, entry.queue)));
            continue;
        }
        settle(journal, entry, *job);
    }
    if (!byQueue.isEmpty() &&
        std::all_of(byQueue.cbegin(), byQueue.cend(),
                    [](const CupsQueue::JobList& list) { return list.error.isEmpty(); }))
        reportFollowProblem({});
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
        journal.recordCompleted(entry.printerKey, entry.jobId);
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
    if (failures < kMaxPrintAttempts) {
        const QString text = QStringLiteral("job %1 did not print (%2); it prints again once the "
                                            "printer is ready (attempt %3 of %4)")
                                 .arg(entry.jobId, reason)
                                 .arg(failures + 1)
                                 .arg(kMaxPrintAttempts);
        logPoll(text);
        const auto& tell = m_with.notifyFailedJob ? m_with.notifyFailedJob : m_with.notify;
        if (tell)
            tell(text + PrintJournal::historyHint());
    } else {
        // The cycle reports it from now on, once, as a job left queued.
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

void PrintQueuePoll::enterJournalFault(const QString& text)
{
    if (!m_journalFault.isEmpty())
        return;
    m_journalFault = text + QStringLiteral("; nothing more is printed until it can be written");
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
