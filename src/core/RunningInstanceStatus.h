#pragma once

#include "platform/InstanceChannel.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

class PrintCore;

// The request `printServer --status` sends over the instance socket.
inline const QByteArray kStatusRequest = QByteArrayLiteral("status");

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
