#include "ui/StartSteps.h"

#include "app/StartSequence.h"
#include "service/ServiceSession.h"
#include "ui/PrintLoop.h"
#include "ui/TfrmMain.h"
#include "update/UpdateChecker.h"

void installStartSteps(TfrmMain& form)
{
    StartSequence& sequence = form.startSequence();

    // CreateDataFolders, LoadSettings and WriteSettingsBlock come installed with the sequence.

    // The poll timer and the tray icon are the window's own steps.
    form.installOwnSteps();
    // Each tick of tmrPoll runs the handler installed here, inside the error guard:
    //   form.setPollTimerHandler([...] { pollPrintQueue(...); });
    // (not installed yet: the poll cycle has not been built).

    // StartStep::StartSettingsWatcher: to be installed by the settings file watcher.

    // StartStep::LoadSettingsIntoControls: to be installed by the settings pages.
    // The service client lives as long as the window; the link check runs at its place.
    auto* service = new ServiceSession(form, &form);
    sequence.setStep(StartStep::CheckLink, [service] { service->linkStatus().updateDisplay(); });
    // The update checker: the scheduled check (armed only when isScheduledUpdateCheckDue says
    // one is due) and "Check for Updates". After handing a package over it ends the program
    // as Exit does.
    auto* updates = new UpdateChecker(service->client(), form, &form);
    updates->setLinkCheck([service] { service->linkStatus().updateDisplay(); });
    updates->setEndProgram([&form] { form.closeForGood(); });
    sequence.setStep(StartStep::ArmUpdateCheck, [updates] { updates->armScheduledCheck(); });
    form.setCheckForUpdatesHandler([updates] { updates->btnCheckForUpdatesClick(); });
    // The template list step, the tick of tmrPoll and "Print Test Ticket".
    auto* printLoop = new PrintLoop(form, *form.tmrPoll(), form.startMode(), *service, &form);
    printLoop->install(form);
    // StartStep::RefreshTemplateList: to be installed by the template catalogue.

    // Window actions owned elsewhere, installed here when they exist:
    //   form.setApplyChangesHandler(...), form.setUserManualHandler(...),
    //   form.setAboutHandler(...).
}

std::unique_ptr<QObject> createDataModule(StartMode mode)
{
    if (mode == StartMode::Config)
        return nullptr; // configuration mode has no job tables
    // The job tables are not built yet; their data module is created here when they are.
    return nullptr;
}
