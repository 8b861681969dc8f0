#include "tickets/QrImage.h"

#include "tickets/TicketsError.h"

#include <cerrno>
#include <memory>
#include <qrencode.h>

namespace {

constexpr int kQuietZone = 1;

struct QRcodeDeleter
{
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

QImage makeQrImage(const QString& text)
{
    if (text.isEmpty()) {
        return QImage();
    }
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() > 0xFF) {
            throw TicketsError(QStringLiteral("The e-ticket reference \"%1\" cannot be put in a QR "
                                              "code: the character \"%2\" is not ISO-8859-1.")
                                   .arg(text, QString(c)));
        }
        bytes.append(static_cast<char>(c.unicode()));
    }

    // Version 0 asks for the smallest version; libqrencode picks the mask by the penalty rules.
    errno = 0;
    std::unique_ptr<QRcode, QRcodeDeleter> code(QRcode_encodeData(
        static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()),
        0, QR_ECLEVEL_L));
    if (!code) {
        const QString cause = errno == ERANGE ? QStringLiteral("it is too long for a QR code")
                                              : QStringLiteral("the QR encoder failed");
        throw TicketsError(
            QStringLiteral("The e-ticket reference \"%1\" cannot be put in a QR code: %2.")
                .arg(text, cause));
    }

    const int modules = code->width;
    const int side = modules + 2 * kQuietZone;
    QImage image(side, side, QImage::Format_Mono);
    image.setColorCount(2);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    image.fill(0);
    for (int y = 0; y < modules; ++y) {
        const unsigned char* row = code->data + static_cast<size_t>(y) * modules;
        for (int x = 0; x < modules; ++x) {
            if (row[x] & 1) {
                image.setPixel(x + kQuietZone, y + kQuietZone, 1);
            }
        }
    }
    return image;
}
