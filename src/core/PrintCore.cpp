#include "core/PrintCore.h"

#include "app/AppTitle.h"
#include "app/ErrorGuard.h"
#include "app/Screen.h"
#include "app/StartSequence.h"
#include "core/GracefulStop.h"
#include "core/PrintCycle.h"
#include "core/SettingsFileWatcher.h"
#include "platform/TerminationSignals.h"
#include "service/LinkStatus.h"
#include "service/ServiceSession.h"
#include "update/UpdateChecker.h"

#include <QTimer>
#include <algorithm>
#include <limits>
#include <utility>

PrintCore::PrintCore(StartMode mode, Screen& screen, QObject* parent)
    : QObject(parent), m_mode(mode), m_screen(screen), m_settings(new SettingsStore(this)),
      m_service(new ServiceSession(screen, this)), m_pollTimer(new QTimer(this)),
      m_cycle(new PrintCycle(screen, *m_pollTimer, mode, *m_service, this)),
      m_updates(new UpdateChecker(m_service->client(), screen, this)),
      m_stop(new GracefulStop(
          [this] {
              m_pollTimer->stop();
              m_updates->callOff();
          },
          [this] { return m_starting || tickRunning() || m_updates->isChecking(); },
          [this] { emit finished(); }, this))
{
    m_pollTimer->setObjectName(QStringLiteral("tmrPoll"));
    connect(m_pollTimer, &QTimer::timeout, this, &PrintCore::pollTick);
    connect(m_settings, &SettingsStore::changed, this, &PrintCore::settingsChanged);
    connect(m_settings, &SettingsStore::reloadFailed, this, [this](const QString& reason) {
        m_screen.notify(appTitle(), reason, MessageIcon::Error);
    });

    m_updates->setLinkCheck([this] { checkLink(); });
    m_updates->setSaveSettings([this] { m_settings->save(); });
    // An installed update replaced the program: it ends as a stop does, once the poll in
    // progress is through (ending inside it could leave a printed job uncleared, to be printed
    // again by the new version), and starts again.
    m_updates->setRestartProgram([this] { requestRestart(); });
    // A stop request (SIGTERM) makes the job being printed the last.
    m_cycle->setStopRequested([this] { return m_stopping || TerminationSignals::received(); });
}

PrintCore::~PrintCore()
{
    m_pollTimer->stop();
}

void PrintCore::installSteps(StartSequence& sequence)
{
    sequence.setStep(StartStep::StartPollTimer, [this] { startPollTimer(); });
    sequence.setStep(StartStep::StartSettingsWatcher, [this] { m_settings->startWatching(); });
    sequence.setStep(StartStep::ArmUpdateCheck, [this] { m_updates->armScheduledCheck(); });
    // The template list goes out once the link check has its answer, in the order the start
    // has always had: a failed list request must not be what first notices an outage, which
    // would take the link check's no-connection box away.
    sequence.setStep(StartStep::CheckLink, [this] {
        m_startLinkCheck = true;
        checkLink([this] {
            m_startLinkCheck = false;
            if (const std::function<void()> next = std::exchange(m_afterStartLinkCheck, {}))
                next();
        });
    });
    sequence.setStep(StartStep::RefreshTemplateList, [this] {
        if (m_startLinkCheck)
            m_afterStartLinkCheck = [this] { m_cycle->refreshTemplateList(); };
        else
            m_cycle->refreshTemplateList();
    });
}

void PrintCore::startPollTimer()
{
    m_pollTimer->stop();
    setPollInterval();
    if (m_pollTimer->interval() > 0 && !m_stopping)
        m_pollTimer->start();
}

void PrintCore::setPollInterval()
{
    // A poll interval of 0 or less gives no ticks at all, as a timer of interval 0 never
    // fires in the program's tradition (the cycle does not start one); Qt's would fire
    // continuously.
    const qint64 ms = std::max<qint64>(0, qint64(appSetting().pollInterval) * 1000);
    m_pollTimer->setInterval(
        static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max())));
    if (ms == 0)
        m_pollTimer->stop();
}

void PrintCore::pollTick()
{
    // Once the program is stopping, no new cycle starts.
    if (m_stopping || TerminationSignals::received())
        return;
    // Nobody may be watching a poll: an error is a notice, never a box that waits.
    runUnattended(&m_screen, [this] { m_cycle->pollTick(); });
}

bool PrintCore::tickRunning() const
{
    return m_cycle->tickRunning();
}

void PrintCore::checkLink(std::function<void()> done)
{
    m_service->linkStatus().updateDisplayAsync(this, std::move(done));
}

QString PrintCore::runStart(TerminationSignals& termination, const std::function<void()>& run)
{
    connect(&termination, &TerminationSignals::terminationRequested, this, &PrintCore::requestStop);
    m_starting = true;
    if (TerminationSignals::received())
        requestStop();
    QString failure;
    try {
        run();
    } catch (...) {
        failure = currentExceptionText();
    }
    m_starting = false;
    return failure;
}

void PrintCore::requestStop()
{
    m_stopping = true;
    emit stopRequested();
    m_stop->request();
}

void PrintCore::requestRestart()
{
    m_restart = true;
    requestStop();
}

void PrintCore::settingsChanged(const ProgramSettings& before, SettingsStore::Origin origin)
{
    if (origin == SettingsStore::Origin::Program)
        return;
    const ProgramSettings& now = appSetting();
    // A save by another instance comes with nobody watching this one.
    const auto apply = [&] {
        // What the old printer ID printed and has not confirmed cleared is cleared before the
        // new ID is polled: the journal files it under the old ID, which the new ID's polls
        // never reach.
        if (now.printerGUID != before.printerGUID)
            m_cycle->printerIdChanged(before.printerGUID);
        // A new interval takes effect at once, in every mode.
        // A cycle in progress starts the timer again when it ends, with the new interval.
        if (now.pollInterval != before.pollInterval) {
            if (tickRunning())
                setPollInterval();
            else
                startPollTimer();
        }
        // Apply Changes checks the link itself, after its own steps; a save by another
        // instance is checked here.
        if (origin == SettingsStore::Origin::File) {
            // Neither waits for the service: the window and the tray go on meanwhile.
            const bool newPrinter = now.printerGUID != before.printerGUID;
            checkLink([this, newPrinter] {
                // Another printer ID may belong to another account, with templates of its own.
                if (newPrinter)
                    m_cycle->refreshTemplateList();
            });
        }
    };
    if (origin == SettingsStore::Origin::File)
        runUnattended(&m_screen, apply);
    else
        runGuarded(&m_screen, apply);
}
