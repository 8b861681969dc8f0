// The core without a window: the start steps it installs, the poll timer following the settings
// store at once, and the stop that waits for nothing half done.

#include "core/PrintCore.h"

#include "RecordingScreen.h"
#include "TestDataFolder.h"
#include "app/AppError.h"
#include "app/Cipher.h"
#include "app/IniFile.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "app/StartSequence.h"
#include "core/GracefulStop.h"
#include "core/SettingsFileWatcher.h"
#include "core/SettingsStore.h"
#include "platform/TerminationSignals.h"
#include "update/UpdateChecker.h"

#include <QDate>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Upper bound for waits on events such as settings-file changes seen by the watcher; each wait
// ends sooner once its condition holds.
constexpr int kEventTimeoutMs = 10000;

class PrintCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetDataFolder();
        createDataFolders();
        // The service on a port where nothing answers: link checks fail at once.
        IniFile ini(settingsFilePath());
        ini.writeString(u"settings"_qs, u"urlAPI"_qs, u"127.0.0.1:9"_qs);
        ini.writeString(u"settings"_qs, u"urlCDN"_qs, u"127.0.0.1:9"_qs);
        // Seven seconds, so the interval checks below expect 7000 ms.
        ini.writeString(u"settings"_qs, u"pollInterval"_qs, u"7"_qs);
        // The printer ID is written in encoded form, because plain text in printerGUID loads as an
        // empty ID.
        ini.writeString(u"settings"_qs, u"printerGUID"_qs, encryptIdentifier(u"A12BCD"_qs));
    }

    // Records what the core shows; the notice from a failed reload is checked here.
    RecordingScreen m_screen;
};

TEST_F(PrintCoreTest, TheStartStepsStartTheTimerAndTheWatcherInEveryPrintingMode)
{
    // Config mode installs the same steps too, but only Tray enables the watcher.
    for (const StartMode mode : {StartMode::Tray, StartMode::Config}) {
        PrintCore core(mode, m_screen);
        StartSequence sequence(mode);
        core.installSteps(sequence);
        for (const StartStep step :
             {StartStep::StartPollTimer, StartStep::StartSettingsWatcher, StartStep::ArmUpdateCheck,
              StartStep::CheckLink, StartStep::RefreshTemplateList})
            EXPECT_TRUE(sequence.hasStep(step)) << int(step);
        // Running the sequence loads the file written in SetUp, and that is what sets the 7-second
        // interval.
        sequence.run(QDate(2026, 12, 13));
        EXPECT_TRUE(core.pollTimer()->isActive());
        EXPECT_EQ(core.pollTimer()->interval(), 7000);
        // Only the printing instance follows saves of other instances.
        EXPECT_EQ(core.settings().watcher()->isEnabled(), mode == StartMode::Tray);
    }
}

// Seconds become milliseconds. Zero or a negative value stops the timer, and 5 gives 5000. 5000000
// s is 5,000,000,000 ms, beyond the largest int 2,147,483,647, so the timer runs at that largest
// value.
TEST_F(PrintCoreTest, PollIntervalsOutsideWhatATimerHoldsGiveNoTicksOrTheLongest)
{
    loadSettings();
    PrintCore core(StartMode::Tray, m_screen);
    struct Case
    {
        qint32 seconds;
        bool active;
        int interval;
    };
    for (const Case& c :
         {Case{0, false, 0}, Case{-3, false, 0},
          Case{5000000, true, std::numeric_limits<int>::max()}, Case{5, true, 5000}}) {
        appSetting().pollInterval = c.seconds;
        // startPollTimer reads pollInterval from the shared record again on every call.
        core.startPollTimer();
        EXPECT_EQ(core.pollTimer()->isActive(), c.active) << c.seconds;
        if (c.active) {
            EXPECT_EQ(core.pollTimer()->interval(), c.interval) << c.seconds;
        }
    }
}

TEST_F(PrintCoreTest, ANewPollIntervalTakesEffectAtOnceWhereverItWasSaved)
{
    PrintCore core(StartMode::Tray, m_screen);
    StartSequence sequence(StartMode::Tray);
    core.installSteps(sequence);
    sequence.run(QDate(2026, 12, 13));
    ASSERT_EQ(core.pollTimer()->interval(), 7000);

    // Apply Changes in this instance.
    QSignalSpy changes(&core.settings(), &SettingsStore::changed);
    // apply changes the record, saves it to the file and restarts the timer at once; it also emits
    // the first changed signal.
    core.settings().apply([](ProgramSettings& s) { s.pollInterval = 12; });
    EXPECT_TRUE(core.pollTimer()->isActive());
    EXPECT_EQ(core.pollTimer()->interval(), 12000);
    EXPECT_EQ(IniFile(settingsFilePath()).readString(u"settings"_qs, u"pollInterval"_qs, {}),
              u"12"_qs);

    // A configuration window's save, noticed in the file.
    IniFile(settingsFilePath()).writeString(u"settings"_qs, u"pollInterval"_qs, u"45"_qs);
    // The watcher notices the edit and reloads the settings, which gives the second changed
    // signal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count() == 2; }, kEventTimeoutMs));
    // The second argument of that emission says where the change came from.
    EXPECT_EQ(changes.at(1).at(1).value<SettingsStore::Origin>(), SettingsStore::Origin::File);
    EXPECT_EQ(appSetting().pollInterval, 45);
    EXPECT_EQ(core.pollTimer()->interval(), 45000);
    EXPECT_TRUE(core.pollTimer()->isActive());
    // ...and the link was checked again after it.
    EXPECT_GE(logLinesEqual(u"Settings file changed: settings reloaded"_qs), 1);

    // A save that turns polling off stops the timer.
    IniFile(settingsFilePath()).writeString(u"settings"_qs, u"pollInterval"_qs, u"0"_qs);
    // A pollInterval of 0 reloaded from the file stops the timer, just as startPollTimer does for
    // zero.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count() == 3; }, kEventTimeoutMs));
    EXPECT_FALSE(core.pollTimer()->isActive());
}

TEST_F(PrintCoreTest, AFileThatCannotBeReadIsReportedAndTheRecordKeepsWorking)
{
    PrintCore core(StartMode::Tray, m_screen);
    StartSequence sequence(StartMode::Tray);
    core.installSteps(sequence);
    sequence.run(QDate(2026, 12, 13));
    QSignalSpy failures(&core.settings(), &SettingsStore::reloadFailed);
    // 24:30 is not a valid time, so the reload fails instead of taking a default.
    IniFile(settingsFilePath()).writeString(u"settings"_qs, u"pollTo"_qs, u"24:30"_qs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures.count() == 1; }, kEventTimeoutMs));
    // reloadFailed carries the message as its first argument, and the same text reaches the screen
    // as a notice.
    EXPECT_EQ(failures.at(0).at(0).toString(), u"'24:30' is not a valid time"_qs);
    ASSERT_FALSE(m_screen.notices.isEmpty());
    EXPECT_EQ(m_screen.notices.last().text, u"'24:30' is not a valid time"_qs);
    // The failed reload leaves the running timer as it was.
    EXPECT_TRUE(core.pollTimer()->isActive());
}

TEST_F(PrintCoreTest, AStopEndsAtOnceWhenNothingRunsAndNoTickStartsAfterIt)
{
    PrintCore core(StartMode::Tray, m_screen);
    StartSequence sequence(StartMode::Tray);
    core.installSteps(sequence);
    QSignalSpy stopping(&core, &PrintCore::stopRequested);
    QSignalSpy finished(&core, &PrintCore::finished);

    // A stop during the start sequence waits for it.
    TerminationSignals termination;
    // runStart runs the given start work and returns the failure text, which is empty on success;
    // a stop requested inside the work waits until the work returns.
    const QString failure = core.runStart(termination, [&] {
        core.requestStop();
        EXPECT_EQ(stopping.count(), 1);
        sequence.run(QDate(2026, 12, 13));
        EXPECT_FALSE(core.pollTimer()->isActive()) << "a stopping core starts no timer";
        // Waiting three stop-check periods shows that the stop keeps waiting while the start is
        // still running.
        QTest::qWait(3 * GracefulStop::kCheckMs);
        EXPECT_EQ(finished.count(), 0);
    });
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    // Once the start work returns, the waiting stop completes and finished arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, kEventTimeoutMs));
    // A plain stop asks for no restart.
    EXPECT_FALSE(core.restartWanted());

    // A tick that arrives afterwards polls nothing.
    clearLog();
    // A tick after the stop has finished writes nothing to the log.
    core.pollTick();
    EXPECT_TRUE(logMessages().isEmpty()) << logMessages().join(u'\n').toStdString();
}

TEST_F(PrintCoreTest, AStartThatFailsSaysWhyAndATerminationSignalStillEndsTheCore)
{
    PrintCore core(StartMode::Tray, m_screen);
    TerminationSignals termination;
    QSignalSpy finished(&core, &PrintCore::finished);
    // The AppError thrown by the start work is caught, and its message is returned instead of
    // thrown.
    const QString failure =
        core.runStart(termination, [] { throw AppError(u"the data folder cannot be written"_qs); });
    EXPECT_EQ(failure, u"the data folder cannot be written"_qs);

    // The failed start left nothing for a stop to wait on: SIGTERM, as the signal watcher
    // reports it, ends the core.
    emit termination.terminationRequested();
    // The termination signal puts the core into stopping, and because no start work is left
    // running, it finishes.
    EXPECT_TRUE(core.stopping());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, kEventTimeoutMs));
}

TEST_F(PrintCoreTest, AnInstalledUpdateRestartsTheWayAStopEnds)
{
    PrintCore core(StartMode::Tray, m_screen);
    QSignalSpy finished(&core, &PrintCore::finished);
    // requestRestart ends the core through the same stop path, so stopping is set, and it also
    // marks that a restart is wanted.
    core.requestRestart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, kEventTimeoutMs));
    EXPECT_TRUE(core.restartWanted());
    EXPECT_TRUE(core.stopping());
}

} // namespace
