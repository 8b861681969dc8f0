#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QVector>

class QPainter;
struct zint_symbol;

// What a template's barcode object asks for. Sizes are report units (96 per inch).
struct BarcodeSpec
{
    // The BarType name as the template writes it: "bcCode39", "bcCode128C", "bcCodeEAN13",
    // "bcCodeQR", "bcCodePDF417", "bcCodeDataMatrix", ... Matched without regard to case.
    QString type = QStringLiteral("bcCode39");
    QString text;
    // Width of the narrow module (1-D) or the scale of the module size (2-D), in report units.
    double zoom = 1.0;
    // Wide-to-narrow ratio of the two-width codes (Code 39, 2 of 5, Codabar, MSI, Plessey).
    double wideBarRatio = 2.0;
    // 0, 90, 180 or 270, counter-clockwise as in the templates; other values are snapped to the
    // nearest quarter turn.
    int rotation = 0;
    bool showText = true;
    bool calcCheckSum = false;
    // Font of the human-readable line, pixel size in report units; capped at 12 px (9 pt).
    QFont font = defaultFont();
    QColor color = Qt::black;

    // 2-D options (BarProperties.* of the template).
    QString qrEncoding = QStringLiteral("qrAuto"); // qrAuto, qrNumeric, qrAlphanumeric,
                                                   // qrISO88591, qrUTF8NoBOM, qrUTF8BOM,
                                                   // qrShift_JIS
    QString qrErrorLevel = QStringLiteral("ecL");  // ecL, ecM, ecQ, ecH
    double pixelSize = 4.0;                        // QR and Data Matrix module, before zoom
    int quietZone = 0;                             // modules of white around a 2-D symbol
    double pdfPixelWidth = 2.0;                    // PDF417 module width, before zoom
    double pdfPixelHeight = 6.0;                   // PDF417 row height, before zoom
    int pdfColumns = 0;                            // 0 = chosen by the encoder
    int pdfRows = 0;                               // 0 = chosen by the encoder
    int pdfErrorCorrection = -1;                   // 0..8, -1 = chosen by the encoder

    static QFont defaultFont();
};

// Encodes a barcode once and draws it onto any paint device. Modules are drawn as solid
// rectangles snapped to whole device pixels, so a 203-dpi thermal printer and a scanner see
// the same bar widths.
class BarcodePainter final
{
public:
    explicit BarcodePainter(const BarcodeSpec& barcodeSpec);

    // False when the text cannot be encoded in the symbology (e.g. '#' in Code 39), the type is
    // unknown or the text is empty; errorString() then says why and paint() draws nothing.
    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    bool isTwoDimensional() const { return m_twoDimensional; }

    // The size the object takes when drawn, in report units, rotation applied. A 1-D code's
    // length along the bars comes from its modules and the zoom; its other dimension is not
    // fixed by the symbol and is taken from designSize (height for 0/180, width for 90/270).
    // A 2-D code's size is fully its own. Empty when the barcode is not valid.
    QSizeF naturalSize(const QSizeF& designSize = QSizeF()) const;

    // Draws into rect (report units, in the painter's current coordinates): 1-D bars fill the
    // rect across their length, starting at the rect's leading edge for the rotation.
    void paint(QPainter& painter, const QRectF& rect) const;

    // Whether a BarType name is one we can draw.
    static bool isKnownType(const QString& type);
    static bool isTwoDimensionalType(const QString& type);

private:
    // A dark run along one row. Its place is counted in narrow elements (N) and wide elements
    // (W), so that both can be snapped to whole device pixels while the ratio is kept.
    struct Run
    {
        int startN = 0;
        int startW = 0;
        int lengthN = 0;
        int lengthW = 0;
    };
    struct Row
    {
        double weight = 1.0; // share of the symbol's height
        QVector<Run> runs;
    };

    void encodeLinear(int symbology, QByteArray data, int inputMode, int option2);
    void encodeQr();
    void encodeMatrix(int symbology);
    void takeRows(const zint_symbol& symbol, int wideModules);
    double moduleAlong() const;
    double moduleAcross() const;
    double symbolAlong() const;
    double symbolAcross(double designAcross) const;
    double textBand() const;
    QFont textFont() const;
    void paintModules(QPainter& painter, const QRectF& local, const QTransform& toReport) const;

    BarcodeSpec m_spec;
    QString m_error;
    bool m_twoDimensional = false;
    bool m_pdf417 = false;
    int m_unitsN = 0;           // narrow elements along the symbol
    int m_unitsW = 0;           // wide elements along the symbol
    int m_rowCount = 0;         // 2-D: modules across
    QVector<Row> m_rows;        // top to bottom
    QString m_humanText;        // what the human-readable line shows
    double m_leadingExtra = 0;  // space the human-readable digits take before the bars
    double m_trailingExtra = 0; // and after them
};

// Convenience forms for one-off use; each encodes afresh.
QSizeF barcodeNaturalSize(const BarcodeSpec& barcodeSpec, const QSizeF& designSize = QSizeF());
void paintBarcode(QPainter& painter, const QRectF& rect, const BarcodeSpec& barcodeSpec);
