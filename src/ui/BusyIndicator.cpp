/*
 * Draws a 270-degree arc and turns it 30 degrees on each 80 ms timer tick. The timer runs only
 * between the widget's show and hide events.
 */
#include "ui/BusyIndicator.h"

#include <QPainter>
#include <QTimer>

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setFixedSize(16, 16);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Twelve ticks make a full turn, about 0.96 seconds.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

BusyIndicator::~BusyIndicator() = default;

bool BusyIndicator::isAnimating() const
{
    return m_timer->isActive();
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2.0, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are in sixteenths of a degree, and a negative start angle turns the arc
    // clockwise.
    painter.drawArc(QRectF(2, 2, 12, 12), -m_angle * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event)
{
    m_timer->start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent* event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}
