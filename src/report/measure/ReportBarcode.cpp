/*
 * Turns a barcode object's properties into the painter's BarcodeSpec for one value. The fixed
 * properties are copied over, with a default wherever the zoom or wide bar ratio is zero or less.
 * After that, non-empty entries of the free barProperties map, found by name regardless of case,
 * override the qr and pdf fields.
 */
#include "report/measure/ReportBarcode.h"

#include "report/measure/TextLayout.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

BarcodeSpec barcodeSpecFor(const ReportObject& object, const QString& value)
{
    const BarcodeProperties& props = object.barcode;
    BarcodeSpec barcodeSpec;
    // An empty bar type keeps BarcodeSpec's own default.
    if (!props.barType.isEmpty())
        barcodeSpec.type = props.barType;
    barcodeSpec.text = value;
    barcodeSpec.zoom = props.zoom > 0 ? props.zoom : 1.0;
    barcodeSpec.wideBarRatio = props.wideBarRatio > 0 ? props.wideBarRatio : 2.0;
    barcodeSpec.rotation = static_cast<int>(std::lround(props.rotation));
    barcodeSpec.showText = props.showText;
    barcodeSpec.calcCheckSum = props.calcCheckSum;
    barcodeSpec.font = reportQFont(object.font, static_cast<int>(std::lround(object.font.height)));
    barcodeSpec.color = object.font.color.isValid() ? object.font.color : QColor(Qt::black);
    // Returns the value of the first key that matches regardless of case; a missing key gives an
    // empty string, which the callers below skip.
    auto prop = [&](const char* name) {
        for (auto it = props.barProperties.constBegin(); it != props.barProperties.constEnd(); ++it)
            if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return it.value();
        return QString();
    };
    // A comma counts as the decimal point, so "1,5" reads as 1.5. Text that does not parse, or
    // that is infinite, gives the fallback.
    auto number = [](QString text, double fallback) {
        text.replace(u',', u'.');
        bool ok = false;
        const double v = text.toDouble(&ok);
        return ok && std::isfinite(v) ? v : fallback;
    };
    // Counts in a sane range before they become ints: converting beyond int's is undefined.
    auto count = [&](const QString& text) {
        // Example: "5000" becomes 1000, and "abc" becomes 0.
        return static_cast<int>(std::clamp(number(text, 0), -1000.0, 1000.0));
    };
    if (const QString v = prop("Encoding"); !v.isEmpty())
        barcodeSpec.qrEncoding = v;
    if (const QString v = prop("ErrorLevels"); !v.isEmpty())
        barcodeSpec.qrErrorLevel = v;
    if (const QString v = prop("PixelSize"); !v.isEmpty())
        barcodeSpec.pixelSize = number(v, barcodeSpec.pixelSize);
    if (const QString v = prop("QuietZone"); !v.isEmpty())
        barcodeSpec.quietZone = count(v);
    if (const QString v = prop("PixelWidth"); !v.isEmpty())
        barcodeSpec.pdfPixelWidth = number(v, barcodeSpec.pdfPixelWidth);
    if (const QString v = prop("PixelHeight"); !v.isEmpty())
        barcodeSpec.pdfPixelHeight = number(v, barcodeSpec.pdfPixelHeight);
    if (const QString v = prop("Columns"); !v.isEmpty())
        barcodeSpec.pdfColumns = count(v);
    if (const QString v = prop("Rows"); !v.isEmpty())
        barcodeSpec.pdfRows = count(v);
    if (const QString v = prop("ErrorCorrection"); !v.isEmpty()) {
        // Written as a number or as "ec0".."ec8".
        QString digits = v;
        // Everything but digits is removed and at most three digits are kept: "ec5" gives 5. Text
        // with no digits leaves the default.
        digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
        if (!digits.isEmpty())
            barcodeSpec.pdfErrorCorrection = digits.left(3).toInt();
    }
    return barcodeSpec;
}
