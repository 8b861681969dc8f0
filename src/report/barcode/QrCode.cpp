/*
 * Wraps the two libqrencode calls the program makes. Each factory clears errno, asks for the
 * smallest version at the chosen error-correction level and hands the result to adopt. adopt
 * copies the dark bit of every module into a QrCode, or turns a null result into a Failure. The
 * library's symbol is held by a unique_ptr whose deleter calls QRcode_free, so it is released on
 * every path once the modules are copied.
 */
#include "report/barcode/QrCode.h"

#include <cerrno>
#include <memory>
#include <qrencode.h>

namespace {

struct QRcodeDeleter
{
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using QRcodePtr = std::unique_ptr<QRcode, QRcodeDeleter>;

QRecLevel toLibraryLevel(QrCode::Level level)
{
    switch (level) {
    case QrCode::Level::M:
        return QR_ECLEVEL_M;
    case QrCode::Level::Q:
        return QR_ECLEVEL_Q;
    case QrCode::Level::H:
        return QR_ECLEVEL_H;
    case QrCode::Level::L:
        break;
    }
    return QR_ECLEVEL_L;
}

// The symbol libqrencode made, or why it made none (it sets errno).
QrCode adopt(const QRcodePtr& code)
{
    // A null symbol with errno set to ERANGE means the data is too long for any version, and any
    // other errno becomes Invalid. This only holds because both callers zero errno before
    // encoding.
    if (!code)
        return QrCode(errno == ERANGE ? QrCode::Failure::TooLong : QrCode::Failure::Invalid);
    const qsizetype count = qsizetype(code->width) * code->width;
    QByteArray modules(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        modules[i] = char(code->data[i] & 1);
    return QrCode(code->width, std::move(modules));
}

} // namespace

QrCode QrCode::fromBytes(const QByteArray& bytes, Level level)
{
    // Version 0 asks for the smallest version.
    errno = 0;
    // The size and the pointer go in as they stand, so bytes after an embedded NUL are still
    // encoded.
    const QRcodePtr code(QRcode_encodeData(
        static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()),
        0, toLibraryLevel(level)));
    return adopt(code);
}

QrCode QrCode::fromText(const QByteArray& text, Level level)
{
    errno = 0;
    // With the QR_MODE_8 hint and case sensitivity on, libqrencode splits the string into numeric,
    // alphanumeric and 8-bit segments. It reads only up to the first NUL, which is why fromText
    // needs text without NUL bytes.
    const QRcodePtr code(
        QRcode_encodeString(text.constData(), 0, toLibraryLevel(level), QR_MODE_8, 1));
    return adopt(code);
}
