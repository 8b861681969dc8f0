/*
 * Draws the tray mark at a given pixel size and packs it into a QIcon: trayImage() asks drawMark()
 * for 16- and 32-pixel pixmaps, and drawMark() fills the ticket shape with the colour trayColour()
 * gives for the state. Drawing uses a 16-unit coordinate space scaled to the pixmap, so one set of
 * coordinates serves both sizes.
 */
#include "ui/TrayImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// A ticket: a rounded card with a notch on each side and a perforation line.
QPixmap drawMark(PrintingState::Colour colour, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 32 the scale is 2.0, so the card from x 1.5 to 14.5 covers pixels 3 to 29.
    painter.scale(size / 16.0, size / 16.0);

    QPainterPath card;
    card.addRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.5, 1.5);
    QPainterPath notches;
    notches.addEllipse(QPointF(1.5, 8), 1.6, 1.6);
    notches.addEllipse(QPointF(14.5, 8), 1.6, 1.6);
    const QPainterPath ticket = card.subtracted(notches);

    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.0));
    painter.setBrush(trayColour(colour));
    painter.drawPath(ticket);
    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 0.8, Qt::DotLine));
    painter.drawLine(QPointF(10.5, 4.5), QPointF(10.5, 11.5));
    return pixmap;
}

} // namespace

QColor trayColour(PrintingState::Colour colour)
{
    switch (colour) {
    case PrintingState::Colour::Green:
        return QColor(0x2E, 0xA0, 0x43);
    case PrintingState::Colour::Amber:
        return QColor(0xF0, 0xA0, 0x20);
    case PrintingState::Colour::Red:
        return QColor(0xD1, 0x2B, 0x2B);
    case PrintingState::Colour::White:
        break;
    }
    return QColor(Qt::white);
}

QIcon trayImage(PrintingState::Colour colour)
{
    QIcon icon;
    icon.addPixmap(drawMark(colour, 16));
    icon.addPixmap(drawMark(colour, 32));
    return icon;
}
