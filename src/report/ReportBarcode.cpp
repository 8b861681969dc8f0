/*
 * Turns a barcode object's template properties and the text to encode into a BarcodeSpec for
 * drawing. A zoom or wide-bar ratio of zero or below falls back to 1 or 2. The font comes from the
 * object, with black when its colour is invalid. The 2-D settings are looked up by name, in any
 * letter case, in barProperties, and only those present and non-empty replace the spec's defaults.
 */
#include "report/ReportBarcode.h"

#include "report/TextLayout.h"

#include <QRegularExpression>
#include <cmath>

BarcodeSpec barcodeSpecFor(const ReportObject& object, const QString& value)
{
    const BarcodeProperties& props = object.barcode;
    BarcodeSpec spec;
    if (!props.barType.isEmpty())
        spec.type = props.barType;
    spec.text = value;
    spec.zoom = props.zoom > 0 ? props.zoom : 1.0;
    spec.wideBarRatio = props.wideBarRatio > 0 ? props.wideBarRatio : 2.0;
    // Rounded to whole degrees: 89.6 becomes 90.
    spec.rotation = static_cast<int>(std::lround(props.rotation));
    spec.showText = props.showText;
    spec.calcCheckSum = props.calcCheckSum;
    spec.font = reportQFont(object.font, static_cast<int>(std::lround(object.font.height)));
    spec.color = object.font.color.isValid() ? object.font.color : QColor(Qt::black);
    // Returns the first entry whose key matches in any letter case, or an empty string, which the
    // callers below treat as absent.
    auto prop = [&](const char* name) {
        for (auto it = props.barProperties.constBegin(); it != props.barProperties.constEnd(); ++it)
            if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return it.value();
        return QString();
    };
    // Accepts a decimal comma: "0,5" reads as 0.5; text that does not parse gives the fallback.
    auto number = [](QString text, double fallback) {
        text.replace(u',', u'.');
        bool ok = false;
        const double v = text.toDouble(&ok);
        return ok ? v : fallback;
    };
    if (const QString v = prop("Encoding"); !v.isEmpty())
        spec.qrEncoding = v;
    if (const QString v = prop("ErrorLevels"); !v.isEmpty())
        spec.qrErrorLevel = v;
    if (const QString v = prop("PixelSize"); !v.isEmpty())
        spec.pixelSize = number(v, spec.pixelSize);
    if (const QString v = prop("QuietZone"); !v.isEmpty())
        spec.quietZone = static_cast<int>(number(v, 0));
    if (const QString v = prop("PixelWidth"); !v.isEmpty())
        spec.pdfPixelWidth = number(v, spec.pdfPixelWidth);
    if (const QString v = prop("PixelHeight"); !v.isEmpty())
        spec.pdfPixelHeight = number(v, spec.pdfPixelHeight);
    if (const QString v = prop("Columns"); !v.isEmpty())
        spec.pdfColumns = static_cast<int>(number(v, 0));
    if (const QString v = prop("Rows"); !v.isEmpty())
        spec.pdfRows = static_cast<int>(number(v, 0));
    if (const QString v = prop("ErrorCorrection"); !v.isEmpty()) {
        // Written as a number or as "ec0".."ec8".
        QString digits = v;
        // Every non-digit is dropped: "ec3" gives 3; a value with no digits at all leaves the
        // default in place.
        digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
        if (!digits.isEmpty())
            spec.pdfErrorCorrection = digits.toInt();
    }
    return spec;
}
