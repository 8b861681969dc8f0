#pragma once

#include "platform/InstanceChannel.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

class PrintCore;

// "printServer [--instance NAME] --status [--json]": how printing goes on this data folder, for
// a person or a monitoring check. What only the running instance knows (link, last poll, a
// request past its deadline) it answers over its instance socket; the rest (settings, printer,
// journal) is read from the data folder, so the query also answers when none runs. Exit status
// 0 when printing is healthy, 1 when not, 3 when no instance runs; 64 for a wrong argument.
int runStatusCommand(int argc, char** argv);

// The mode ("headless", "tray", "show") of the instance that answers on `socket`; nothing when
// it does not answer within `timeoutMs`.
std::optional<QString> runningInstanceMode(const QString& socket, int timeoutMs);

inline constexpr int kStatusHealthy = 0;
inline constexpr int kStatusUnhealthy = 1;
inline constexpr int kStatusNotRunning = 3;

// What the running instance says about itself: kept up to date from the core's ticks.
class RunningInstanceStatus final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunningInstanceStatus)

public:
    // `mode`: the mode in words ("headless", "tray", "show").
    RunningInstanceStatus(PrintCore& core, QString mode, QObject* parent = nullptr);

    // The instance's part of a status report.
    QJsonObject report() const;
    // The state in words, one line: link, printer, last poll.
    QString summary() const;
    // A transfer to the service runs past its deadline: the transport is stuck.
    bool requestOverdue() const;

    // Answers the "status" message with report() as one line of JSON; false for any other.
    bool answer(const QByteArray& message, const InstanceServer::Reply& reply) const;

signals:
    // A tick ended, or the printer's state shown changed.
    void changed();

public slots:
    void setPrinterProblem(const QString& problem);

private:
    PrintCore& m_core;
    QString m_mode;
    QDateTime m_lastPoll;
    QString m_lastPollError;
    QString m_printerProblem;
};
