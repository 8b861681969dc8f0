/*
 * Converts the attribute strings of a template into numbers, truth values, integers, positions,
 * colours and pictures. A value that cannot be read goes to note, which prefixes the template name
 * and passes the text to the log callback, and a default is returned. A value beyond the hard
 * limits goes to fail, which throws ReportError. The object keeps references to the name and log
 * callback given to its constructor, so both must outlive it. setFmxColours changes how later
 * colour calls read their numbers.
 */
#include "report/template/TemplateValues.h"

#include "report/ReportError.h"
#include "report/template/TemplateBinary.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPixelsPerMillimetre = 3.77953;

// Windows' standard system colours.
QColor systemColour(int index)
{
    static const std::array<QRgb, 25> colours = {
        0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000,
        0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x3399FF, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D,
        0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xFFFFE1,
    };
    // Indexes 0 to 24 have an entry; any other index gives black.
    if (index < 0 || index >= static_cast<int>(colours.size()))
        return QColor(Qt::black);
    return QColor::fromRgb(colours[static_cast<std::size_t>(index)]);
}

} // namespace

TemplateValues::TemplateValues(const QString& templateName, const LoaderLog& logOnce)
    : m_name(templateName), m_logOnce(logOnce)
{}

void TemplateValues::note(const QString& message) const
{
    m_logOnce(QStringLiteral("Template %1: %2").arg(m_name, message));
}

void TemplateValues::fail(const QString& cause) const
{
    throw ReportError(QStringLiteral("Template %1: %2").arg(m_name, cause));
}

double TemplateValues::number(const QString& value, const QString& key) const
{
    QString text = value.trimmed();
    // Either decimal separator works, so "12,5" and "12.5" both give 12.5. Anything unreadable,
    // infinite or NaN is noted and read as 0.
    text.replace(u',', u'.');
    bool ok = false;
    const double result = text.toDouble(&ok);
    if (!ok || !std::isfinite(result)) {
        note(QStringLiteral("%1=\"%2\" is not a number, ignored").arg(key, value));
        return 0;
    }
    return result;
}

bool TemplateValues::boolean(const QString& value)
{
    // The word is compared as given, while "1" and "-1" may carry surrounding spaces; every other
    // text is false.
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           value.trimmed() == QLatin1String("1") || value.trimmed() == QLatin1String("-1");
}

// Truncates toward zero after number has parsed the text. "3,9" gives 3, "-3.9" gives -3, "1e12"
// clamps to the int maximum, and an unreadable value gives 0.
int TemplateValues::integer(const QString& value, const QString& key) const
{
    // Clamped first: converting a double beyond int's range is undefined.
    return static_cast<int>(std::clamp(std::trunc(number(value, key)),
                                       double(std::numeric_limits<int>::min()),
                                       double(std::numeric_limits<int>::max())));
}

double TemplateValues::geometry(const QString& value, const QString& key) const
{
    const double v = number(value, key);
    // The bound is four times the largest paper in pixels: 5000 × 3.77953 × 4, about 75,590. A
    // value such as "80000" therefore throws instead of being noted.
    if (std::abs(v) > kMaxPaperMillimetres * kPixelsPerMillimetre * 4)
        fail(QStringLiteral("%1=\"%2\" is beyond any page").arg(key, value));
    return v;
}

QColor TemplateValues::colour(const QString& value, const QString& key) const
{
    bool ok = false;
    // Read as a 64-bit integer and cut to its low 32 bits, so negative colours work: "-16777201"
    // becomes 0xFF00000F and reads as system colour 15.
    const qint64 wide = value.trimmed().toLongLong(&ok);
    if (!ok) {
        note(QStringLiteral("%1=\"%2\" is not a colour, ignored").arg(key, value));
        return QColor(Qt::black);
    }
    const auto v = static_cast<quint32>(static_cast<qint32>(wide));
    if (v == 0x1FFFFFFF || v == 0x20000000)
        return QColor(); // clNone, clDefault: nothing drawn
    if (m_fmxColours)
        return QColor::fromRgba(v);
    // A high byte of FF or 80 marks a system colour indexed by the low byte. Any other high byte
    // is ignored, and the lowest byte is red, the next green and the third blue: 255 gives red and
    // 16711680 gives blue.
    if ((v & 0xFF000000) == 0xFF000000 || (v & 0xFF000000) == 0x80000000)
        return systemColour(static_cast<int>(v & 0xFF));
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>((v >> 16) & 0xFF));
}

QString TemplateValues::utf16Hex(const QString& hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    QString text;
    // Bytes pair up little-endian into UTF-16 units, so "4100" gives "A". A trailing odd byte is
    // dropped.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
}

QImage TemplateValues::picture(const QString& hex, const QString& objectName) const
{
    // An unpacking problem yields a noted, null image, so a broken picture does not stop the load.
    const EmbeddedPicture embedded = unpackPictureProperty(hex);
    if (!embedded.problem.isEmpty()) {
        note(QStringLiteral("the picture of %1 %2, left empty").arg(objectName, embedded.problem));
        return {};
    }
    return image(embedded.data, embedded.className, objectName);
}

QImage TemplateValues::image(const QByteArray& data, const QString& className,
                             const QString& objectName) const
{
    // Only data starting with the BMP, JPEG, PNG or GIF signature reaches the decoder; other
    // formats are noted and left empty.
    const bool known = data.startsWith("BM") || data.startsWith("\xFF\xD8") ||
                       data.startsWith("\x89PNG") || data.startsWith("GIF8");
    if (!known) {
        note(QStringLiteral("picture %1 (%2) is in a format that is not drawn")
                 .arg(objectName, className));
        return {};
    }
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kPictureAllocationMegabytes);
    // The size comes from the header before any pixel is decoded, so an oversized picture is
    // refused early: 8000 × 7000, which is 56 million pixels, throws. The allocation limit still
    // applies if the header understates the size.
    const QSize size = reader.size();
    if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > kMaxPicturePixels)
        fail(QStringLiteral("picture %1 is %2 x %3 pixels, more than %4 megapixels")
                 .arg(objectName)
                 .arg(size.width())
                 .arg(size.height())
                 .arg(kMaxPicturePixels / 1000000));
    // A failed decode is noted, and the null image is returned as an empty picture.
    QImage decoded = reader.read();
    if (decoded.isNull())
        note(QStringLiteral("picture %1 cannot be decoded (%2)")
                 .arg(objectName, reader.errorString()));
    return decoded;
}
