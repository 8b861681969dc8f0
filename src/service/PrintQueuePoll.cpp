#include "service/PrintQueuePoll.h"

#include "app/Cipher.h"
#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/JsonValue.h"
#include "app/TSetting.h"
#include "service/LinkStatus.h"
#include "service/ServiceClient.h"
#include "tickets/PrintBusy.h"
#include "tickets/ReplyLoader.h"
#include "tickets/TicketsError.h"

#include <QEventLoop>
#include <QTimer>

namespace {

const QString kPollPrefix = QStringLiteral("polling server print queue: ");
const QString kClearPrefix = QStringLiteral("clear from server print queue: ");

// Starts the poll timer again however the cycle ends.
class TimerRestart final
{
public:
    explicit TimerRestart(PollTimer& timer) : m_timer(timer) { m_timer.stop(); }
    ~TimerRestart() { m_timer.start(); }
    TimerRestart(const TimerRestart&) = delete;
    TimerRestart& operator=(const TimerRestart&) = delete;

private:
    PollTimer& m_timer;
};

void logPoll(const QString& message)
{
    writeDebugLog(kPollPrefix + message);
}

} // namespace

void QTimerPollTimer::stop()
{
    m_timer.stop();
}

void QTimerPollTimer::start()
{
    // A timer without an interval never ticks in this program; Qt's would tick continuously.
    if (m_timer.interval() > 0)
        m_timer.start();
}

bool insidePollWindow(const QTime& time, const QTime& from, const QTime& to)
{
    return !(time < from) && !(time > to);
}

std::function<QString(const QString& path, const FormFields& fields)>
pollRequest(ServiceClient& client, LinkStatus& link)
{
    return [&client, &link](const QString& path, const FormFields& fields) {
        try {
            return client.postToService(path, fields, link.wpErrorHandler());
        } catch (const ServiceError&) {
            link.requestFailed();
            return QString();
        }
    };
}

PrintQueuePoll::PrintQueuePoll(PollTimer& timer, PrintBusy& busy, Collaborators collaborators)
    : m_timer(timer), m_busy(busy), m_with(std::move(collaborators))
{
    if (!m_with.pause)
        m_with.pause = &PrintQueuePoll::processEventsFor;
}

void PrintQueuePoll::pollPrintQueue()
{
    TSetting& setting = appSetting();

    if (!setting.pollAlways &&
        !insidePollWindow(Clock::current().now().time(), setting.pollFrom, setting.pollTo)) {
        logPoll(QStringLiteral("not polling (sleep mode)"));
        return;
    }

    if (!setting.internetConnection) {
        if (m_with.updateDisplay)
            m_with.updateDisplay();
        if (setting.internetConnection && m_with.refreshTemplateList)
            m_with.refreshTemplateList();
        return;
    }

    if (!setting.printerLinked) {
        logPoll(QStringLiteral("not polling (printer not linked to server)"));
        return;
    }

    // A test print has the job tables; this tick polls nothing and the next one tries again.
    if (m_busy.isBusy()) {
        logPoll(QStringLiteral("not polling (test ticket printing)"));
        return;
    }
    const PrintBusy::Hold tables(m_busy);
    const TimerRestart restart(m_timer);

    logPoll(QStringLiteral("polling (print server id: %1, printer id: %2)")
                .arg(setting.printServerGUID, setting.printerGUID));

    const QString reply = m_with.postToService(
        QStringLiteral("/printServer_api_poll.php"),
        {{QStringLiteral("printServerGUID"), encryptIdentifier(setting.printServerGUID)},
         {QStringLiteral("printerGUID"), encryptIdentifier(setting.printerGUID)}});

    if (reply.isEmpty())
        return;
    if (!reply.startsWith(u'{') || reply == QStringLiteral("{}") ||
        reply.contains(QStringLiteral("\"job\":[]"))) {
        logPoll(QStringLiteral("no print jobs"));
        return;
    }

    // A reply the program cannot read is left in the queue: nothing is printed or cleared.
    JsonValue parsed;
    QString jobList;
    try {
        parsed = JsonValue::parse(reply);
        jobList = ReplyLoader::buildJobList(parsed);
    } catch (const JsonError& e) {
        logPoll(QStringLiteral("reply not understood (%1)").arg(QString::fromUtf8(e.what())));
        return;
    } catch (const ReplyError& e) {
        logPoll(QStringLiteral("reply not understood (%1)").arg(e.message()));
        return;
    }

    if (!m_with.printJobs) {
        if (!jobList.isEmpty())
            logPoll(QStringLiteral("not printing in configuration mode"));
        return;
    }

    if (setting.printer.isEmpty() || setting.templateFile.isEmpty())
        logPoll(QStringLiteral("no ticket printer and/or ticket template selected"));
    else
        m_with.printJobs(parsed);

    clearPrintQueue(jobList);
}

void PrintQueuePoll::clearPrintQueue(const QString& jobList)
{
    writeDebugLog(kClearPrefix + QStringLiteral("requesting"));
    const FormFields fields{
        {QStringLiteral("job_id"), encryptIdentifier(jobList.chopped(jobList.isEmpty() ? 0 : 1))}};
    // "{}" asks for the request again; a service that keeps answering so must not hold the
    // program for ever, so the attempts are bounded and spaced.
    for (int attempt = 1; attempt <= kMaxClearAttempts; ++attempt) {
        const QString reply =
            m_with.postToService(QStringLiteral("/printServer_api_expunge.php"), fields);
        if (reply != QStringLiteral("{}"))
            break;
        if (attempt < kMaxClearAttempts)
            m_with.pause(kClearRetryPause);
    }
    writeDebugLog(kClearPrefix + QStringLiteral("complete"));
}

void PrintQueuePoll::processEventsFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}
