/*
 * Checks how the first argument picks the start mode and how StartSequence runs its steps. The
 * actions set with setStep run in a fixed order, some are skipped in configuration mode, and the
 * update-check action runs only when a check is due. Around them the sequence does core work of
 * its own: data folders, settings, the settings block in the log, and removal of leftover partial
 * downloads. Each case starts from an empty data folder and records which installed actions ran.
 */
#include "app/StartSequence.h"

#include "TestDataFolder.h"
#include "app/AppError.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "app/StartMode.h"
#include "platform/PartialFile.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Only the exact lower-case words 'config' and 'show' select a mode. Any other text gives Tray,
// including a change of case, surrounding spaces, an option or an empty argument.
TEST(StartMode, ComesFromTheFirstArgumentExactly)
{
    const std::pair<QString, StartMode> cases[] = {{QString(), StartMode::Tray},
                                                   {QStringLiteral("config"), StartMode::Config},
                                                   {QStringLiteral("show"), StartMode::Show},
                                                   {QStringLiteral("Config"), StartMode::Tray},
                                                   {QStringLiteral("SHOW"), StartMode::Tray},
                                                   {QStringLiteral(" show"), StartMode::Tray},
                                                   {QStringLiteral("config "), StartMode::Tray},
                                                   {QStringLiteral("--tray"), StartMode::Tray}};
    for (const auto& [argument, mode] : cases)
        EXPECT_EQ(startModeFromArgument(argument), mode) << argument.toStdString();
    // Configuration windows may run up to 999 at once, tray and show modes allow one instance, and
    // show still counts as a tray instance.
    EXPECT_EQ(maxInstances(StartMode::Tray), 1);
    EXPECT_EQ(maxInstances(StartMode::Show), 1);
    EXPECT_EQ(maxInstances(StartMode::Config), 999);
    EXPECT_TRUE(isTrayInstance(StartMode::Show));
    EXPECT_FALSE(isTrayInstance(StartMode::Config));
}

class StartSequenceTest : public ::testing::Test
{
protected:
    void SetUp() override { resetDataFolder(); }

    // Installs a recording action on every step that has none yet.
    void record(StartSequence& sequence)
    {
        const std::pair<StartStep, const char*> steps[] = {
            {StartStep::StartPollTimer, "poll timer"},
            {StartStep::StartSettingsWatcher, "watcher"},
            {StartStep::ArmUpdateCheck, "update check"},
            {StartStep::AddTrayIcon, "tray icon"},
            {StartStep::LoadSettingsIntoControls, "controls"},
            {StartStep::CheckLink, "link check"},
            {StartStep::RefreshTemplateList, "template list"}};
        for (const auto& [step, name] : steps) {
            const QString text = QLatin1String(name);
            // A later setStep for the same step replaces this action, which the failing-step test
            // relies on.
            sequence.setStep(step, [this, text] { m_ran << text; });
        }
    }

    // Names of the actions in the order they ran; cleared by tests that run a second sequence.
    QStringList m_ran;
};

TEST_F(StartSequenceTest, RunsItsStepsInOrderAndSkipsTrayStepsInConfigurationMode)
{
    StartSequence tray(StartMode::Tray);
    record(tray);
    tray.run(QDate(2024, 3, 1)); // never checked for updates: the check is due
    // Tray mode runs all seven actions in this fixed order.
    EXPECT_EQ(m_ran, QStringList({QStringLiteral("poll timer"), QStringLiteral("watcher"),
                                  QStringLiteral("update check"), QStringLiteral("tray icon"),
                                  QStringLiteral("controls"), QStringLiteral("link check"),
                                  QStringLiteral("template list")}));
    // The core steps ran too: folders, settings and the settings block in the log.
    EXPECT_TRUE(QFileInfo(logFilePath()).size() > 0);
    // The run loaded the settings itself, so the record holds the default poll interval of 10.
    EXPECT_EQ(appSetting().pollInterval, 10);

    m_ran.clear();
    StartSequence config(StartMode::Config);
    record(config);
    config.run(QDate(2024, 3, 1));
    // Configuration mode skips the watcher, the update check and the tray icon, and keeps the rest
    // in order.
    EXPECT_EQ(m_ran, QStringList({QStringLiteral("poll timer"), QStringLiteral("controls"),
                                  QStringLiteral("link check"), QStringLiteral("template list")}));
}

TEST_F(StartSequenceTest, ArmsTheUpdateCheckOnlyWhenOneIsDue)
{
    // The settings are saved first because the sequence loads them from the file when it runs.
    createDataFolders();
    loadSettings(); // every 7 days by default
    appSetting().updateLastCheck = QDate(2024, 3, 1);
    saveSettings();
    StartSequence sequence(StartMode::Show);
    record(sequence);
    sequence.run(QDate(2024, 3, 8)); // 7 days later: not yet
    EXPECT_FALSE(m_ran.contains(QStringLiteral("update check")));
    m_ran.clear();
    // The same sequence runs again with its actions still installed; 8 days after the last check
    // is more than the 7-day default.
    sequence.run(QDate(2024, 3, 9));
    EXPECT_TRUE(m_ran.contains(QStringLiteral("update check")));
}

TEST_F(StartSequenceTest, AFailingStepStopsTheRest)
{
    StartSequence sequence(StartMode::Tray);
    record(sequence);
    // The throwing action replaces the recording one for the watcher step.
    sequence.setStep(StartStep::StartSettingsWatcher,
                     [] { throw AppError(QStringLiteral("watcher failed")); });
    EXPECT_THROW(sequence.run(QDate(2024, 3, 1)), AppError);
    EXPECT_EQ(m_ran, QStringList{QStringLiteral("poll timer")});
    // The settings block comes after the tray steps, so it was not written.
    EXPECT_EQ(QFileInfo(logFilePath()).size(), 0);
}

TEST_F(StartSequenceTest, RemovesThePartialDownloadsNoRunningInstanceIsWriting)
{
    createDataFolders();
    // Creates a 4-byte file and reports whether both the open and the write succeeded.
    const auto make = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("part") == 4;
    };
    // Leftover names take the form '.', the target name, '.partial-' and a short suffix, as here.
    const QString templateLeftover = templatesFolder() + u"/.standard.fr3.partial-a1B2c3"_qs;
    const QString packageLeftover =
        downloadFolder() + u"/.printserver_7.5_amd64.deb.partial-Zz09Zz"_qs;
    // A name of the same form in the Log folder lies outside the folders the sequence cleans, so
    // it must survive.
    const QString logLeftover = logFolder() + u"/.log.txt.partial-a1B2c3"_qs;
    const QString kept[] = {templatesFolder() + u"/standard.fr3"_qs,
                            downloadFolder() + u"/version.txt"_qs, logLeftover};
    for (const QString& path : {templateLeftover, packageLeftover})
        ASSERT_TRUE(make(path));
    for (const QString& path : kept)
        ASSERT_TRUE(make(path));
    // A download a running instance is writing at this moment.
    PartialFile underWay(templatesFolder() + u"/other.fr3"_qs);
    // The open PartialFile holds its temporary file the way a running instance would, and the
    // cleanup must leave it alone.
    ASSERT_TRUE(underWay.open());

    StartSequence sequence(StartMode::Config);
    sequence.run(QDate(2024, 5, 1));

    EXPECT_FALSE(QFile::exists(templateLeftover));
    EXPECT_FALSE(QFile::exists(packageLeftover));
    for (const QString& path : kept)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFile::exists(underWay.temporaryPath()));
    // Each cleaned folder gets one log line giving how many files were removed from it.
    EXPECT_EQ(logLinesEqual(u"Removed 1 partial download(s) an earlier run left in "_qs +
                            templatesFolder()),
              1);
    EXPECT_EQ(logLinesEqual(u"Removed 1 partial download(s) an earlier run left in "_qs +
                            downloadFolder()),
              1);
}

} // namespace
