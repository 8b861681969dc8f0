/*
 * Turns the bytes of a template file into text. decodeTemplateBytes first checks the raw size. It
 * then inflates gzip input through gunzip, recognised by its two leading magic bytes, and drops a
 * UTF-8 byte-order mark. After that it tries three decodings in turn: a declared XML encoding,
 * then strict UTF-8, then a mixed decode. The mixed decode keeps valid UTF-8 runs and reads stray
 * high bytes in a code page that fallbackCodePage picks from the font charsets. Every failure
 * throws ReportError naming the template.
 */
#include "report/template/TemplateText.h"

#include "report/ReportError.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <zlib.h>

QByteArray gunzip(const QByteArray& bytes, const QString& templateName)
{
    // Zero-initialised so zalloc, zfree and opaque are null and zlib falls back to its default
    // allocator.
    z_stream stream{};
    // 16 + MAX_WBITS: expect the gzip wrapper.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        throw ReportError(
            QStringLiteral("Template %1: cannot start decompression").arg(templateName));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = static_cast<uInt>(bytes.size());

    // Inflate straight into the result, doubling it as needed, up to just past the limit.
    QByteArray out;
    qsizetype written = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // The buffer grows only once inflate has filled it. The first size is at least 1 MiB or
        // four times the input, so a 100 KB input gets 1 MiB and a 2 MiB input gets 8 MiB; later
        // sizes double. The cap of one byte past kMaxTemplateBytes lets inflate write that extra
        // byte, which is how the check below sees an overflow.
        if (written == out.size()) {
            const qsizetype grown =
                std::max<qsizetype>(out.size() * 2, std::max<qsizetype>(bytes.size() * 4, 1 << 20));
            out.resize(std::min<qsizetype>(grown, kMaxTemplateBytes + 1));
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
        stream.avail_out = static_cast<uInt>(out.size() - written);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            inflateEnd(&stream);
            throw ReportError(
                QStringLiteral("Template %1: the compressed file is damaged").arg(templateName));
        }
        const qsizetype before = written;
        // Recomputed from what inflate left unused in the buffer, so it counts every byte produced
        // so far.
        written = out.size() - static_cast<qsizetype>(stream.avail_out);
        if (written > kMaxTemplateBytes) {
            inflateEnd(&stream);
            throw ReportError(QStringLiteral("Template %1: the compressed file expands to more "
                                             "than %2 MB")
                                  .arg(templateName)
                                  .arg(kMaxTemplateBytes / (1024 * 1024)));
        }
        // No input left, the stream not finished and nothing new produced means the data ended
        // before the gzip trailer; looping again would never end.
        if (status != Z_STREAM_END && stream.avail_in == 0 && written == before) {
            inflateEnd(&stream);
            throw ReportError(
                QStringLiteral("Template %1: the compressed file is truncated").arg(templateName));
        }
        // Z_BUF_ERROR with no new output means inflate cannot go on, and repeating the call would
        // loop forever.
        if (status == Z_BUF_ERROR && written == before) {
            inflateEnd(&stream);
            throw ReportError(
                QStringLiteral("Template %1: the compressed file is damaged").arg(templateName));
        }
    }
    // Trims the unused tail of the last grown buffer.
    out.resize(written);
    inflateEnd(&stream);
    return out;
}

namespace {

// The code page of stray high bytes, guessed from the charset the template's fonts declare.
QByteArray fallbackCodePage(const QByteArray& bytes)
{
    // The first Font.Charset in the scanned text that maps to a code page wins. Values with no
    // mapping are skipped, and with none found the result is windows-1252. Only the first MiB is
    // scanned, read as Latin-1 so every byte becomes one character whatever its encoding.
    static const QRegularExpression charset(QStringLiteral("Font\\.Charset=\"(\\d+)\""));
    const QString latin = QString::fromLatin1(bytes.left(1024 * 1024));
    auto it = charset.globalMatch(latin);
    while (it.hasNext()) {
        const int value = it.next().captured(1).toInt();
        if (value == 204)
            return QByteArrayLiteral("windows-1251");
        if (value == 238)
            return QByteArrayLiteral("windows-1250");
        if (value == 161)
            return QByteArrayLiteral("windows-1253");
        if (value == 162)
            return QByteArrayLiteral("windows-1254");
    }
    return QByteArrayLiteral("windows-1252");
}

// Length of the valid UTF-8 sequence starting at i, or 0.
int utf8SequenceLength(const unsigned char* p, qsizetype remaining)
{
    // Only valid UTF-8 lead bytes start a sequence: a lone continuation byte, C0, C1 and F5 upward
    // return 0.
    const unsigned char c = p[0];
    int length = 0;
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        length = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        length = 4;
    else
        return 0;
    // A sequence cut off by the end of the data counts as invalid, so its bytes are handled as
    // stray bytes.
    if (remaining < length)
        return 0;
    for (int k = 1; k < length; ++k)
        if ((p[k] & 0xC0) != 0x80)
            return 0;
    // These second-byte checks reject overlong three- and four-byte forms, the surrogate range
    // under ED, and code points past U+10FFFF under F4. For example, ED A0 80 returns 0.
    if (c == 0xE0 && p[1] < 0xA0)
        return 0;
    if (c == 0xED && p[1] > 0x9F)
        return 0;
    if (c == 0xF0 && p[1] < 0x90)
        return 0;
    if (c == 0xF4 && p[1] > 0x8F)
        return 0;
    return length;
}

} // namespace

QString decodeTemplateBytes(const QByteArray& input, const QString& templateName)
{
    // This bounds the raw file; gunzip separately bounds what a compressed file expands to.
    if (input.size() > kMaxTemplateBytes)
        throw ReportError(QStringLiteral("Template %1: the file is larger than %2 MB")
                              .arg(templateName)
                              .arg(kMaxTemplateBytes / (1024 * 1024)));
    QByteArray bytes = input;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
        static_cast<unsigned char>(bytes[1]) == 0x8B)
        bytes = gunzip(bytes, templateName);
    // Stripped after inflating, since a compressed file carries the mark inside its stream.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);

    // A declaration naming another encoding is believed when we know that encoding.
    static const QRegularExpression declared(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([A-Za-z0-9_.:-]+)[\"']"));
    // Only the first 200 bytes are searched, read as Latin-1. The name is lowered so that "UTF-8"
    // matches the checks below.
    const QString declaredName =
        declared.match(QString::fromLatin1(bytes.left(200))).captured(1).toLower();
    if (!declaredName.isEmpty() && declaredName != QLatin1String("utf-8") &&
        declaredName != QLatin1String("utf8")) {
        QStringDecoder named(declaredName.toLatin1().constData());
        // A declared encoding that QStringDecoder knows decodes the whole file with no fallback.
        // An unknown one falls through to UTF-8.
        if (named.isValid())
            return named(bytes);
    }

    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = strict(bytes);
    if (!strict.hasError())
        return text;

    // Not valid UTF-8: keep the valid UTF-8 runs (the memo text) and read every stray byte in
    // the author's code page (the other attributes of non-Unicode designer builds).
    QStringDecoder fallback(fallbackCodePage(bytes).constData());
    if (!fallback.isValid())
        fallback = QStringDecoder(QStringDecoder::Latin1);
    text.clear();
    text.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    qsizetype i = 0;
    qsizetype runStart = 0;
    QByteArray stray;
    auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            text += QString::fromUtf8(bytes.constData() + runStart, end - runStart);
    };
    // Example with windows-1252: bytes 63 61 66 E9 20 C3 A9 are scanned as "caf" up to E9. E9
    // followed by 20 is no valid sequence, so "caf" is flushed and E9 goes through the code page
    // to é. The run then restarts at 20 and ends as " é" decoded from UTF-8.
    while (i < bytes.size()) {
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        const int length = utf8SequenceLength(data + i, bytes.size() - i);
        if (length > 0) {
            i += length;
            continue;
        }
        flushRun(i);
        stray.clear();
        while (i < bytes.size() && data[i] >= 0x80 &&
               utf8SequenceLength(data + i, bytes.size() - i) == 0)
            stray.append(static_cast<char>(data[i++]));
        text += fallback(stray);
        runStart = i;
    }
    // The run after the last stray byte is still pending and is added here.
    flushRun(i);
    return text;
}
