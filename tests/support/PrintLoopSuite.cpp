/*
 * Runs the print loop's end-to-end tests against a private CUPS and a service sandbox process,
 * both shared by the whole test program. runTests records the scenario and queues, registers an
 * environment that destroys the sandbox process at the end, and passes &s_cups to
 * runTestsWithCups. For each test, SetUp resets the sandbox, the data folder and the settings, and
 * notes the CUPS counters. A test then starts either a bare PrintCore on a recording screen or a
 * SettingsWindow, ticks it, and reads notices, boxes and printed documents from whichever front is
 * in use. TearDown discards the core and puts every capture queue back.
 */
#include "PrintLoopSuite.h"

#include "CoreTick.h"
#include "app/Clock.h"
#include "app/LinkState.h"
#include "app/ScreenRelay.h"
#include "app/Settings.h"
#include "app/StartSequence.h"
#include "core/PrintCore.h"
#include "core/PrintCycle.h"
#include "ui/DesktopFront.h"
#include "ui/SettingsWindow.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <optional>

namespace {

// Stops the stand-in once the tests have run, while the application still lives.
class SandboxStop final : public ::testing::Environment
{
public:
    explicit SandboxStop(std::function<void()> stop) : m_stop(std::move(stop)) {}
    // Runs once after all tests, as a gtest global environment.
    void TearDown() override { m_stop(); }

private:
    std::function<void()> m_stop;
};

// The recording screen with every question taken down and answered No.
class QuestionTakingScreen final : public ScreenRelay
{
public:
    QuestionTakingScreen(RecordingScreen& screen, QStringList& questions) : m_questions(questions)
    {
        // The relay passes everything else on to the recording screen.
        setFront(&screen);
    }

    bool ask(const QString&, const QString& text) override
    {
        m_questions.append(text);
        return false;
    }
    void askThen(const QString& caption, const QString& text,
                 std::function<void(bool yes)> answered) override
    {
        // The callback runs at once, before askThen returns, so the code that asked continues
        // synchronously with No.
        answered(ask(caption, text));
    }

private:
    QStringList& m_questions;
};

} // namespace

int PrintLoopSuite::runTests(int argc, char** argv, TestApplication kind, const QStringList& queues,
                             const QString& scenario)
{
    s_scenario = scenario;
    s_queues = queues;
    ::testing::AddGlobalTestEnvironment(new SandboxStop([] { s_sandbox.reset(); }));
    return runTestsWithCups(argc, argv, kind, queues, &s_cups);
}

PrintLoopSuite::PrintLoopSuite() = default;
PrintLoopSuite::~PrintLoopSuite() = default;

SandboxProcess& PrintLoopSuite::sandbox()
{
    // Started lazily by the first test that asks for it, then kept for the whole program.
    if (!s_sandbox)
        s_sandbox = std::make_unique<SandboxProcess>(s_scenario);
    return *s_sandbox;
}

void PrintLoopSuite::SetUp()
{
    // GTEST_SKIP returns from SetUp. s_cups may be null here, hence the guarded errorString.
    if (!hasCups())
        GTEST_SKIP() << "no private CUPS: "
                     << (s_cups ? s_cups->errorString().toStdString() : std::string());
    ASSERT_TRUE(sandbox().running());
    // As at the stand-in's start, with an empty queue.
    sandbox().restore();
    // Uses settings.printerId, so a fixture that changes it in its constructor gets that printer's
    // queue emptied.
    sandbox().emptyQueue(settings.printerId);
    sandbox().clearRequests();

    // The data folders are made fresh before the settings file is written into them.
    QDir(dataFolder()).removeRecursively();
    createDataFolders();
    writeSettings();
    for (const QString& queue : s_queues)
        m_printedBefore.insert(queue, static_cast<int>(s_cups->jobs(queue).size()));
    // This test's CUPS jobs are those with ids above this mark; cupsJobsTitled filters on it.
    m_cupsJobsBefore = newestCupsJob();
    Clock::setCurrent(nullptr);
}

void PrintLoopSuite::TearDown()
{
    // The core goes before the queues are reset, so it does not act on them during the reset.
    discardCore();
    Clock::setCurrent(nullptr);
    if (!hasCups())
        return;
    for (const QString& queue : m_addedQueues)
        cupsCommand(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
    for (const QString& queue : s_queues) {
        // Cancels every job, then re-creates the capture queue: enabled (-E), pointing at its
        // output folder, raw, with no hold. This undoes holdNewJobs and other lpadmin changes, and
        // cupsaccept reopens a queue that was set to reject jobs.
        cupsCommand(QStringLiteral("cancel"), {QStringLiteral("-a"), queue});
        runCups(QStringLiteral("lpadmin"),
                {QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                 QStringLiteral("capture:") + s_cups->outputFolder(queue), QStringLiteral("-m"),
                 QStringLiteral("raw"), QStringLiteral("-o"),
                 QStringLiteral("job-hold-until-default=no-hold")});
        cupsCommand(QStringLiteral("cupsaccept"), {queue});
    }
}

void PrintLoopSuite::writeSettings()
{
    ASSERT_TRUE(settings.write(settingsFilePath(), sandbox()));
}

void PrintLoopSuite::startCore()
{
    ASSERT_FALSE(core) << "started twice";
    // Show mode, as the window tests start: a printing instance with its tray-only steps.
    m_usesWindow = false;
    // The relay wraps `screen` so that questions are collected in `questions`.
    m_screen = std::make_unique<QuestionTakingScreen>(screen, questions);
    m_core = std::make_unique<PrintCore>(StartMode::Show, *m_screen);
    m_sequence = std::make_unique<StartSequence>(StartMode::Show);
    m_core->installSteps(*m_sequence);
    core = m_core.get();
    loop = &core->cycle();
    // The sequence runs for the date given by Clock::current, so a FixedClock installed before
    // startCore decides that date.
    m_sequence->run(Clock::current().now().date());
    waitUntilStarted();
}

void PrintLoopSuite::startWindow()
{
    ASSERT_FALSE(core) << "started twice";
    m_usesWindow = true;
    form = std::make_unique<SettingsWindow>(StartMode::Show, false);
    // `core` points at the window's own core, which lives only as long as `form`.
    core = &attachCore(*form);
    loop = &core->cycle();
    form->setPrompter(&prompter);
    form->runStartSequence();
    waitUntilStarted();
}

void PrintLoopSuite::waitUntilStarted()
{
    // The start's link check and template list go on as the service answers.
    waitForService(*core);
    ASSERT_TRUE(appLinkState().printerLinked) << "the stand-in did not link the printer";
}

void PrintLoopSuite::stop()
{
    ASSERT_NE(core, nullptr);
    // The spy is attached before requestStop, so a finished signal emitted during the call is
    // still counted.
    QSignalSpy finished(core, &PrintCore::finished);
    core->requestStop();
    ASSERT_TRUE(QTest::qWaitFor([&finished] { return finished.count() == 1; }, 30000))
        << "the stop did not end";
    discardCore();
}

void PrintLoopSuite::discardCore()
{
    // The window goes first, since `core` may belong to it. The suite's own core, sequence and
    // screen follow, and the raw pointers are then cleared.
    form.reset();
    m_core.reset();
    m_sequence.reset();
    m_screen.reset();
    core = nullptr;
    loop = nullptr;
}

void PrintLoopSuite::tick()
{
    ASSERT_NE(core, nullptr);
    runTick(*core);
}

void PrintLoopSuite::tickWhenPrinted(const QString& queue)
{
    // A failed wait is recorded, but the tick still happens.
    EXPECT_TRUE(CupsSandbox::awaitAllJobsEnded(queue)) << "CUPS did not end the jobs";
    tick();
}

Reprint::Outcome PrintLoopSuite::reprintNow(const QString& key)
{
    std::optional<Reprint::Outcome> outcome;
    if (loop) {
        // The callback sets `outcome`; qWaitFor keeps the event loop running for up to 30 seconds
        // so that any template fetch can complete.
        loop->reprint(key, [&outcome](const Reprint::Outcome& result) { outcome = result; });
        EXPECT_TRUE(QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 30000))
            << "no outcome for " << key.toStdString();
    } else {
        ADD_FAILURE() << "a reprint without a started core";
    }
    // Without an outcome the result reads Refused with the text "none", so the test's own checks
    // on it fail too.
    return outcome.value_or(Reprint::Outcome{Reprint::Result::Refused, QStringLiteral("none")});
}

void PrintLoopSuite::queueJobs(const QList<QByteArray>& jobs, const QString& printerId)
{
    sandbox().queueJobs(printerId.isEmpty() ? settings.printerId : printerId, jobs);
}

QStringList PrintLoopSuite::queuedJobs(const QString& printerId)
{
    return sandbox().queuedJobs(printerId.isEmpty() ? settings.printerId : printerId);
}

QStringList PrintLoopSuite::clearings()
{
    return sandbox().clearings();
}

QStringList PrintLoopSuite::clearedJobIds()
{
    QStringList ids;
    for (const QString& list : sandbox().clearings())
        ids += list.split(u',', Qt::SkipEmptyParts);
    ids.sort();
    return ids;
}

int PrintLoopSuite::requestsTo(const QString& path)
{
    return static_cast<int>(
        sandbox().decryptedRequestsTo(path, QStringLiteral("printerGUID")).size());
}

QStringList PrintLoopSuite::printedOn(const QString& queue, int expected)
{
    const int before = m_printedBefore.value(queue);
    // With 3 documents before and 2 expected, this waits for 5 and drops the first 3. When none
    // are expected it waits only one second, enough to catch an unexpected document.
    return s_cups->waitForJobs(queue, before + expected, expected ? 30000 : 1000).mid(before);
}

std::vector<CupsQueue::Job> PrintLoopSuite::cupsJobsTitled(const QString& queue,
                                                           const QString& title) const
{
    std::vector<CupsQueue::Job> found;
    for (const CupsQueue::Job& atCups : cupsJobs(queue))
        if (atCups.title == title && atCups.id > m_cupsJobsBefore)
            found.push_back(atCups);
    return found;
}

void PrintLoopSuite::addQueue(const QString& name, const QStringList& options)
{
    // The name is recorded before lpadmin runs, so TearDown tries to remove the queue even if
    // adding it failed.
    m_addedQueues.append(name);
    runCups(QStringLiteral("lpadmin"), QStringList{QStringLiteral("-p"), name} + options);
}

void PrintLoopSuite::addFailingQueue(const QString& name)
{
    // The capture device points at a folder that does not exist, so every job fails; abort-job
    // ends the failed job instead of stopping the queue.
    addQueue(name, {QStringLiteral("-E"), QStringLiteral("-v"),
                    QStringLiteral("capture:/nonexistent/folder"), QStringLiteral("-m"),
                    QStringLiteral("raw"), QStringLiteral("-o"),
                    QStringLiteral("printer-error-policy=abort-job")});
}

QStringList PrintLoopSuite::noticeTexts() const
{
    QStringList texts;
    // Reads the prompter when a window is in use, and the recording screen otherwise.
    if (m_usesWindow) {
        for (const RecordingPrompter::Box& notice : prompter.notices)
            texts.append(notice.text);
    } else {
        for (const RecordingScreen::Message& notice : screen.notices)
            texts.append(notice.text);
    }
    return texts;
}

QString PrintLoopSuite::printerProblem() const
{
    if (m_usesWindow)
        return form ? form->printerProblem() : QString();
    // The last printer state sent to the recording screen; empty when none was sent.
    return screen.printerStates.isEmpty() ? QString() : screen.printerStates.last();
}

QStringList PrintLoopSuite::boxTexts() const
{
    QStringList texts;
    if (m_usesWindow) {
        for (const RecordingPrompter::Box& box : prompter.boxes)
            texts.append(box.text);
    } else {
        // On the bare core, the boxes are the screen's `told` messages followed by the questions
        // it was asked.
        texts = screen.told + questions;
    }
    return texts;
}
