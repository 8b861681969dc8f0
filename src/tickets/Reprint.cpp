/*
 * Prints a booking again by hand from the job object the journal kept, and follows those reprints
 * at the printer. reprint checks the key, the busy state and the journal entry, parses the kept
 * job and fetches its template, then hands the job to printKept (new reprint rows) or printForLoop
 * (the loop's own row, for failed or unresolved bookings). m_printing is set from the start of a
 * reprint until its print returns; follow and the other requests check it and step aside. The
 * follow timer runs only while submitted reprints remain, and the prune timer runs hourly after
 * its first call.
 */
#include "tickets/Reprint.h"

#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/JsonValue.h"
#include "app/ProgramSettings.h"
#include "tickets/JobFollower.h"
#include "tickets/PrinterJobs.h"
#include "tickets/PrinterList.h"
#include "tickets/ReplyLoader.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

namespace {

// Put before most of this file's log lines.
const QString kPrefix = QStringLiteral("reprint: ");
// Booking references and job ids are short; anything longer is not one.
constexpr qsizetype kMaxKeyLength = 64;

// The answer while the job tables are in use.
Reprint::Outcome printing()
{
    // Returned from three places: before a reprint's journal lookup, when its print callback finds
    // the tables taken, and in markPrinted.
    return {Reprint::Result::Busy,
            QStringLiteral("the print server is printing; try again in a moment")};
}

// The booking as a person names it: its reference, or its job id when it has none.
QString bookingName(const QString& reference, const QString& jobId)
{
    // Reference "AB12" gives "booking AB12"; an empty reference with job id "15" gives "job 15".
    return reference.isEmpty() ? QStringLiteral("job %1").arg(jobId)
                               : QStringLiteral("booking %1").arg(reference);
}

} // namespace

// Both timers are children of this object, so Qt deletes them with it. Neither is started here:
// the follow timer starts through followSoon, and the prune timer on pruneJobData's first run.
Reprint::Reprint(JournalAccess journal, Collaborators collaborators, QObject* parent)
    : QObject(parent), m_journal(std::move(journal)), m_with(std::move(collaborators)),
      m_followTimer(new QTimer(this)), m_pruneTimer(new QTimer(this))
{
    m_followTimer->setObjectName(QStringLiteral("tmrFollowReprints"));
    m_followTimer->setInterval(kFollowInterval);
    connect(m_followTimer, &QTimer::timeout, this, &Reprint::follow);
    m_pruneTimer->setObjectName(QStringLiteral("tmrPruneJobData"));
    m_pruneTimer->setInterval(kPruneInterval);
    connect(m_pruneTimer, &QTimer::timeout, this, &Reprint::pruneJobData);
    // Reprints a previous run left waiting at the printer are followed from the start, and
    // data kept too long goes at once.
    QTimer::singleShot(0, this, [this] {
        // The zero-delay single shot runs these once the event loop turns, after the constructor
        // has returned.
        follow();
        pruneJobData();
    });
}

Reprint::~Reprint() = default;

// Kept data means no reason. Otherwise the text names the booking and the keep period, e.g. "The
// ticket data of booking AB12 is no longer kept (it is kept 30 days …)" when keepJobDataDays is
// 30.
QString Reprint::unavailableReason(const PrintJournal::Entry& entry)
{
    if (entry.hasJobData)
        return {};
    return QStringLiteral("The ticket data of %1 is no longer kept (it is kept %2 days after "
                          "printing), so it cannot be printed again here.")
        .arg(bookingName(entry.bookingReference, entry.jobId))
        .arg(PrintJournal::keepJobDataDays());
}

// Refusals and the busy answer call done before this returns; otherwise done is called from print,
// which runs either here or when fetchTemplates calls it.
void Reprint::reprint(const QString& key, Done done)
{
    const QString wanted = key.trimmed();
    // A key is refused when it is empty after trimming, longer than 64 characters, or holds a
    // control character. The message quotes at most 64 of its characters.
    const bool plain = std::none_of(wanted.begin(), wanted.end(),
                                    [](QChar c) { return c.category() == QChar::Other_Control; });
    if (wanted.isEmpty() || wanted.size() > kMaxKeyLength || !plain) {
        done({Result::Refused, QStringLiteral("\"%1\" is not a booking reference or job id")
                                   .arg(wanted.left(kMaxKeyLength))});
        return;
    }
    // m_printing covers a reprint of this object still waiting for its template; busy covers the
    // poll loop and test tickets.
    if (m_printing || (m_with.busy && m_with.busy())) {
        done(printing());
        return;
    }

    PrintJournal& journal = m_journal();
    const std::optional<PrintJournal::Entry> entry = journal.findBooking(wanted);
    if (!entry) {
        done({Result::Refused,
              QStringLiteral("no booking or job %1 in the print history").arg(wanted)});
        return;
    }
    const QString name = bookingName(entry->bookingReference, entry->jobId);
    // One printer of a booking at a time: while its job waits at the printer, a reprint would
    // be a second ticket once the printer takes the first.
    if (entry->state == PrintJournal::JobState::Intent ||
        entry->state == PrintJournal::JobState::Submitted) {
        // Names where the job waits: its spooled name when it has one, else the printer it was
        // sent to.
        const QString text =
            QStringLiteral("%1 is not printed again: it is still at the printer (%2). Wait until "
                           "it has printed, or cancel it in the print queue and try again.")
                .arg(name, entry->spooledAs.isEmpty() ? entry->printer : entry->spooledAs);
        writeDebugLog(kPrefix + text);
        done({Result::Refused, text});
        return;
    }
    if (const QString why = unavailableReason(*entry); !why.isEmpty()) {
        // The log gets a short line; the person gets the full reason text from unavailableReason.
        writeDebugLog(kPrefix + QStringLiteral("%1 not reprinted (its ticket data is no longer "
                                               "kept)")
                                    .arg(name));
        done({Result::Refused, why});
        return;
    }
    // The printer comes from the current settings, not the entry, and it is written into the
    // intent rows.
    const QString printer = appSetting().printer;
    if (printer.isEmpty()) {
        done({Result::Refused,
              QStringLiteral("%1 not reprinted: no ticket printer is selected").arg(name)});
        return;
    }

    // Shared, so the print callback can still hold the parsed job after this call returns.
    auto job = std::make_shared<JsonValue>();
    try {
        const QByteArray data = journal.jobData(entry->printerKey, entry->jobId);
        *job = JsonValue::parse(QByteArrayView(data));
    } catch (const JsonError& e) {
        const QString text = QStringLiteral("%1 not reprinted: its kept ticket data cannot be "
                                            "read (%2)")
                                 .arg(name, QString::fromUtf8(e.what()));
        writeDebugLog(kPrefix + text);
        done({Result::Refused, text});
        return;
    }

    // One reprint at a time, from here until the printer took it or refused it.
    m_printing = true;
    // The entry is copied into the callback, and done is moved in. m_printing is cleared first, so
    // a busy answer does not leave it set; printKept and printForLoop set it again while they
    // print.
    auto print = [this, entry = *entry, job, name, printer, done = std::move(done)] {
        m_printing = false;
        // The loop may have taken the job tables while the template was on its way.
        if (m_with.busy && m_with.busy()) {
            done(printing());
            return;
        }
        // Failed or Unresolved entries still belong to the loop and go through printForLoop. Any
        // other state is printed as a separate reprint.
        const bool loopOwned = entry.state == PrintJournal::JobState::Failed ||
                               entry.state == PrintJournal::JobState::Unresolved;
        done(loopOwned ? printForLoop(entry, *job, name, printer)
                       : printKept(entry, *job, name, printer));
    };
    // When the job names no template and the settings give none, or there is no fetcher, print
    // runs at once and done is called before reprint returns.
    const QString file = ReplyLoader::ticketTemplateOf(*job, ReplySettings::from(appSetting()));
    if (m_with.fetchTemplates && !file.isEmpty())
        m_with.fetchTemplates({file}, std::move(print));
    else
        print();
}

// The intent row is written only from beforeSubmit, which puts its id into row. So a failure
// before that point leaves no reprint row to mark as failed.
Reprint::Outcome Reprint::printKept(const PrintJournal::Entry& entry, const JsonValue& job,
                                    const QString& name, const QString& printer)
{
    PrintJournal& journal = m_journal();
    // Set again for the print itself, so a follow() tick during printJob returns without touching
    // the journal.
    m_printing = true;
    PrintJournal::Entry row;
    row.kind = PrintJournal::Entry::Kind::Reprint;
    const JobPrinter::BeforeSubmit beforeSubmit = [&](const QString&, const QString& reference,
                                                      const QString& title) {
        row.reprintId = journal.recordReprintIntent(entry.printerKey, entry.jobId, reference, title,
                                                    printer, Clock::current().now());
    };
    JobPrinter::Printed printed;
    QString failure;
    try {
        // Any exception counts as a failure, and its text goes to the person.
        printed = m_with.printJob(job, beforeSubmit, JobPrinter::Use::Reprint);
    } catch (...) {
        failure = currentExceptionText();
    }
    m_printing = false;

    if (!failure.isEmpty()) {
        const QString text = QStringLiteral("%1 not reprinted (%2)").arg(name, failure);
        writeDebugLog(kPrefix + text);
        try {
            if (row.reprintId > 0)
                journal.recordFailed(row, failure, Clock::current().now());
        } catch (...) {
            writeDebugLog(kPrefix + currentExceptionText());
        }
        return {Result::Refused, text};
    }

    // The reference of what was just printed wins; the journal's reference is used only when the
    // print reports none.
    const QString reference =
        printed.bookingReference.isEmpty() ? entry.bookingReference : printed.bookingReference;
    const QString done = bookingName(reference, entry.jobId) + QStringLiteral(" reprinted by hand");
    writeDebugLog(done + QStringLiteral(" (job %1, %2)").arg(entry.jobId, printed.spooledAs));
    try {
        // A positive CUPS job id means CUPS queued the job: the row becomes Submitted and is
        // followed. Without one, the row is recorded as completed at once.
        if (printed.cupsJobId > 0) {
            journal.recordSubmitted(row, printed.spooledAs, printed.queue, printed.cupsJobId);
            followSoon();
        } else {
            journal.recordCompleted(row, printed.spooledAs);
        }
    } catch (...) {
        // The printer has it; only the history cannot say so.
        writeDebugLog(kPrefix + currentExceptionText());
    }
    return {Result::Printed, done + QStringLiteral(" (%1)").arg(printed.spooledAs)};
}

// Same steps as printKept, but the intent, failure, submission and completion go on the loop's
// row, keyed by printerKey and jobId, and the print uses Use::Queued.
Reprint::Outcome Reprint::printForLoop(const PrintJournal::Entry& entry, const JsonValue& job,
                                       const QString& name, const QString& printer)
{
    PrintJournal& journal = m_journal();
    m_printing = true;
    // Set only if printJob called beforeSubmit; a failure before that leaves the entry's state as
    // it was.
    bool intentWritten = false;
    const JobPrinter::BeforeSubmit beforeSubmit = [&](const QString&, const QString& reference,
                                                      const QString& title) {
        journal.recordPrintAgainIntent(entry.printerKey, entry.jobId, reference, title, printer,
                                       Clock::current().now());
        intentWritten = true;
    };
    JobPrinter::Printed printed;
    QString failure;
    try {
        printed = m_with.printJob(job, beforeSubmit, JobPrinter::Use::Queued);
    } catch (...) {
        failure = currentExceptionText();
    }
    m_printing = false;

    if (!failure.isEmpty()) {
        const QString text = QStringLiteral("%1 not printed again (%2)").arg(name, failure);
        writeDebugLog(kPrefix + text);
        try {
            // Back to the person: it stays as it was, needing a decision.
            if (intentWritten)
                journal.recordFailed(entry.printerKey, entry.jobId, failure,
                                     Clock::current().now());
        } catch (...) {
            writeDebugLog(kPrefix + currentExceptionText());
        }
        return {Result::Refused, text};
    }

    const QString reference =
        printed.bookingReference.isEmpty() ? entry.bookingReference : printed.bookingReference;
    const QString said = bookingName(reference, entry.jobId) +
                         QStringLiteral(" printed again by hand; it is cleared at the service "
                                        "once it has printed");
    writeDebugLog(said + QStringLiteral(" (job %1, %2)").arg(entry.jobId, printed.spooledAs));
    try {
        if (printed.cupsJobId > 0)
            journal.recordSubmitted(entry.printerKey, entry.jobId, printed.spooledAs, printed.queue,
                                    printed.cupsJobId);
        else
            journal.recordCompleted(entry.printerKey, entry.jobId, printed.spooledAs);
    } catch (...) {
        // The intent row stays: after a restart CUPS tells whether it got the job.
        writeDebugLog(kPrefix + currentExceptionText());
    }
    // Hands the submitted or completed loop row to the loop, which follows it and clears it at the
    // service.
    if (m_with.followLoopJobs)
        m_with.followLoopJobs();
    return {Result::Printed, said + QStringLiteral(" (%1)").arg(printed.spooledAs)};
}

// Answers at once, with no template fetch and no printing. Unlike reprint, it does not check the
// key for control characters.
Reprint::Outcome Reprint::markPrinted(const QString& key)
{
    const QString wanted = key.trimmed();
    if (wanted.isEmpty() || wanted.size() > kMaxKeyLength)
        return {Result::Refused, QStringLiteral("\"%1\" is not a booking reference or job id")
                                     .arg(wanted.left(kMaxKeyLength))};
    if (m_printing || (m_with.busy && m_with.busy()))
        return printing();
    PrintJournal& journal = m_journal();
    const std::optional<PrintJournal::Entry> entry = journal.findBooking(wanted);
    if (!entry)
        return {Result::Refused,
                QStringLiteral("no booking or job %1 in the print history").arg(wanted)};
    const QString name = bookingName(entry->bookingReference, entry->jobId);
    // False means the entry is not in a state that a person must settle; the journal decides this.
    if (!journal.recordMarkedPrinted(entry->printerKey, entry->jobId, Clock::current().now()))
        return {Result::Refused,
                QStringLiteral("%1 does not wait for a person: only a booking whose printing "
                               "failed or is unknown can be marked as printed")
                    .arg(name)};
    const QString text = name + QStringLiteral(" marked as printed by hand; it is cleared at the "
                                               "service at the next poll");
    writeDebugLog(kPrefix + text + QStringLiteral(" (job %1)").arg(entry->jobId));
    return {Result::Printed, text};
}

// Without journal access it returns before starting the timer. The first call starts the hourly
// timer. Later timer ticks find it active, so they do not restart it.
void Reprint::pruneJobData()
{
    if (!m_journal)
        return;
    if (!m_pruneTimer->isActive())
        m_pruneTimer->start();
    try {
        // gone counts the jobs whose data was removed; nothing is logged when it is zero.
        const int gone =
            m_journal().pruneJobData(Clock::current().now(), PrintJournal::keepJobDataDays());
        if (gone > 0)
            writeDebugLog(kPrefix + QStringLiteral("ticket data of %1 printed jobs removed (kept "
                                                   "%2 days)")
                                        .arg(gone)
                                        .arg(PrintJournal::keepJobDataDays()));
    } catch (...) {
        // The loop reports a journal it cannot write; tried again in an hour.
        writeDebugLog(kPrefix + currentExceptionText());
    }
}

// Starts only when idle, so repeated calls do not push the next tick back by a full interval.
void Reprint::followSoon()
{
    if (!m_followTimer->isActive())
        m_followTimer->start();
}

// Skipped while a reprint is printing. Intents are resolved before submitted reprints are
// followed. The timer stops once no reprint is in Submitted; entries still in Intent do not keep
// it running.
void Reprint::follow()
{
    if (m_printing || !m_journal)
        return;
    try {
        PrintJournal& journal = m_journal();
        JobFollower follower({m_with.printerJobs, m_with.cancelPrinterJob, m_with.findPdfOutput});
        // A reprint the program ended in the middle of: CUPS tells whether it got it.
        report(
            follower.resolveIntents(journal, journal.reprintsIn(PrintJournal::JobState::Intent)));
        report(follower.followSubmitted(journal,
                                        journal.reprintsIn(PrintJournal::JobState::Submitted)));
        if (journal.reprintsIn(PrintJournal::JobState::Submitted).empty())
            m_followTimer->stop();
        else
            followSoon();
    } catch (...) {
        // The journal cannot be read now; the loop reports that itself. Tried again later.
        writeDebugLog(kPrefix + currentExceptionText());
        // Stopped on a journal error; the next followSoon starts it again.
        m_followTimer->stop();
    }
}

// Waiting and Completed events are silent; Reached and WrittenToFile are only logged. NeverSent,
// CutOff and Failed go to reportFailure, and Unresolved is logged and shown. A non-empty problem,
// meaning CUPS could not be asked, is logged after the events.
void Reprint::report(const JobFollower::Result& result)
{
    using Kind = JobFollower::Event::Kind;
    for (const JobFollower::Event& event : result.events) {
        const PrintJournal::Entry& row = event.row;
        const QString name = bookingName(row.bookingReference, row.jobId);
        switch (event.kind) {
        case Kind::Reached:
            writeDebugLog(kPrefix +
                          QStringLiteral("the reprint of %1 reached CUPS as %2 before "
                                         "the program ended")
                              .arg(name, CupsQueue::spooledAs(event.job.id, event.job.queue)));
            break;
        case Kind::WrittenToFile:
            writeDebugLog(kPrefix + QStringLiteral("the reprint of %1 was written to %2 before "
                                                   "the program ended")
                                        .arg(name, event.detail));
            break;
        case Kind::Waiting:
        case Kind::Completed:
            break;
        case Kind::NeverSent:
            reportFailure(row, QStringLiteral("it did not reach the printer before the program "
                                              "ended"));
            break;
        case Kind::CutOff:
        case Kind::Failed:
            reportFailure(row, event.detail);
            break;
        case Kind::Unresolved: {
            // Not printed again by itself: whoever asked for it looks at the printer.
            const QString text =
                QStringLiteral("whether the reprint of %1 printed is unknown (%2); look at the "
                               "printer before printing it again")
                    .arg(name, event.detail);
            writeDebugLog(kPrefix + text);
            if (m_with.notify)
                m_with.notify(text + PrintJournal::historyHint());
            break;
        }
        }
    }
    if (!result.problem.isEmpty())
        writeDebugLog(kPrefix + QStringLiteral("CUPS cannot say what became of the reprints "
                                               "sent to it (%1); asked again later")
                                    .arg(result.problem));
}

// Logs the failure and shows it with the history hint when a notify function is set; the reprint
// is not sent again.
void Reprint::reportFailure(const PrintJournal::Entry& row, const QString& reason)
{
    // Not printed again by itself: whoever asked for it decides.
    const QString text = QStringLiteral("the reprint of %1 did not print (%2)")
                             .arg(bookingName(row.bookingReference, row.jobId), reason);
    writeDebugLog(kPrefix + text);
    if (m_with.notify)
        m_with.notify(text + PrintJournal::historyHint());
}
