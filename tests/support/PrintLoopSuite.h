#pragma once

// What the print loop's end-to-end tests share: the local service stand-in and a private CUPS
// for the whole test program, a fresh data folder and settings file for each test, the bookings
// queued at the stand-in and the documents that came out of CUPS, and the program's core started
// on a recording screen, or on the settings window where the window is what a test looks at.

#include "BookingJson.h"
#include "CupsCommands.h"
#include "CupsSandbox.h"
#include "RecordingPrompter.h"
#include "RecordingScreen.h"
#include "SandboxProcess.h"
#include "SettingsFile.h"
#include "TestApplication.h"
#include "tickets/Reprint.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

class PrintCore;
class Screen;
class PrintCycle;
class SettingsWindow;
class StartSequence;

class PrintLoopSuite : public ::testing::Test
{
public:
    // The main() of a print loop test program: a private CUPS with the capture queues `queues`,
    // made before anything asks for printers, and the stand-in playing `scenario` (a file under
    // the fixtures folder), started by the first test that needs it and stopped after the last.
    static int runTests(int argc, char** argv, TestApplication kind, const QStringList& queues,
                        const QString& scenario = QStringLiteral("printloop/scenario.json"));

    static CupsSandbox& cups() { return *s_cups; }
    // Whether the private CUPS runs (it cannot without root, or without cupsd).
    static bool hasCups() { return s_cups && s_cups->isRunning(); }
    static SandboxProcess& sandbox();

    static inline const QString kQueue = QStringLiteral("capture");
    // The printer ID the scenario links.
    static inline const QString kPrinterId = QStringLiteral("BOX-E2E-01");

protected:
    // Out of line: the window and core are only declared here.
    PrintLoopSuite();
    ~PrintLoopSuite() override;

    // Skips the test without a private CUPS; sets the stand-in back to its scenario with an
    // empty queue for `settings.printerId`, makes a fresh data folder and writes `settings`
    // into it (a fixture sets them in its constructor), and notes what CUPS printed so far.
    void SetUp() override;
    // Ends the core or window, puts the real clock back, removes the queues the test added and
    // sets every capture queue back as the sandbox made it: working, ready, holding nothing.
    void TearDown() override;

    // Writes `settings` as the settings file.
    void writeSettings();

    // The core as every mode starts it, its screen the recording `screen`: the settings, the
    // poll timer, the link check and the template list, waited for until the service answered.
    void startCore();
    // The settings window as the program creates it, with the core attached, boxes going to
    // `prompter`; started and waited for as startCore.
    void startWindow();
    // Ends the program as SIGTERM does, then lets the core go; it does not wait for a printer
    // that holds a job.
    void stop();
    // Lets the core (and window) go once it has stopped, as the program's end does.
    void discardCore();

    // One tick of tmrPoll, waited for to its end: the cycle goes on as replies arrive.
    void tick();
    // Waits until CUPS has ended every job of `queue`, as the printer would, then ticks: the
    // cycle learns how they ended and clears what completed.
    void tickWhenPrinted(const QString& queue = kQueue);
    // A reprint or "Print again", waited for to its outcome: its template may be fetched first.
    Reprint::Outcome reprintNow(const QString& key);

    // The print queue at the service of `printerId` (the settings' printer ID when empty).
    void queueJobs(const QList<QByteArray>& jobs, const QString& printerId = {});
    QStringList queuedJobs(const QString& printerId = {});
    // The job ids of each clearing so far, as sent; and every id cleared, sorted.
    QStringList clearings();
    QStringList clearedJobIds();
    // How many requests the stand-in had for `path` so far (e.g. the poll).
    int requestsTo(const QString& path);
    static inline const QString kPollPath = QStringLiteral("/printServer_api_poll.php");

    // The documents that came out of `queue` during this test, once there are `expected` (or
    // the time ran out); a short wait only when none are expected.
    QStringList printedOn(const QString& queue, int expected);
    QStringList printedNow(int expected) { return printedOn(kQueue, expected); }
    // How many documents `queue` had printed before this test.
    int printedBefore(const QString& queue = kQueue) const { return m_printedBefore.value(queue); }
    // The CUPS jobs of `queue` titled `title` made during this test, oldest first.
    std::vector<CupsQueue::Job> cupsJobsTitled(const QString& queue, const QString& title) const;
    // A queue of this test, removed at its end: `lpadmin -p name` with `options`.
    void addQueue(const QString& name, const QStringList& options);
    // A queue whose backend fails every job, and aborts the job rather than stop the queue.
    void addFailingQueue(const QString& name);

    // The texts of the notices (messages that wait for nobody) of the front in use.
    QStringList noticeTexts() const;
    // Why the ticket printer cannot print, as the front was last told (empty when it can).
    QString printerProblem() const;
    // The texts of the boxes (messages someone has to close, and questions) of the front in use.
    QStringList boxTexts() const;

    SettingsFile settings;
    // What the core showed; the questions it asked are in `questions`, answered No as a window
    // with nobody at it answers.
    RecordingScreen screen;
    QStringList questions;
    RecordingPrompter prompter;
    std::unique_ptr<SettingsWindow> form;
    PrintCore* core = nullptr; // the started one, the window's or this suite's
    PrintCycle* loop = nullptr;

private:
    void waitUntilStarted();

    std::unique_ptr<Screen> m_screen; // `screen` with the questions taken down
    std::unique_ptr<PrintCore> m_core;
    std::unique_ptr<StartSequence> m_sequence;
    QHash<QString, int> m_printedBefore;
    int m_cupsJobsBefore = 0;
    QStringList m_addedQueues;
    bool m_usesWindow = false;

    static inline CupsSandbox* s_cups = nullptr;
    static inline std::unique_ptr<SandboxProcess> s_sandbox;
    static inline QString s_scenario;
    static inline QStringList s_queues;
};
