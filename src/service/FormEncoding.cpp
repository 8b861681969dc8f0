/*
 * Builds urlencoded form bodies and turns reply bytes into text. encodeFormBody joins fields as
 * name=value with '&' and escapes each value's UTF-8 bytes, with the connection mode choosing how
 * '*' and space are written. decodeReplyText first tries the charset named in Content-Type, then
 * strict UTF-8, and finally Windows-1252, which maps every byte and so always yields text.
 */
#include "service/FormEncoding.h"

#include <QList>
#include <QStringDecoder>
#include <optional>

namespace {

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

void appendEncoded(QByteArray& body, const QString& value, ConnectionMode mode)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (const char c : value.toUtf8()) {
        // In Application mode '*' stays bare; in System mode it falls through to percent-encoding.
        if (isUnreserved(c) || (mode == ConnectionMode::Application && c == '*')) {
            body += c;
        } else if (mode == ConnectionMode::Application && c == ' ') {
            // Space becomes '+' only in Application mode; System mode writes "%20".
            body += '+';
        } else {
            // Unsigned so the nibbles index kHex correctly: byte 0xC3 gives 0xC3 >> 4 = 12, which
            // is 'C', and 0xC3 & 0x0F = 3, so "%C3".
            const auto byte = static_cast<unsigned char>(c);
            body += '%';
            body += kHex[byte >> 4];
            body += kHex[byte & 0x0F];
        }
    }
}

// The charset parameter of a Content-Type value, lower case, without quotes; empty when absent.
QByteArray declaredCharset(const QByteArray& contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    // Index 0 is the media type, so the scan starts after the first ';': `text/html;
    // charset="UTF-8"` yields "utf-8".
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals < 0 || part.left(equals).trimmed().toLower() != "charset") {
            continue;
        }
        QByteArray value = part.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.mid(1, value.size() - 2);
        }
        return value.toLower();
    }
    return {};
}

std::optional<QString> decodeAs(const QByteArray& charset, const QByteArray& body)
{
    if (charset == "windows-1252" || charset == "cp1252" || charset == "x-cp1252") {
        return decodeWindows1252(body);
    }
    if (charset == "us-ascii" || charset == "ascii") {
        return QString::fromLatin1(body);
    }
    QStringDecoder decoder(charset.constData());
    // A name Qt does not know gives nullopt, so decodeReplyText falls back to UTF-8 detection
    // instead of failing.
    if (!decoder.isValid()) {
        return std::nullopt;
    }
    return QString(decoder.decode(body));
}

} // namespace

QByteArray encodeFormBody(const FormFields& fields, ConnectionMode mode)
{
    QByteArray body;
    for (const FormField& field : fields) {
        if (!body.isEmpty()) {
            body += '&';
        }
        body += field.name.toUtf8();
        body += '=';
        appendEncoded(body, field.value, mode);
    }
    return body;
}

QString decodeWindows1252(const QByteArray& bytes)
{
    // 0x80..0x9F differ from Latin-1; the five unassigned bytes keep their C1 code point.
    static const char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x80..0x9F go through kHigh at byte - 0x80; every other byte keeps its own value
        // as the code point.
        text += (byte >= 0x80 && byte <= 0x9F) ? QChar(kHigh[byte - 0x80]) : QChar(char16_t(byte));
    }
    return text;
}

QString decodeReplyText(const QByteArray& body, const QByteArray& contentType)
{
    const QByteArray charset = declaredCharset(contentType);
    if (!charset.isEmpty()) {
        if (std::optional<QString> text = decodeAs(charset, body)) {
            return *text;
        }
    }
    // Stateless, so hasError reflects this body alone; any invalid sequence sends the body to the
    // Windows-1252 path.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (!utf8.hasError()) {
        return text;
    }
    return decodeWindows1252(body);
}
