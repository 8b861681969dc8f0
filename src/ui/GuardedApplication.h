#pragma once

#include <QApplication>

// The application object. Every handler already runs its body through runGuarded; this is the
// last line behind it, so that no exception ever crosses the event loop.
class GuardedApplication final : public QApplication
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GuardedApplication)

public:
    GuardedApplication(int& argc, char** argv);
    ~GuardedApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;
};
