#pragma once

#include <QObject>
#include <functional>

class QTimer;

// A stop request (SIGTERM at logout, shutdown or `systemctl stop`) ends the program once
// nothing is half done: halt() stops what would start new work (the poll timer, the update
// check's timer), and the end comes when busy() says the work in progress (the job being
// printed, the clearing of what printed, an update check) is through. Tray and headless mode
// end the same way.
class GracefulStop final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GracefulStop)

public:
    GracefulStop(std::function<void()> halt, std::function<bool()> busy, std::function<void()> end,
                 QObject* parent = nullptr);
    ~GracefulStop() override;

    // Polls for the moment the program may end once a stop was requested.
    static constexpr int kCheckMs = 100;

    void request();

private:
    std::function<void()> m_halt;
    std::function<bool()> m_busy;
    std::function<void()> m_end;
    QTimer* m_check;
    bool m_ended = false;
};
