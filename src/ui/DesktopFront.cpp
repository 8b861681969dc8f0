#include "ui/DesktopFront.h"

#include "app/StartSequence.h"
#include "core/PrintCore.h"
#include "core/PrintCycle.h"
#include "ui/SettingsPages.h"
#include "ui/SettingsWindow.h"
#include "update/UpdateChecker.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPrintDialog>
#include <QWidget>

PrintCore& attachCore(SettingsWindow& form)
{
    auto* core = new PrintCore(form.startMode(), form, &form);
    subscribe(form, *core);
    return *core;
}

void subscribe(SettingsWindow& form, PrintCore& coreObject)
{
    PrintCore* core = &coreObject;
    // CreateDataFolders, LoadSettings and WriteSettingsBlock come installed with the sequence.
    // The tray icon and the filling of the settings controls are the window's own steps; the
    // poll timer, the settings watcher, the update check, the link check and the template list
    // are the core's.
    form.installOwnSteps();
    core->installSteps(form.startSequence());
    form.setSettingsStore(&core->settings());

    form.setLinkCheckHandler(
        [core](std::function<void()> done) { core->checkLink(std::move(done)); });
    form.setCheckForUpdatesHandler([core] { return core->updates().checkOnRequest(); });
    QObject::connect(&core->updates(), &UpdateChecker::checkEnded, &form,
                     [&form] { form.updateCheckEnded(); });
    PrintCycle* cycle = &core->cycle();
    form.setTemplateListHandler([cycle] { cycle->refreshTemplateList(); });
    form.setTemplateDownloadHandler(
        [cycle](const QString& fileName, std::function<void(std::exception_ptr)> done) {
            cycle->downloadTemplates(fileName, std::move(done));
        });
    form.setTestTicketHandler([cycle, &form](const QString& printerText,
                                             const QString& templateText, const QString& printer,
                                             const QString& file) {
        cycle->printTestTicket(form, printerText, templateText, {printer, file});
    });
    // The Print History page reprints through the cycle, in the instance that prints.
    if (cycle->printsBookings()) {
        form.setReprintHandler([cycle](const QString& key, Reprint::Done done) {
            cycle->reprint(key, std::move(done));
        });
        form.setMarkPrintedHandler([cycle](const QString& key) { return cycle->markPrinted(key); });
    }
    // A template that asks for a print dialog gets one, but only where someone can answer
    // it: without a screen the job prints as the template stands.
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
        cycle->setPrintDialogHandler([&form](QPrinter& printer) {
            QPrintDialog dialog(&printer, &form);
            return dialog.exec() == QDialog::Accepted;
        });
    }
    // An open box is answered as its Escape key would, as nobody is there to answer it: a stop
    // must not wait for somebody.
    QObject::connect(core, &PrintCore::stopRequested, &form, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    // Moving into a notification area that appeared later takes a new start, made as an
    // installed update makes it.
    QObject::connect(&form, &SettingsWindow::newStartWanted, core, &PrintCore::requestRestart);
}
