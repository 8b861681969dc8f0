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

namespace {

// The window's actions as the core carries them out. A child of the window: it lives as long
// as the window that asks.
class CoreWindowActions final : public QObject, public SettingsWindowActions
{
public:
    CoreWindowActions(PrintCore& core, SettingsWindow& window)
        : QObject(&window), m_core(core), m_window(window)
    {}

    void checkLink(std::function<void()> done) override { m_core.checkLink(std::move(done)); }
    void refreshTemplateList() override { m_core.cycle().refreshTemplateList(); }
    void downloadTemplates(const QString& file,
                           std::function<void(std::exception_ptr)> done) override
    {
        m_core.cycle().downloadTemplates(file, std::move(done));
    }
    bool checkForUpdates() override { return m_core.updates().checkOnRequest(); }
    void printTestTicket(const QString& printerText, const QString& templateText,
                         const QString& printer, const QString& file) override
    {
        m_core.cycle().printTestTicket(m_window, printerText, templateText, {printer, file});
    }
    // The Print History page reprints through the cycle, in the instance that prints.
    bool printsBookings() const override { return m_core.cycle().printsBookings(); }
    void reprint(const QString& key, Reprint::Done done) override
    {
        m_core.cycle().reprint(key, std::move(done));
    }
    Reprint::Outcome markPrinted(const QString& key) override
    {
        return m_core.cycle().markPrinted(key);
    }

private:
    PrintCore& m_core;
    SettingsWindow& m_window;
};

} // namespace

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

    form.setActions(new CoreWindowActions(*core, form));
    QObject::connect(&core->updates(), &UpdateChecker::checkEnded, &form,
                     [&form] { form.updateCheckEnded(); });
    PrintCycle* cycle = &core->cycle();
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
