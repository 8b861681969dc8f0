/*
 * Keeps what a status query reports about the running instance. The last poll time and its error
 * are updated each time the cycle's tick ends, and the printer problem is set from outside.
 * Whether a service transfer is overdue is read only when a report is made. answer() replies with
 * compact JSON only to the exact status request, and summary() gives the same state as one line.
 * changed is emitted on each tick end and on each real change of the printer problem.
 */
#include "core/RunningInstanceStatus.h"

#include "app/LinkState.h"
#include "app/VersionInfo.h"
#include "core/PrintCore.h"
#include "core/PrintCycle.h"
#include "service/ServiceClient.h"
#include "service/ServiceSession.h"

#include <QJsonDocument>
#include <QStringList>
#include <chrono>
#include <unistd.h>
#include <utility>

namespace {

// How far past its deadline a transfer may still run before the transport counts as stuck: the
// transport ends a transfer at its deadline, so this is only slack for it to do so.
constexpr std::chrono::milliseconds kOverdueGrace{15000};

QString linkWord()
{
    const LinkState& link = appLinkState();
    // Having no connection outranks the link state: offline, the report says "no connection" even
    // for a linked printer.
    if (!link.internetConnection)
        return QStringLiteral("no connection");
    return link.printerLinked ? QStringLiteral("linked") : QStringLiteral("not linked");
}

QString isoTime(const QDateTime& time)
{
    // Converted to a fixed offset equal to the time's own, so the ISO text carries that offset
    // explicitly.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

} // namespace

RunningInstanceStatus::RunningInstanceStatus(PrintCore& core, QString mode, QObject* parent)
    : QObject(parent), m_core(core), m_mode(std::move(mode))
{
    connect(&core.cycle(), &PrintCycle::tickEnded, this, [this](const QString& error) {
        // An empty error marks the poll as successful.
        m_lastPoll = QDateTime::currentDateTime();
        m_lastPollError = error;
        emit changed();
    });
}

void RunningInstanceStatus::setPrinterProblem(const QString& problem)
{
    // The same text again emits nothing, so changed follows only real changes.
    if (problem == m_printerProblem)
        return;
    m_printerProblem = problem;
    emit changed();
}

bool RunningInstanceStatus::requestOverdue() const
{
    // A transfer counts as overdue only once it is 15 seconds past its deadline.
    return m_core.service().client().transferPastDeadline(kOverdueGrace);
}

QJsonObject RunningInstanceStatus::report() const
{
    QJsonObject report;
    report[QStringLiteral("mode")] = m_mode;
    report[QStringLiteral("pid")] = static_cast<qint64>(::getpid());
    report[QStringLiteral("version")] = getVersionInfo(vtFileVersion);
    report[QStringLiteral("link")] = linkWord();
    report[QStringLiteral("account")] = appLinkState().printerAccount;
    report[QStringLiteral("printerDescription")] = appLinkState().printerDesc;
    // Before the first tick the key still appears, as an empty object. A tick that ended with the
    // error "timeout" reports ok false and result "timeout".
    if (m_lastPoll.isValid())
        report[QStringLiteral("lastPoll")] =
            QJsonObject{{QStringLiteral("time"), isoTime(m_lastPoll)},
                        {QStringLiteral("ok"), m_lastPollError.isEmpty()},
                        {QStringLiteral("result"),
                         m_lastPollError.isEmpty() ? QStringLiteral("ok") : m_lastPollError}};
    else
        report[QStringLiteral("lastPoll")] = QJsonObject();
    report[QStringLiteral("requestOverdue")] = requestOverdue();
    return report;
}

QString RunningInstanceStatus::summary() const
{
    const LinkState& link = appLinkState();
    // The parts are joined with "; ": the link, then the printer problem only when one is set,
    // then the poll state.
    QStringList parts;
    if (!link.internetConnection)
        parts << QStringLiteral("Unable to connect to Quillbay website");
    else if (link.printerLinked)
        parts << QStringLiteral("Linked to %1 account").arg(link.printerAccount);
    else
        parts << QStringLiteral("Not linked to your Quillbay account");
    if (!m_printerProblem.isEmpty())
        parts << m_printerProblem;
    if (!m_lastPoll.isValid())
        parts << QStringLiteral("no poll yet");
    else if (!m_lastPollError.isEmpty())
        parts << QStringLiteral("last poll failed: %1").arg(m_lastPollError);
    else
        parts << QStringLiteral("polling");
    return parts.join(QStringLiteral("; "));
}

bool RunningInstanceStatus::answer(const QByteArray& message,
                                   const InstanceServer::Reply& reply) const
{
    // Needs an exact match, unlike the reprint request, which is matched by its prefix.
    if (message != kStatusRequest)
        return false;
    reply(QJsonDocument(report()).toJson(QJsonDocument::Compact));
    return true;
}
