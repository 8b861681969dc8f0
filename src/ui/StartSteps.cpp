#include "ui/StartSteps.h"

#include "app/StartSequence.h"
#include "platform/TerminationSignals.h"
#include "service/ServiceSession.h"
#include "ui/GracefulStop.h"
#include "ui/PrintLoop.h"
#include "ui/ProgramRestart.h"
#include "ui/TfrmMain.h"
#include "update/UpdateChecker.h"

#include <QTimer>

StartParts installStartSteps(TfrmMain& form)
{
    StartSequence& sequence = form.startSequence();

    // CreateDataFolders, LoadSettings and WriteSettingsBlock come installed with the sequence.
    // The poll timer, the settings file watcher, the tray icon and the filling of the settings
    // controls are the window's own steps.
    form.installOwnSteps();

    // The service client lives as long as the window; the link check runs at its place, after
    // Apply Changes and after the settings file changed.
    auto* service = new ServiceSession(form, &form);
    const auto linkCheck = [service] { service->linkStatus().updateDisplay(); };
    sequence.setStep(StartStep::CheckLink, linkCheck);
    form.setLinkCheckHandler(linkCheck);
    // The update checker: the scheduled check (armed only when isScheduledUpdateCheckDue says
    // one is due) and "Check for Updates". Once an installed update has replaced the program it
    // ends as Exit does and starts again.
    auto* updates = new UpdateChecker(service->client(), form, &form);
    updates->setLinkCheck(linkCheck);
    // The restart waits for the poll tick in progress: ending inside it could leave a printed
    // job uncleared, to be printed again by the new version.
    auto* restart = new GracefulStop([&form] { form.tmrPoll()->stop(); },
                                     [&form] { return form.pollTickRunning(); },
                                     [&form] {
                                         requestRestart();
                                         form.closeForGood();
                                     },
                                     &form);
    updates->setRestartProgram([restart] { restart->request(); });
    sequence.setStep(StartStep::ArmUpdateCheck, [updates] { updates->armScheduledCheck(); });
    form.setCheckForUpdatesHandler([updates] { updates->checkOnRequest(); });
    // The template list step, the tick of tmrPoll and "Print Test Ticket"; the window asks
    // the same catalogue for the list on the Printer Settings page and for the template file
    // that Apply Changes and the preview need.
    auto* printLoop = new PrintLoop(form, *form.tmrPoll(), form.startMode(), *service, &form);
    printLoop->install(form);
    // A stop request (SIGTERM in tray mode) makes the job being printed the last.
    printLoop->setStopRequested(&TerminationSignals::received);
    form.setTemplateListHandler([printLoop] { printLoop->refreshTemplateList(); });
    form.setTemplateDownloadHandler(
        [printLoop](const QString& fileName) { printLoop->downloadTemplates(fileName); });
    form.setPrinterIdChangeHandler([printLoop](const QString& previousPrinterGUID) {
        printLoop->printerIdChanged(previousPrinterGUID);
    });
    return {printLoop, updates};
}
