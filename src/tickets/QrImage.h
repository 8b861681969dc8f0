#pragma once

#include <QImage>
#include <QString>

// The QR image printed on an e-ticket: the text in byte mode (one ISO-8859-1 byte per
// character), error correction level L, the smallest version that holds it and the mask the
// standard's penalty rules choose; a 1-bit image with one pixel per module and a one-module
// quiet zone, dark modules black (a version-1 symbol gives 23 × 23 pixels).
//
// Throws TicketsError naming the text when a character lies outside ISO-8859-1 or the text
// is too long for any QR version. The empty text has no symbol and gives a null image.
QImage makeQrImage(const QString& text);
