#pragma once

#include "app/StartMode.h"
#include "report/Report.h"
#include "tickets/Reprint.h"
#include "tickets/TestTicket.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class QTimer;
class Screen;
class ServiceSession;

// The program's main job: the template catalogue, the poll cycle with its clearing, the job
// printing on the chosen printer and the test ticket. It shows what happens on a Screen (the
// window, or the log and standard error in headless mode) and runs on the ticks of pollTimer.
// It knows no window: the fronts reach it through the core.
class PrintCycle final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrintCycle)

public:
    PrintCycle(Screen& screen, QTimer& pollTimer, StartMode mode, ServiceSession& service,
               QObject* parent);
    ~PrintCycle() override;

    // A template that asks for a print dialog gets one through this, where someone can answer
    // it; without one the job prints as the template stands.
    void setPrintDialogHandler(Report::PrintDialogHandler handler);
    // Once this says the program is stopping, the job being printed is the last: the cycle
    // leaves the rest queued (logged as such) and clears what printed.
    void setStopRequested(std::function<bool()> stopRequested);
    // The pause between attempts of a clearing the service answers with "{}" (a second unless
    // set; a test that is not about it keeps it short).
    void setClearRetryPause(std::chrono::milliseconds pause);

    // tmrPoll's tick: one poll cycle. It returns once the poll request went out; the cycle
    // goes on as replies arrive. An error that ends it is logged and shown without blocking,
    // once while it repeats. A tick that arrives while the previous one is still in progress
    // does nothing, so cycles never pile up.
    void pollTick();
    // Whether a tick (a cycle, a clearing for a previous printer ID, a look at the printer) is
    // in progress.
    bool tickRunning() const { return m_inTick; }
    // The printer ID changed from previousPrinterGUID: what that ID printed and has not
    // confirmed cleared (jobs still at the printer included, once they complete) is cleared
    // under that ID and confirmed by a poll with it, before each poll until nothing is left,
    // across restarts (the journal keeps the ID).
    void printerIdChanged(const QString& previousPrinterGUID);
    // The follow timer's tick: what became of the jobs at the printer (see
    // PrintQueuePoll::followPrintedJobs). Runs only while jobs are followed.
    void followTick();
    static constexpr int kFollowInterval = 2000; // ms
    // Prints a booking of the journal once more by hand (see Reprint); `done` gets the outcome.
    void reprint(const QString& key, Reprint::Done done);
    // A person says the ticket of a booking that needs a person came out (see Reprint).
    Reprint::Outcome markPrinted(const QString& key);
    // Whether this instance prints bookings (a configuration window does not).
    bool printsBookings() const;
    // The account's templates into the template picker when the service's list arrives; then
    // `done`.
    void refreshTemplateList(std::function<void()> done = {});
    // Makes sure the template file is in place without waiting for the content host; `done`
    // gets the error that kept it from being fetched, or null.
    void downloadTemplates(const QString& fileName, std::function<void(std::exception_ptr)> done);
    // "Print Test Ticket" with the choices on screen, applied or not, shown on `shown`.
    void printTestTicket(Screen& shown, const QString& printerText, const QString& templateText,
                         const TestTicket::Target& target);

signals:
    // A tick ended: empty, or the error that ended it.
    void tickEnded(const QString& error);

private:
    // Hears the end of a step: empty, or the error that ended it.
    using Ended = std::function<void(const QString& error)>;
    // Clears, one after the other, what the previous printer IDs of `remaining` printed and
    // have not confirmed cleared; then `then`.
    void clearForPreviousPrinters(QStringList remaining, const Ended& then);
    // The end of a tick: an error that ended it is logged and shown without blocking, once
    // while the same error repeats.
    void endTick(const QString& error);
    void followWhileNeeded();
    // Follows the jobs at the printer from the next follow tick on.
    void followSoon();
    // Logs and shows an error that ended a tick, once while it repeats.
    void reportTickError(const QString& text);

    struct Parts;
    Screen& m_screen;
    std::unique_ptr<Parts> m_parts;
    QTimer* m_followTimer;
    bool m_inTick = false;
    QString m_lastTickError;
    void forgetPreviousPrinter(const QString& printerGUID);
    // Printer IDs replaced while their printed jobs were not confirmed cleared (also in the
    // journal, read once at the first tick).
    QStringList m_previousPrinters;
    bool m_previousLoaded = false;
};
