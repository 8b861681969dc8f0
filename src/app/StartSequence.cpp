/*
 * Holds one optional action per start step and runs them in enum order. A step is skipped when it
 * is not installed, not meant for this start mode or, for the update check, not yet due. The
 * constructor installs the folder, settings and log steps; the rest are added later with setStep.
 */
#include "app/StartSequence.h"

#include "app/DebugLog.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"
#include "platform/PartialFile.h"

#include <utility>

StartSequence::StartSequence(StartMode mode) : m_mode(mode)
{
    setStep(StartStep::CreateDataFolders, [] {
        createDataFolders();
        removeLeftoverDownloads();
    });
    setStep(StartStep::LoadSettings, [] { loadSettings(); });
    setStep(StartStep::WriteSettingsBlock, [] { writeDebugLogSettings(); });
}

void StartSequence::setStep(StartStep step, std::function<void()> action)
{
    // at() throws std::out_of_range for a step value outside the enum rather than writing past the
    // array.
    m_steps.at(static_cast<size_t>(step)) = std::move(action);
}

bool StartSequence::hasStep(StartStep step) const
{
    return static_cast<bool>(m_steps.at(static_cast<size_t>(step)));
}

bool StartSequence::runsInMode(StartStep step) const
{
    switch (step) {
    case StartStep::StartSettingsWatcher:
    case StartStep::ArmUpdateCheck:
    case StartStep::AddTrayIcon:
        return isTrayInstance(m_mode);
    default:
        return true;
    }
}

void StartSequence::run(const QDate& today) const
{
    for (int i = 0; i < kStartStepCount; ++i) {
        const auto step = static_cast<StartStep>(i);
        const std::function<void()>& action = m_steps.at(static_cast<size_t>(i));
        if (!action || !runsInMode(step))
            continue;
        // Checked at run time, after LoadSettings has filled appSetting(), so the schedule read
        // from the file decides.
        if (step == StartStep::ArmUpdateCheck && !isScheduledUpdateCheckDue(appSetting(), today))
            continue;
        action();
    }
}

void removeLeftoverDownloads()
{
    for (const QString& folder : {templatesFolder(), downloadFolder()}) {
        const int removed = PartialFile::removeLeftovers(folder);
        if (removed > 0)
            writeDebugLog(QStringLiteral("Removed %1 partial download(s) an earlier run left in %2")
                              .arg(removed)
                              .arg(folder));
    }
}

bool isScheduledUpdateCheckDue(const ProgramSettings& setting, const QDate& today)
{
    if (!setting.updateOn)
        return false;
    if (setting.updateEvery)
        return true;
    const QDate last =
        setting.updateLastCheck.isValid() ? setting.updateLastCheck : neverCheckedDate();
    // Example: with updateEveryNo 7 and a last check on day D, the check is not due on D+7 and is
    // due from D+8. An invalid stored date counts as never checked.
    return today > last.addDays(setting.updateEveryNo);
}
