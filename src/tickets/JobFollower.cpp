#include "tickets/JobFollower.h"

#include "app/Clock.h"
#include "tickets/PrinterJobs.h"
#include "tickets/PrinterList.h"

#include <QHash>
#include <optional>

using Kind = JobFollower::Event::Kind;

JobFollower::JobFollower(Collaborators collaborators) : m_with(std::move(collaborators))
{
    if (!m_with.printerJobs)
        m_with.printerJobs = &printerJobs;
    if (!m_with.cancelPrinterJob)
        m_with.cancelPrinterJob = &cancelPrinterJob;
    if (!m_with.findPdfOutput)
        m_with.findPdfOutput = &findPdfOutput;
}

JobFollower::Result JobFollower::resolveIntents(PrintJournal& journal,
                                                const std::vector<PrintJournal::Entry>& rows)
{
    Result result;
    std::optional<CupsQueue::JobList> all;
    const QDateTime now = Clock::current().now();
    for (const PrintJournal::Entry& row : rows) {
        Event event;
        event.row = row;
        if (row.printer == pdfFilePrinterName()) {
            event.detail = m_with.findPdfOutput(row.jobId, row.printedAt);
            if (!event.detail.isEmpty()) {
                event.kind = Kind::WrittenToFile;
                journal.recordCompleted(row, event.detail);
            } else {
                event.kind = Kind::NeverSent;
                journal.recordNeverSent(row, now);
            }
            result.events.push_back(event);
            continue;
        }
        if (!all)
            all = m_with.printerJobs(QString());
        if (!all->error.isEmpty()) {
            result.problem = all->error;
            return result;
        }
        // The newest job of that title made since the intent was written (an earlier one of
        // the same title is an earlier, failed attempt).
        const CupsQueue::Job* found =
            all->newestTitled(row.title, row.printedAt.toSecsSinceEpoch());
        if (!found) {
            // Not listed proves "never sent" only where CUPS keeps ended jobs: elsewhere the
            // job may have printed and gone.
            if (journal.cupsKeepsHistory()) {
                event.kind = Kind::NeverSent;
                journal.recordNeverSent(row, now);
            } else {
                event.kind = Kind::Unresolved;
                event.detail = QStringLiteral("the program ended while the job went to CUPS, and "
                                              "CUPS keeps no record of ended jobs here to tell "
                                              "whether it got it");
                journal.recordUnresolved(row, event.detail, now);
            }
            result.events.push_back(event);
            continue;
        }
        event.job = *found;
        const QString spooled = CupsQueue::spooledAs(found->id, found->queue);
        journal.recordSubmitted(row, spooled, found->queue, found->id);
        if (!found->ended() && found->documents == 0) {
            // Cut off while it was being sent: it holds no document and would wait for one
            // until CUPS gives up. It goes; the loop prints its job again, a person decides on
            // a reprint.
            m_with.cancelPrinterJob(found->id, nullptr);
            event.kind = Kind::CutOff;
            event.detail = QStringLiteral("%1 was cut off when the program ended").arg(spooled);
            journal.recordFailed(row, event.detail, now);
        } else {
            event.kind = Kind::Reached;
        }
        result.events.push_back(event);
    }
    result.answered = all.has_value();
    return result;
}

JobFollower::Result JobFollower::followSubmitted(PrintJournal& journal,
                                                 const std::vector<PrintJournal::Entry>& rows)
{
    Result result;
    QHash<QString, CupsQueue::JobList> byQueue;
    const QDateTime now = Clock::current().now();
    for (const PrintJournal::Entry& row : rows) {
        auto list = byQueue.find(row.queue);
        if (list == byQueue.end())
            list = byQueue.insert(row.queue, m_with.printerJobs(row.queue));
        if (!list->error.isEmpty()) {
            if (result.problem.isEmpty())
                result.problem = list->error;
            continue; // asked again at the next look
        }
        Event event;
        event.row = row;
        const QString spooled = CupsQueue::spooledAs(row.cupsJob, row.queue);
        if (list->queueMissing) {
            event.kind = Kind::Unresolved;
            event.detail = QStringLiteral("the print queue %1 was removed while %2 waited there")
                               .arg(row.queue, spooled);
            journal.recordUnresolved(row, event.detail, now);
            result.events.push_back(event);
            continue;
        }
        const CupsQueue::Job* job = list->find(row.cupsJob);
        if (!job) {
            // CUPS forgot the job before the program saw it end: cancelled with its history
            // (cancel -x), or a CUPS that keeps no ended jobs. It may or may not have printed.
            journal.setCupsKeepsHistory(false);
            event.kind = Kind::Unresolved;
            event.detail =
                QStringLiteral("CUPS no longer lists %1 and the program did not see it end")
                    .arg(spooled);
            journal.recordUnresolved(row, event.detail, now);
            result.events.push_back(event);
            continue;
        }
        event.job = *job;
        using Stage = CupsQueue::Job::Stage;
        switch (job->stage) {
        case Stage::Waiting:
        case Stage::Printing:
            event.kind = Kind::Waiting;
            break;
        case Stage::Completed:
            // Listed as completed: this CUPS keeps ended jobs, so after a crash a job it does
            // not list was never sent.
            event.kind = Kind::Completed;
            journal.recordCompleted(row, {});
            journal.setCupsKeepsHistory(true);
            break;
        case Stage::Stopped:
            if (row.kind == PrintJournal::Entry::Kind::Reprint) {
                event.kind = Kind::Waiting;
                break;
            }
            // A stopped job might go on later, after its booking was printed again: it is
            // cancelled first, so that it cannot.
            if (!m_with.cancelPrinterJob(job->id, nullptr)) {
                event.kind = Kind::Waiting; // it moved on meanwhile; the next look tells
                break;
            }
            event.kind = Kind::Failed;
            event.detail = job->failureReason(row.queue);
            journal.recordFailed(row, event.detail, now);
            break;
        case Stage::Cancelled:
        case Stage::Aborted:
            event.kind = Kind::Failed;
            event.detail = job->failureReason(row.queue);
            journal.recordFailed(row, event.detail, now);
            break;
        }
        result.events.push_back(event);
    }
    result.answered = !byQueue.isEmpty() && std::all_of(byQueue.cbegin(), byQueue.cend(),
                                                        [](const CupsQueue::JobList& list) {
                                                            return list.error.isEmpty();
                                                        });
    return result;
}
