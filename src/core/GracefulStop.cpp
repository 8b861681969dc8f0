/*
 * Carries out a stop request by halting new work, then rechecking busy() every kCheckMs on a
 * repeating timer until it reports idle, when end() runs once.
 */
#include "core/GracefulStop.h"

#include <QTimer>

GracefulStop::GracefulStop(std::function<void()> halt, std::function<bool()> busy,
                           std::function<void()> end, QObject* parent)
    : QObject(parent), m_halt(std::move(halt)), m_busy(std::move(busy)), m_end(std::move(end)),
      m_check(new QTimer(this))
{
    m_check->setInterval(kCheckMs);
    connect(m_check, &QTimer::timeout, this, &GracefulStop::request);
}

GracefulStop::~GracefulStop() = default;

void GracefulStop::request()
{
    if (m_ended)
        return;
    if (m_halt)
        m_halt();
    if (m_busy && m_busy()) {
        m_check->start();
        return;
    }
    m_check->stop();
    // Set before end(), so a request made from within end() returns at once.
    m_ended = true;
    if (m_end)
        m_end();
}
