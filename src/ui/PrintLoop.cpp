#include "ui/PrintLoop.h"

#include "app/AppError.h"
#include "app/AppTitle.h"
#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/JsonValue.h"
#include "app/TSetting.h"
#include "report/Report.h"
#include "service/PrintQueuePoll.h"
#include "service/ServiceSession.h"
#include "service/TemplateCatalogue.h"
#include "tickets/JobPrinter.h"
#include "tickets/JobTables.h"
#include "tickets/PrintBusy.h"
#include "tickets/PrintJournal.h"
#include "tickets/PrinterList.h"
#include "tickets/Reprint.h"
#include "tickets/TestTicket.h"
#include "ui/PrintHistoryPage.h"
#include "ui/SettingsPages.h"
#include "ui/TJHComboBox.h"
#include "ui/TfrmMain.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QPrintDialog>
#include <QPushButton>
#include <QTimer>

struct PrintLoop::Parts
{
    Parts(Screen& screen, QTimer& pollTimer, StartMode mode, ServiceSession& service)
        : catalogue(service.client(), service.linkStatus(), screen),
          printer(report, [this](const QString& name) { catalogue.downloadTemplates(name); }),
          testTicket(printer, tables, busy), timer(pollTimer),
          poll(timer, busy, journalAccess(mode), collaborators(screen, mode, service)),
          reprint(journalAccess(mode), reprintCollaborators(screen))
    {
        // What the engine notices in a template (unknown parts, expressions it cannot
        // evaluate) belongs in the troubleshooting log that support staff read.
        report.setLogSink([](const QString& message) { writeDebugLog(message); });
        openJournal = journalAccess(mode);
    }

    // Only an instance that prints keeps the journal; a configuration window leaves jobs to it.
    PrintQueuePoll::JournalAccess journalAccess(StartMode mode)
    {
        if (mode == StartMode::Config)
            return {};
        return [this]() -> PrintJournal& {
            if (!journal)
                journal = std::make_unique<PrintJournal>(PrintJournal::defaultPath());
            return *journal;
        };
    }

    PrintQueuePoll::Collaborators collaborators(Screen& screen, StartMode mode,
                                                ServiceSession& service)
    {
        PrintQueuePoll::Collaborators with;
        with.postToService = pollRequest(service.client(), service.linkStatus());
        LinkStatus* link = &service.linkStatus();
        with.updateDisplay = [link] { link->updateDisplay(); };
        with.refreshTemplateList = [this] { catalogue.refreshTemplateList(); };
        // A configuration instance leaves the jobs it finds to the tray instance.
        if (mode != StartMode::Config) {
            with.printJob = [this](const JsonValue& job, qsizetype position,
                                   const JobPrinter::BeforeSubmit& beforeSubmit) {
                if (stopRequested && stopRequested())
                    throw AppError(QStringLiteral("the print server is stopping; the job stays "
                                                  "queued for its next start"));
                return printer.printReplyJob(tables, job, position, beforeSubmit);
            };
        }
        with.printerProblem = &printerProblem;
        with.notify = [&screen](const QString& text) {
            screen.notify(appTitle(), text, MessageIcon::Warning);
        };
        with.showPrinterState = [&screen](const QString& problem) {
            screen.showPrinterState(problem);
        };
        return with;
    }

    Reprint::Collaborators reprintCollaborators(Screen& screen)
    {
        Reprint::Collaborators with;
        with.printJob = [this](const JsonValue& job, const JobPrinter::BeforeSubmit& before) {
            const PrintBusy::Hold hold(busy);
            return printer.printReplyJob(tables, job, 0, before, JobPrinter::Use::Reprint);
        };
        with.busy = [this] { return busy.isBusy(); };
        with.notify = [&screen](const QString& text) {
            screen.notify(appTitle(), text, MessageIcon::Warning);
        };
        return with;
    }

    TemplateCatalogue catalogue;
    Report report;
    JobTables tables;
    PrintBusy busy;
    JobPrinter printer;
    TestTicket testTicket;
    QTimerPollTimer timer;
    PrintQueuePoll poll;
    Reprint reprint;
    std::unique_ptr<PrintJournal> journal;
    std::function<bool()> stopRequested;
    // The journal the poll uses; empty in configuration mode.
    PrintQueuePoll::JournalAccess openJournal;
};

PrintLoop::PrintLoop(Screen& screen, QTimer& pollTimer, StartMode mode, ServiceSession& service,
                     QObject* parent)
    : QObject(parent), m_screen(screen),
      m_parts(std::make_unique<Parts>(screen, pollTimer, mode, service)),
      m_followTimer(new QTimer(this))
{
    // Jobs at the printer are followed between polls, so that one that failed there is said
    // at once and none waits for the window or the next poll.
    m_followTimer->setObjectName(QStringLiteral("tmrFollow"));
    m_followTimer->setInterval(kFollowInterval);
    connect(m_followTimer, &QTimer::timeout, this, &PrintLoop::followTick);
}

PrintLoop::~PrintLoop() = default;

void PrintLoop::setStopRequested(std::function<bool()> stopRequested)
{
    m_parts->stopRequested = std::move(stopRequested);
}

void PrintLoop::install(TfrmMain& form)
{
    m_form = &form;
    form.startSequence().setStep(StartStep::RefreshTemplateList, [this] { refreshTemplateList(); });
    form.setPollTimerHandler([this] { pollTick(); });
    // A template that asks for a print dialog gets one, but only where someone can answer
    // it: without a screen the job prints as the template stands.
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
        m_parts->report.setPrintDialogHandler([&form](QPrinter& printer) {
            QPrintDialog dialog(&printer, &form);
            return dialog.exec() == QDialog::Accepted;
        });
    }

    SettingsPages* pages = form.pages();
    pages->historyPage->setScreen(&form);
    if (m_parts->openJournal)
        pages->historyPage->setReprintHandler([this](const QString& key) { return reprint(key); });
    connect(pages->btnPrintTestTicket, &QPushButton::clicked, this,
            [this] { runGuarded(m_form, [this] { btnPrintTestTicketClick(); }); });
}

void PrintLoop::pollTick()
{
    if (m_inTick)
        return;
    m_inTick = true;
    runReported([this] {
        clearForPreviousPrinters();
        m_parts->poll.pollPrintQueue();
    });
    m_inTick = false;
    followWhileNeeded();
}

void PrintLoop::printerIdChanged(const QString& previousPrinterGUID)
{
    // A configuration window leaves it to the instance that prints, which sees the change in
    // the settings file.
    if (!m_parts->openJournal || previousPrinterGUID.isEmpty())
        return;
    if (!m_previousPrinters.contains(previousPrinterGUID))
        m_previousPrinters.append(previousPrinterGUID);
    // In the middle of a cycle (a request keeps the interface alive), the next one does it.
    if (m_inTick)
        return;
    m_inTick = true;
    runReported([this] { clearForPreviousPrinters(); });
    m_inTick = false;
}

void PrintLoop::clearForPreviousPrinters()
{
    const QString current = appSetting().printerGUID;
    // A copy: a change that arrives while a clearing waits for its reply adds to the list.
    const QStringList previous = m_previousPrinters;
    for (const QString& printerGUID : previous) {
        // Back to that ID: its own polls clear it.
        if (printerGUID != current) {
            const QString key = PrintJournal::printerKey(printerGUID);
            PrintJournal& journal = m_parts->openJournal();
            const QStringList ids = journal.toClear(key);
            if (!ids.isEmpty()) {
                writeDebugLog(QStringLiteral("clear from server print queue: jobs %1 printed for "
                                             "the previous printer ID %2")
                                  .arg(ids.join(QStringLiteral(", ")), maskPrinterId(printerGUID)));
                // Marked before it goes out, as every clearing is. Only a poll with that ID
                // could confirm it, and the program no longer polls with it: the rows stay
                // unconfirmed, so should the ID come back, its first polls confirm or clear
                // them again, and none of its jobs prints twice.
                journal.recordClearRequested(key, ids);
                if (!m_parts->poll.clearPrintQueue(ids.join(u',') + u','))
                    continue;
            }
        }
        m_previousPrinters.removeAll(printerGUID);
    }
}

void PrintLoop::runReported(const std::function<void()>& step)
{
    // Nobody may be watching: the reason a cycle ended goes to the log and to a message that
    // waits for nobody, shown once while the same error repeats.
    try {
        step();
        m_lastTickError.clear();
    } catch (...) {
        reportTickError(currentExceptionText());
    }
}

void PrintLoop::followTick()
{
    if (m_inTick)
        return;
    m_inTick = true;
    try {
        m_parts->poll.followPrintedJobs();
    } catch (...) {
        reportTickError(currentExceptionText());
    }
    m_inTick = false;
    followWhileNeeded();
}

void PrintLoop::followWhileNeeded()
{
    if (!m_parts->poll.following())
        m_followTimer->stop();
    else if (!m_followTimer->isActive())
        m_followTimer->start();
}

void PrintLoop::reportTickError(const QString& text)
{
    if (text == m_lastTickError)
        return;
    m_lastTickError = text;
    writeDebugLog(QStringLiteral("polling server print queue: cycle ended (%1)").arg(text));
    m_screen.notify(appTitle(), text, MessageIcon::Error);
}

Reprint::Outcome PrintLoop::reprint(const QString& key)
{
    if (!m_parts->openJournal)
        return {Reprint::Result::Refused,
                QStringLiteral("a configuration window prints no bookings")};
    return m_parts->reprint.reprint(key);
}

void PrintLoop::refreshTemplateList()
{
    m_parts->catalogue.refreshTemplateList();
}

void PrintLoop::downloadTemplates(const QString& fileName)
{
    m_parts->catalogue.downloadTemplates(fileName);
}

void PrintLoop::btnPrintTestTicketClick()
{
    if (!m_form)
        return; // only the window has the button
    // The choices on screen, applied or not: the test ticket is how a box office tries them.
    SettingsPages* pages = m_form->pages();
    const TestTicket::Target target{pages->cmbTicketPrinter->currentText(),
                                    pages->jhcmbTicketTemplate->Actual()};
    m_parts->testTicket.printAndReport(*m_form, pages->cmbTicketPrinter->currentText(),
                                       pages->jhcmbTicketTemplate->currentText(), target);
}
