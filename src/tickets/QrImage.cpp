/*
 * Turns a text into a 1-bit QR image for an e-ticket. Each character becomes one ISO-8859-1 byte,
 * QrCode encodes the bytes at level L, and each dark module becomes one black pixel inside a white
 * border one module wide. Characters that will not fit in a byte, or encoder failures, are raised
 * as TicketsError with the text quoted.
 */
#include "tickets/QrImage.h"

#include "report/barcode/QrCode.h"
#include "tickets/TicketsError.h"

namespace {

// Width of the white border, in modules, on each of the four sides.
constexpr int kQuietZone = 1;

} // namespace

QImage makeQrImage(const QString& text)
{
    if (text.isEmpty()) {
        return QImage();
    }
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        // Only code points 0 to 255 map to a single Latin-1 byte, so anything above them is
        // rejected rather than truncated.
        if (c.unicode() > 0xFF) {
            throw TicketsError(QStringLiteral("The e-ticket reference \"%1\" cannot be put in a QR "
                                              "code: the character \"%2\" is not ISO-8859-1.")
                                   .arg(text, QString(c)));
        }
        bytes.append(static_cast<char>(c.unicode()));
    }

    const QrCode code = QrCode::fromBytes(bytes, QrCode::Level::L);
    if (code.failure() != QrCode::Failure::None) {
        const QString cause = code.failure() == QrCode::Failure::TooLong
                                  ? QStringLiteral("it is too long for a QR code")
                                  : QStringLiteral("the QR encoder failed");
        throw TicketsError(
            QStringLiteral("The e-ticket reference \"%1\" cannot be put in a QR code: %2.")
                .arg(text, cause));
    }

    const int modules = code.width();
    // Example: a version-1 symbol is 21 modules wide, so the image side is 21 + 2 × 1 = 23 pixels.
    const int side = modules + 2 * kQuietZone;
    QImage image(side, side, QImage::Format_Mono);
    image.setColorCount(2);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    // Colour index 0 is white, so every pixel, the border included, starts white and only dark
    // modules need setting.
    image.fill(0);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (code.isDark(x, y)) {
                // Each module is shifted by the border width so that it lands inside the quiet
                // zone.
                image.setPixel(x + kQuietZone, y + kQuietZone, 1);
            }
        }
    }
    return image;
}
