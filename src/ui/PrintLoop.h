#pragma once

#include "app/StartMode.h"
#include "tickets/Reprint.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QTimer;
class Screen;
class ServiceSession;
class TfrmMain;

// The program's main job: the template catalogue, the poll cycle with its clearing, the job
// printing on the chosen printer and the test ticket. It shows what happens on a Screen (the
// window, or the log and standard error in headless mode) and runs on the ticks of pollTimer.
class PrintLoop final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrintLoop)

public:
    PrintLoop(Screen& screen, QTimer& pollTimer, StartMode mode, ServiceSession& service,
              QObject* parent);
    ~PrintLoop() override;

    // Installs into the window the template list step of the start sequence, the tick of
    // tmrPoll, the printer list, the "Print Test Ticket" button and the print dialog a template
    // may ask for.
    void install(TfrmMain& form);
    // Once this says the program is stopping, the job being printed is the last: the cycle
    // leaves the rest queued (logged as such) and clears what printed.
    void setStopRequested(std::function<bool()> stopRequested);

    // tmrPoll's tick: one poll cycle. An error that ends it is logged and shown without
    // blocking, once while it repeats. A tick that arrives while the previous one is still in
    // progress (a request that keeps the interface alive) does nothing, so cycles never pile up.
    void pollTick();
    // The printer ID changed from previousPrinterGUID: what that ID printed and has not
    // confirmed cleared is cleared now, its journal rows marked under that ID. A clearing the
    // service does not take is sent again before each poll while the program runs.
    void printerIdChanged(const QString& previousPrinterGUID);
    // The follow timer's tick: what became of the jobs at the printer (see
    // PrintQueuePoll::followPrintedJobs). Runs only while jobs are followed.
    void followTick();
    static constexpr int kFollowInterval = 2000; // ms
    // Prints a booking of the journal once more by hand (see Reprint).
    Reprint::Outcome reprint(const QString& key);
    void refreshTemplateList();
    void downloadTemplates(const QString& fileName);
    void btnPrintTestTicketClick();

private:
    void clearForPreviousPrinters();
    // Runs a step of the loop; an error that ends it is logged and shown without blocking,
    // once while the same error repeats.
    void runReported(const std::function<void()>& step);
    void followWhileNeeded();
    // Logs and shows an error that ended a tick, once while it repeats.
    void reportTickError(const QString& text);

    struct Parts;
    Screen& m_screen;
    TfrmMain* m_form = nullptr;
    std::unique_ptr<Parts> m_parts;
    QTimer* m_followTimer;
    bool m_inTick = false;
    QString m_lastTickError;
    // Printer IDs replaced while their printed jobs were not confirmed cleared.
    QStringList m_previousPrinters;
};
