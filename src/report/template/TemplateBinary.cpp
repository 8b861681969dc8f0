/*
 * Decodes hex-encoded binary property blobs taken from templates. decodeBinaryLists walks a run of
 * named, type-tagged values, skipping the ones it does not need and collecting every string found
 * under the Datasets and Variables names. unpackPictureProperty takes a picture property apart
 * into its graphic class name and image bytes. Both check bounds before each read and report
 * trouble through the damaged flag or the problem text instead of reading past the end.
 */
#include "report/template/TemplateBinary.h"

#include <QtEndian>
#include <functional>

BinaryLists decodeBinaryLists(const QString& hex)
{
    BinaryLists lists;
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    qsizetype pos = 0;
    bool& broken = lists.damaged;
    // Every reader calls this before touching bytes; a shortfall sets broken, which stays set and
    // stops all further decoding.
    auto need = [&](qsizetype n) {
        if (pos + n > bytes.size()) {
            broken = true;
            return false;
        }
        return true;
    };
    auto shortString = [&]() -> QByteArray {
        if (!need(1))
            return {};
        // A short string's length is a single unsigned byte, so it is 0 to 255 bytes long.
        const int length = static_cast<unsigned char>(bytes[pos++]);
        if (!need(length))
            return {};
        const QByteArray s = bytes.mid(pos, length);
        pos += length;
        return s;
    };
    auto int32 = [&]() -> qint32 {
        if (!need(4))
            return 0;
        const qint32 v = qFromLittleEndian<qint32>(bytes.constData() + pos);
        pos += 4;
        return v;
    };
    // Reads one value; strings found inside it are appended to `strings`.
    std::function<void(QStringList&, int)> value = [&](QStringList& strings, int depth) {
        if (broken || depth > 16 || !need(1)) {
            broken = true;
            return;
        }
        const unsigned char type = static_cast<unsigned char>(bytes[pos++]);
        switch (type) {
        case 0x01: // list: values up to an end byte
            while (!broken && need(1) && bytes[pos] != 0)
                value(strings, depth + 1);
            // Skips the zero byte that ends the list.
            ++pos;
            break;
        // Fixed-size values are skipped without their own bounds check; the check after the switch
        // marks an overrun as broken.
        case 0x02:
            pos += 1;
            break; // int8
        case 0x03:
            pos += 2;
            break; // int16
        case 0x04:
            pos += 4;
            break; // int32
        case 0x05:
            pos += 10;
            break; // extended
        case 0x06:
        case 0x07:
            // Both string tags use a one-byte length and are decoded with the local 8-bit
            // encoding.
            strings << QString::fromLocal8Bit(shortString());
            break;
        case 0x08:
        case 0x09:
        case 0x0D:
            break;   // False, True, nil
        case 0x0A: { // binary
            const qint32 length = int32();
            if (length < 0 || !need(length))
                broken = true;
            else
                pos += length;
            break;
        }
        case 0x0B: // set: names until an empty one
            // Also stops when the data breaks, since shortString then returns an empty array.
            while (!broken && !shortString().isEmpty()) {
            }
            break;
        case 0x0C:
        case 0x14: { // long string, UTF-8 string
            const qint32 length = int32();
            if (length < 0 || !need(length)) {
                broken = true;
                break;
            }
            strings << QString::fromUtf8(bytes.mid(pos, length));
            pos += length;
            break;
        }
        case 0x12: { // UTF-16 string
            const qint32 count = int32();
            // count is in UTF-16 units of two bytes each; widening to qsizetype keeps the byte
            // count from overflowing.
            if (count < 0 || !need(qsizetype(count) * 2)) {
                broken = true;
                break;
            }
            strings << QString::fromUtf16(
                reinterpret_cast<const char16_t*>(bytes.constData() + pos), count);
            pos += qsizetype(count) * 2;
            break;
        }
        case 0x0E: // collection: items of name/value pairs
            while (!broken && need(1) && bytes[pos] != 0) {
                const unsigned char order = static_cast<unsigned char>(bytes[pos]);
                // An item may start with a value whose type byte is 2 to 4 before its name/value
                // pairs.
                if (order >= 0x02 && order <= 0x04)
                    value(strings, depth + 1);
                while (!broken && need(1) && bytes[pos] != 0) {
                    shortString();
                    value(strings, depth + 1);
                }
                // Skips the zero byte that ends one item; the one after the loop skips the
                // collection's end.
                ++pos;
            }
            ++pos;
            break;
        case 0x0F:
            pos += 4;
            break; // single
        case 0x10:
        case 0x11:
        case 0x13:
            pos += 8;
            break; // currency, date, int64
        default:
            broken = true;
        }
        if (pos > bytes.size())
            broken = true;
    };
    // The top level is name/value pairs until an empty name, the end of the data, or damage.
    // Strings under any other name are read and thrown away, and names match case-insensitively.
    while (!broken && pos < bytes.size()) {
        const QString name = QString::fromLatin1(shortString());
        if (broken || name.isEmpty())
            break;
        QStringList strings;
        value(strings, 0);
        // Lists collected before the damage are kept, and lists.damaged remains true for the
        // caller.
        if (broken)
            break;
        if (name.compare(QLatin1String("Datasets"), Qt::CaseInsensitive) == 0)
            lists.datasets << strings;
        else if (name.compare(QLatin1String("Variables"), Qt::CaseInsensitive) == 0)
            lists.variables << strings;
    }
    return lists;
}

// 'Data', the binary marker, the payload length, the class name as a short string, the image.
EmbeddedPicture unpackPictureProperty(const QString& hex)
{
    EmbeddedPicture picture;
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    qsizetype pos = 0;
    auto readShortString = [&](QByteArray& out) {
        if (pos >= bytes.size())
            return false;
        const int length = static_cast<unsigned char>(bytes[pos++]);
        if (pos + length > bytes.size())
            return false;
        out = bytes.mid(pos, length);
        pos += length;
        return true;
    };
    QByteArray property;
    // After the property name there must be the binary marker byte 0x0A and its four length bytes,
    // hence the five-byte check.
    if (!readShortString(property) || pos + 5 > bytes.size() || bytes[pos] != 0x0A) {
        picture.problem = QStringLiteral("cannot be read");
        return picture;
    }
    ++pos;
    const qint32 length = qFromLittleEndian<qint32>(bytes.constData() + pos);
    pos += 4;
    QByteArray className;
    const qsizetype payloadEnd = pos + length;
    // The class name must fit inside the payload; a negative length or a payload running past the
    // data counts as truncated.
    if (length < 0 || payloadEnd > bytes.size() || !readShortString(className) ||
        pos > payloadEnd) {
        picture.problem = QStringLiteral("is truncated");
        return picture;
    }
    picture.className = QString::fromLatin1(className);
    picture.data = bytes.mid(pos, payloadEnd - pos);
    // Some graphic classes put the image's own length first.
    if (picture.data.size() >= 4 &&
        qFromLittleEndian<qint32>(picture.data.constData()) == picture.data.size() - 4)
        picture.data.remove(0, 4);
    return picture;
}
