#pragma once

#include "app/StartMode.h"

#include <QDate>
#include <array>
#include <functional>

struct ProgramSettings;

// The steps of the start sequence, in the order they run when the main window is created.
enum class StartStep
{
    CreateDataFolders,        // data folders and the empty log file; leftover downloads removed
    LoadSettings,             // the settings record from the settings file
    StartPollTimer,           // poll timer set to pollInterval seconds and started
    StartSettingsWatcher,     // tray instance only
    ArmUpdateCheck,           // tray instance only, and only when a scheduled check is due
    AddTrayIcon,              // tray instance only, in the starting state
    WriteSettingsBlock,       // settings block to the log
    LoadSettingsIntoControls, // working copy of the settings in the window's controls
    CheckLink,                // link check with the service, result shown
    RefreshTemplateList,      // the account's templates into the template picker
};
inline constexpr int kStartStepCount = 10;

// Runs the start sequence. The core steps (folders, settings, settings block) are installed
// from the start; every other step is installed by the part of the program that owns it with
// setStep. A step nobody installed is skipped. A step that throws stops the sequence: the
// exception reaches the caller, which reports it and ends the program.
class StartSequence final
{
public:
    explicit StartSequence(StartMode mode);

    void setStep(StartStep step, std::function<void()> action);
    bool hasStep(StartStep step) const;

    // Whether a step runs in this start mode (the tray-only steps do not in configuration mode).
    bool runsInMode(StartStep step) const;

    // Runs the installed steps in order; `today` decides whether the update check is armed.
    void run(const QDate& today) const;

private:
    StartMode m_mode;
    std::array<std::function<void()>, kStartStepCount> m_steps;
};

// Removes from Templates/ and Download/ the temporary files of downloads that no running
// instance is writing: what a run killed in the middle of a download left behind.
void removeLeftoverDownloads();

// A scheduled update check is due when updates are on and either every start checks or today
// is strictly later than updateLastCheck + updateEveryNo days.
bool isScheduledUpdateCheckDue(const ProgramSettings& setting, const QDate& today);
