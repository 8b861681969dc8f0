#include "ui/TrayImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QColor stateColour(TrayState state)
{
    switch (state) {
    case TrayState::Connected:
        return QColor(0x2E, 0xA0, 0x43);
    case TrayState::NotConnected:
        return QColor(0xD1, 0x2B, 0x2B);
    case TrayState::Starting:
        break;
    }
    return QColor(Qt::white);
}

// A ticket: a rounded card with a notch on each side and a perforation line.
QPixmap drawMark(TrayState state, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);

    QPainterPath card;
    card.addRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.5, 1.5);
    QPainterPath notches;
    notches.addEllipse(QPointF(1.5, 8), 1.6, 1.6);
    notches.addEllipse(QPointF(14.5, 8), 1.6, 1.6);
    const QPainterPath ticket = card.subtracted(notches);

    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.0));
    painter.setBrush(stateColour(state));
    painter.drawPath(ticket);
    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 0.8, Qt::DotLine));
    painter.drawLine(QPointF(10.5, 4.5), QPointF(10.5, 11.5));
    return pixmap;
}

} // namespace

QIcon trayImage(TrayState state)
{
    QIcon icon;
    icon.addPixmap(drawMark(state, 16));
    icon.addPixmap(drawMark(state, 32));
    return icon;
}
