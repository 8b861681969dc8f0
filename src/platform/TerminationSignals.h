#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGINT as a request to stop: the handler only sets a flag and wakes the event
// loop, which then emits terminationRequested. The flag can be read at any time, also while
// the event loop is blocked (by a request or a print job), so work in progress can finish
// and nothing new starts. One instance at a time; the default handlers return when it goes.
class TerminationSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationSignals)

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Whether SIGTERM or SIGINT arrived since the handlers were installed.
    static bool received();

signals:
    void terminationRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
};
