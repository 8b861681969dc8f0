/*
 * Checks BarcodePainter by painting BarcodeSpec values into QImages and inspecting the pixels.
 * renderAt scales the painter from 96-units-per-inch design space to a device resolution and
 * paints inside a white margin. decode saves the image and reads it back with the zbarimg program
 * found on PATH. The parameterised suites check that scannable codes decode to the expected text
 * at printer resolution, and that the other codes match zint's module grid pixel for pixel. Plain
 * tests cover natural size, crisp whole-pixel bars, placement per rotation, error reporting and
 * the bounding of absurd options.
 */
#include "report/barcode/BarcodePainter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <zint.h>

namespace {

// Printer resolution used by the decode and crispness tests. renderAt divides it by 96, so one
// design unit becomes about 2.115 device pixels.
constexpr double kPrinterDpi = 203.0;

// Builds an image sized to the painter's natural size plus marginMm on every side, scaled to dpi.
// The margin is converted with marginMm*96/25.4, so 8 mm is about 30.24 units. At 203 dpi, a code
// 100 units wide gives an image ceil((100 + 60.47) * 2.1146) = 340 pixels wide.
QImage renderAt(const BarcodeSpec& barcodeSpec, double dpi, const QSizeF& design = QSizeF(60, 60),
                double marginMm = 8)
{
    const BarcodePainter painter(barcodeSpec);
    // design supplies the extent across the bars, which the modules do not fix. The size tests
    // below show the height following it for unturned codes and the width following it for turned
    // ones.
    const QSizeF size = painter.naturalSize(design);
    const double scale = dpi / 96.0;
    const double margin = marginMm * 96.0 / 25.4;
    // qCeil rounds up, so the scaled code and both margins always fit. RGB32 has no alpha, so the
    // white fill is the only background.
    QImage image(QSize(qCeil((size.width() + 2 * margin) * scale),
                       qCeil((size.height() + 2 * margin) * scale)),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // The transform is scaled instead of the rectangle, so paint receives design units and must do
    // any snapping to device pixels itself.
    p.scale(scale, scale);
    painter.paint(p, QRectF(QPointF(margin, margin), size));
    return image;
}

// One symbol as reported by zbarimg: the text before the first colon of an output line, and the
// text after it.
struct Decoded
{
    QString symbology;
    QString data;
};

// Reads every symbol in the image back with zbarimg.
std::vector<Decoded> decode(const QImage& image)
{
    // The directory and the saved PNG are deleted when dir leaves scope, which is after zbarimg
    // has finished or timed out.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    image.save(path);
    QProcess zbar;
    // With -q, standard output holds only the decoded lines, one "SYMBOLOGY:data" line per symbol
    // found.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--nodbus"), path});
    // Waits at most 30 seconds. If zbarimg is missing or fails, the output is empty, so found is
    // empty and the callers' one-symbol assertions fail.
    zbar.waitForFinished(30000);
    std::vector<Decoded> found;
    const QStringList lines = QString::fromUtf8(zbar.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // Only the first colon splits the line, so data that contains colons, such as the URL in
        // the QR case, stays whole. A line with no colon gives -1 here, and left and mid then both
        // return the whole line.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        found.push_back({line.left(colon), line.mid(colon + 1)});
    }
    return found;
}

} // namespace

// Codes as the ticket templates and other templates ask for them, rendered at the thermal
// printer's resolution and read back by a scanner program.
struct DecodeCase
{
    // Symbology name as BarcodeSpec accepts it. The "BCCODE39" case expects the same result as
    // "bcCode39".
    const char* type;
    const char* text;
    // Quarter turn in degrees applied by the painter; the decode cases use 0, 90, 180 and 270.
    int rotation;
    double zoom;
    // Wide-to-narrow element ratio for the two-width codes.
    double ratio;
    bool showText;
    const char* symbology; // as zbarimg names it
    // Text zbarimg must report. It differs from text wherever the symbology adds check digits or
    // start/stop characters, upper-cases, or strips parentheses.
    const char* expected;
};

// Lets gtest name a failing parameter by type, text, rotation and zoom instead of dumping raw
// bytes.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.type << " \"" << c.text << "\" rot " << c.rotation << " zoom " << c.zoom;
}

class DecodesAtPrinterResolution : public testing::TestWithParam<DecodeCase>
{
};

// Validity is asserted first, so an encoding failure reports errorString rather than a puzzling
// empty decode. Exactly one symbol must then be found in the printer-resolution render.
TEST_P(DecodesAtPrinterResolution, ScannerReadsTheText)
{
    const DecodeCase& c = GetParam();
    BarcodeSpec barcodeSpec;
    barcodeSpec.type = QString::fromLatin1(c.type);
    barcodeSpec.text = QString::fromUtf8(c.text);
    barcodeSpec.rotation = c.rotation;
    barcodeSpec.zoom = c.zoom;
    barcodeSpec.wideBarRatio = c.ratio;
    barcodeSpec.showText = c.showText;
    const BarcodePainter painter(barcodeSpec);
    ASSERT_TRUE(painter.isValid()) << painter.errorString().toStdString();

    const std::vector<Decoded> found = decode(renderAt(barcodeSpec, kPrinterDpi));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].symbology.toStdString(), c.symbology);
    EXPECT_EQ(found[0].data.toStdString(), c.expected);
}

// Some expected texts are not the input: extended Code 39 "ab#1" is read as plain Code 39 and
// comes back as "+A+B/C1"; Codabar "1234" returns as "A1234B"; UPC-A and UPC-E come back as
// 13-digit EAN-13 with leading zeros; EAN-128 loses its parentheses.
INSTANTIATE_TEST_SUITE_P(
    Codes, DecodesAtPrinterResolution,
    testing::Values(
        // The ticket's barcode: turned 270 degrees, ratio 3, and the three zooms the job rules
        // choose from.
        DecodeCase{"bcCode39", "X88XXX/1", 270, 1.4, 3, false, "CODE-39", "X88XXX/1"},
        DecodeCase{"bcCode39", "A12BCD/12", 270, 1.15, 3, false, "CODE-39", "A12BCD/12"},
        DecodeCase{"bcCode39", "A12BCD", 270, 1.5, 3, false, "CODE-39", "A12BCD"},
        DecodeCase{"bcCode39", "A12BCD/1", 0, 1, 2, true, "CODE-39", "A12BCD/1"},
        DecodeCase{"bcCode39", "A12BCD/1", 90, 2, 2.5, true, "CODE-39", "A12BCD/1"},
        DecodeCase{"bcCode39", "A12BCD/1", 180, 1.4, 3, true, "CODE-39", "A12BCD/1"},
        DecodeCase{"bcCode39", "abc-12", 0, 1, 3, false, "CODE-39", "ABC-12"},
        DecodeCase{"BCCODE39", "X88XXX/1", 270, 1.4, 3, false, "CODE-39", "X88XXX/1"},
        DecodeCase{"bcCode39Extended", "ab#1", 0, 1, 2, true, "CODE-39", "+A+B/C1"},
        DecodeCase{"bcCode128A", "ABC123", 0, 1, 2, true, "CODE-128", "ABC123"},
        DecodeCase{"bcCode128B", "Hello-123", 90, 1, 2, true, "CODE-128", "Hello-123"},
        DecodeCase{"bcCode128C", "12345678", 270, 1.5, 2, false, "CODE-128", "12345678"},
        DecodeCase{"bcCode128", "Seat C12", 0, 1.2, 2, true, "CODE-128", "Seat C12"},
        DecodeCase{"bcCodeEAN128", "(01)09501101530003", 0, 1, 2, true, "CODE-128",
                   "0109501101530003"},
        DecodeCase{"bcCode93", "ABC-93", 0, 1, 2, true, "CODE-93", "ABC-93"},
        DecodeCase{"bcCode93Extended", "ab#1", 180, 1, 2, false, "CODE-93", "ab#1"},
        DecodeCase{"bcCode_2_5_interleaved", "12345678", 0, 1, 2, true, "I2/5", "12345678"},
        DecodeCase{"bcCode_2_5_interleaved", "12345678", 90, 1.4, 3, false, "I2/5", "12345678"},
        DecodeCase{"bcCode_ITF_14", "1234567890123", 0, 1, 2.5, true, "I2/5", "12345678901231"},
        DecodeCase{"bcDeutsche_Post_Identcode", "12345678901", 0, 1, 2, true, "I2/5",
                   "123456789016"},
        DecodeCase{"bcCodeCodabar", "1234", 0, 1, 2, true, "Codabar", "A1234B"},
        DecodeCase{"bcCodeCodabar", "C5678D", 270, 1, 3, false, "Codabar", "C5678D"},
        DecodeCase{"bcCodeEAN13", "590123412345", 0, 1, 2, true, "EAN-13", "5901234123457"},
        DecodeCase{"bcCodeEAN13", "5901234123457", 90, 1.2, 2, true, "EAN-13", "5901234123457"},
        DecodeCase{"bcCodeEAN8", "9638507", 0, 1, 2, true, "EAN-8", "96385074"},
        DecodeCase{"bcCodeUPC_A", "03600029145", 0, 1, 2, true, "EAN-13", "0036000291452"},
        DecodeCase{"bcCodeUPC_E0", "0123456", 0, 1, 2, true, "EAN-13", "0012345000065"},
        DecodeCase{"bcCodeQR", "A12BCD/1", 0, 1, 2, false, "QR-Code", "A12BCD/1"},
        DecodeCase{"bcCodeQR", "A12BCD/1", 270, 0.5, 2, false, "QR-Code", "A12BCD/1"},
        DecodeCase{"bcCodeQR", "https://example.org/t/X88XXX-1", 90, 0.75, 2, true, "QR-Code",
                   "https://example.org/t/X88XXX-1"}));

// Encodes the text with zint's own defaults and compares the module grid with the dark pixels
// of our drawing at one device pixel per module: for the codes a scanner program cannot read.
struct GridCase
{
    const char* type;
    const char* text;
    // zint symbology constant used to encode the same text independently of the painter.
    int symbology;
    double ratio; // zint's own wide-to-narrow ratio for the two-width codes
};

void PrintTo(const GridCase& c, std::ostream* os)
{
    *os << c.type << " \"" << c.text << "\"";
}

// Fixture for the grid comparison; it adds nothing to the base class.
class MatchesEncoderGrid : public testing::TestWithParam<GridCase>
{
};

// At 96 dpi with zero margin, zoom 1 and every pixel size set to 1, each module must land on
// exactly one device pixel, so the image width must equal zint's symbol width.
TEST_P(MatchesEncoderGrid, EveryModuleInItsPlace)
{
    const GridCase& c = GetParam();
    BarcodeSpec barcodeSpec;
    barcodeSpec.type = QString::fromLatin1(c.type);
    barcodeSpec.text = QString::fromLatin1(c.text);
    barcodeSpec.showText = false;
    barcodeSpec.zoom = 1;
    barcodeSpec.wideBarRatio = c.ratio;
    barcodeSpec.pixelSize = 1;
    barcodeSpec.pdfPixelWidth = 1;
    barcodeSpec.pdfPixelHeight = 1;
    const BarcodePainter painter(barcodeSpec);
    ASSERT_TRUE(painter.isValid()) << painter.errorString().toStdString();
    const QImage image = renderAt(barcodeSpec, 96, QSizeF(40, 40), 0);

    // The symbol uses zint's defaults apart from its symbology and is released with
    // ZBarcode_Delete after the comparison.
    zint_symbol* symbol = ZBarcode_Create();
    symbol->symbology = c.symbology;
    const QByteArray data(c.text);
    // Return codes below ZINT_ERROR are warnings, so an encode that only warns still counts as
    // success.
    ASSERT_LT(ZBarcode_Encode(symbol, reinterpret_cast<const unsigned char*>(data.constData()),
                              static_cast<int>(data.size())),
              ZINT_ERROR);
    ASSERT_EQ(image.width(), symbol->width);
    double totalWeight = 0;
    // Rows are weighted by zint's row_height for 1-D codes, so tall and short bar rows get
    // proportional bands. A row height of 0, and every row of a 2-D code, counts as weight 1.
    const bool oneD = !BarcodePainter::isTwoDimensionalType(barcodeSpec.type);
    for (int r = 0; r < symbol->rows; ++r)
        totalWeight += oneD && symbol->row_height[r] > 0 ? symbol->row_height[r] : 1;
    double before = 0;
    int mismatches = 0;
    for (int r = 0; r < symbol->rows; ++r) {
        const double weight = oneD && symbol->row_height[r] > 0 ? symbol->row_height[r] : 1;
        // Samples the middle of each row's band. With weights 3 and 1 in a 40-pixel image, the
        // rows are read at y = (0 + 1.5) / 4 * 40 = 15 and at y = (3 + 0.5) / 4 * 40 = 35.
        const int y = static_cast<int>((before + weight / 2) / totalWeight * image.height());
        before += weight;
        for (int x = 0; x < symbol->width; ++x) {
            // zint packs module x of a row into bit x&7 of byte x>>3, starting from the least
            // significant bit. Each module whose colour differs from the drawn pixel adds one
            // mismatch.
            const bool dark = (symbol->encoded_data[r][x >> 3] >> (x & 7)) & 1;
            const bool drawn = qGray(image.pixel(x, y)) < 128;
            mismatches += dark != drawn;
        }
    }
    ZBarcode_Delete(symbol);
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, MatchesEncoderGrid,
    testing::Values(GridCase{"bcCodePDF417", "Hello 417", BARCODE_PDF417, 2},
                    GridCase{"bcCodeDataMatrix", "X88XXX/1", BARCODE_DATAMATRIX, 2},
                    GridCase{"bcCodePostNet", "12345", BARCODE_POSTNET, 2},
                    GridCase{"bcCodeUSPSIntelligentMail", "01234567094987654321",
                             BARCODE_USPS_IMAIL, 2},
                    GridCase{"bcCodeMSI", "1234", BARCODE_MSI_PLESSEY, 2},
                    GridCase{"bcCodePlessey", "1234", BARCODE_PLESSEY, 3},
                    GridCase{"bcCode_2_5_industrial", "1234", BARCODE_C25IND, 3},
                    GridCase{"bcCode_2_5_matrix", "1234", BARCODE_C25STANDARD, 3},
                    GridCase{"bcCodeUPC_Supp2", "12", BARCODE_EANX, 2},
                    GridCase{"bcCodeUPC_Supp5", "12345", BARCODE_EANX, 2},
                    GridCase{"bcPharmacode", "1234", BARCODE_PHARMA, 2},
                    GridCase{"bcCodeUPC_E1", "1123456", BARCODE_UPCE, 2}));

// Sizes as the designer computes them: module count times zoom along the bars.
TEST(BarcodeNaturalSize, FollowsModulesZoomAndRatio)
{
    // One expected natural size for a type, text, zoom, ratio and rotation, with the design box
    // fixed at 40 x 50.
    struct Case
    {
        const char* type;
        const char* text;
        double zoom;
        double ratio;
        int rotation;
        QSizeF expected;
    };
    // For Code 39 "12345678" there are 10 characters including start and stop, each with 6 narrow
    // and 3 wide elements, plus 9 one-module gaps. That gives 10*12 + 9 = 129 at ratio 2 and 10*15
    // + 9 = 159 at ratio 3, and 159 * 1.4 = 222.6. Code 128C stays 79 at ratio 3 because its width
    // does not depend on the ratio. QR's 84 is 21 modules at 4 units each.
    const Case cases[] = {
        {"bcCode39", "12345678", 1, 2, 0, QSizeF(129, 50)},
        {"bcCode39", "12345678", 1, 3, 0, QSizeF(159, 50)},
        {"bcCode39", "12345678", 1.4, 3, 0, QSizeF(222.6, 50)},
        {"bcCode39", "12345678", 1.4, 3, 270, QSizeF(40, 222.6)},
        {"bcCode39", "12345678", 1.4, 3, 90, QSizeF(40, 222.6)},
        {"bcCode_2_5_interleaved", "12345678", 1, 2, 0, QSizeF(64, 50)},
        {"bcCode_2_5_interleaved", "12345678", 2, 2, 180, QSizeF(128, 50)},
        {"bcCode128C", "12345678", 1, 3, 0, QSizeF(79, 50)},
        {"bcCodeQR", "A12BCD/1", 1, 2, 0, QSizeF(84, 84)},
        {"bcCodeQR", "A12BCD/1", 0.5, 2, 90, QSizeF(42, 42)},
    };
    for (const Case& c : cases) {
        BarcodeSpec barcodeSpec;
        barcodeSpec.type = QString::fromLatin1(c.type);
        barcodeSpec.text = QString::fromLatin1(c.text);
        barcodeSpec.zoom = c.zoom;
        barcodeSpec.wideBarRatio = c.ratio;
        barcodeSpec.rotation = c.rotation;
        barcodeSpec.showText = false;
        // The design height 50 is kept across the bars unturned. When turned, the design width 40
        // takes that role instead.
        const QSizeF size = BarcodePainter(barcodeSpec).naturalSize(QSizeF(40, 50));
        EXPECT_NEAR(size.width(), c.expected.width(), 1e-9) << c.type << " " << c.rotation;
        EXPECT_NEAR(size.height(), c.expected.height(), 1e-9) << c.type << " " << c.rotation;
    }
}

// The test ticket's stored QR picture is 92 x 92 pixels: 21 modules and a one-module quiet zone
// at 4 pixels per module. The 2-D object gives the same size from the same options.
TEST(BarcodeNaturalSize, QrQuietZoneAndText)
{
    // 21 modules plus a one-module quiet zone on each side make 23 modules, and 23 * 4 = 92 units
    // square.
    BarcodeSpec barcodeSpec;
    barcodeSpec.type = QStringLiteral("bcCodeQR");
    barcodeSpec.text = QStringLiteral("X88XXX/1");
    barcodeSpec.showText = false;
    barcodeSpec.quietZone = 1;
    EXPECT_EQ(BarcodePainter(barcodeSpec).naturalSize(), QSizeF(92, 92));
    barcodeSpec.showText = true;
    const QSizeF withText = BarcodePainter(barcodeSpec).naturalSize();
    EXPECT_EQ(withText.width(), 92);
    // Showing the text keeps the width and adds more than 10 units below the symbol.
    EXPECT_GT(withText.height(), 92 + 10);
}

// EAN-13 and UPC-A leave room for the digits printed outside the bars.
TEST(BarcodeNaturalSize, HumanReadableDigitsOutsideTheBars)
{
    BarcodeSpec barcodeSpec;
    barcodeSpec.type = QStringLiteral("bcCodeUPC_A");
    barcodeSpec.text = QStringLiteral("03600029145");
    barcodeSpec.showText = false;
    // Only the width is compared. With the digits shown it must be exactly the bare width plus 8
    // and 9 units.
    const double bare = BarcodePainter(barcodeSpec).naturalSize(QSizeF(0, 50)).width();
    barcodeSpec.showText = true;
    EXPECT_EQ(BarcodePainter(barcodeSpec).naturalSize(QSizeF(0, 50)).width(), bare + 8 + 9);
}

// Run lengths of dark and light pixels across the middle of the bars.
std::vector<int> runsAcross(const QImage& image, bool vertical)
{
    // Scans the middle column when vertical, otherwise the middle row, and records the length of
    // each run of equal darkness.
    std::vector<int> runs;
    const int length = vertical ? image.height() : image.width();
    // current starts at -1, so the first pixel opens a run without pushing anything. The last run
    // is pushed after the loop.
    int current = -1;
    int run = 0;
    for (int i = 0; i < length; ++i) {
        const QRgb pixel =
            vertical ? image.pixel(image.width() / 2, i) : image.pixel(i, image.height() / 2);
        const int dark = qGray(pixel) < 128;
        if (dark == current) {
            ++run;
        } else {
            if (current >= 0)
                runs.push_back(run);
            current = dark;
            run = 1;
        }
    }
    runs.push_back(run);
    // Drop the white margins on both sides.
    runs.erase(runs.begin());
    runs.pop_back();
    return runs;
}

// Bars are whole printer dots, all narrow elements alike and the wide ones exactly three times
// as wide, with no grey edge pixels, however the code is turned.
TEST(BarcodeCrispness, WholeDotsAndExactRatio)
{
    // Every rotation renders the same Code 39 at zoom 1.4 and ratio 3 at printer resolution.
    for (const int rotation : {0, 90, 180, 270}) {
        BarcodeSpec barcodeSpec;
        barcodeSpec.type = QStringLiteral("bcCode39");
        barcodeSpec.text = QStringLiteral("X88XXX/1");
        barcodeSpec.zoom = 1.4;
        barcodeSpec.wideBarRatio = 3;
        barcodeSpec.rotation = rotation;
        barcodeSpec.showText = false;
        const QImage image = renderAt(barcodeSpec, kPrinterDpi);
        // Every 7th row is scanned and must contain only pure black or pure white, so no
        // anti-aliased edge pixels are allowed.
        for (int y = 0; y < image.height(); y += 7) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                ASSERT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255))
                    << "grey pixel at " << x << "," << y << " rotation " << rotation;
            }
        }
        const std::vector<int> runs = runsAcross(image, rotation == 90 || rotation == 270);
        // "X88XXX/1" plus start and stop is 10 characters of 9 elements, joined by 9 gaps, giving
        // 99 runs.
        ASSERT_EQ(runs.size(), 10u * 10 - 1) << rotation; // 10 characters of 9 elements + gaps
        // 1.4 units times 2.115 is 2.96 pixels, so a narrow element must be exactly 3 dots and a
        // wide one exactly 9.
        for (const int run : runs)
            EXPECT_TRUE(run == 3 || run == 9) << run << " at rotation " << rotation;
    }
}

// The symbol starts at the leading edge of its box for the rotation, as the designer shows it:
// a larger box leaves its spare room after the end of the code.
TEST(BarcodeRotation, LeadingEdgePerRotation)
{
    struct Case
    {
        int rotation;
        Qt::Edge leading;
    };
    // Ink must touch the leading edge for each turn: 0 starts at the left, 90 at the bottom, 180
    // at the right and 270 at the top.
    for (const Case c : {Case{0, Qt::LeftEdge}, Case{90, Qt::BottomEdge}, Case{180, Qt::RightEdge},
                         Case{270, Qt::TopEdge}}) {
        BarcodeSpec barcodeSpec;
        barcodeSpec.text = QStringLiteral("A1");
        barcodeSpec.rotation = c.rotation;
        barcodeSpec.showText = false;
        const BarcodePainter painter(barcodeSpec);
        const QSizeF natural = painter.naturalSize(QSizeF(30, 30));
        const bool turned = c.rotation % 180 != 0;
        // The box is twice the natural length along the bars and keeps 30 units across them,
        // leaving half its length spare.
        const QSizeF box =
            turned ? QSizeF(30, natural.height() * 2) : QSizeF(natural.width() * 2, 30);
        QImage image(box.toSize(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        painter.paint(p, QRectF(QPointF(0, 0), box));
        p.end();
        QRect inked;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128)
                    inked |= QRect(x, y, 1, 1);
        switch (c.leading) {
        case Qt::LeftEdge:
            // Besides touching its leading edge, the ink must end within the first half of the
            // box, with one pixel of tolerance.
            EXPECT_EQ(inked.left(), 0);
            EXPECT_LT(inked.right(), image.width() / 2 + 1);
            break;
        case Qt::RightEdge:
            EXPECT_EQ(inked.right(), image.width() - 1);
            EXPECT_GE(inked.left(), image.width() / 2 - 1);
            break;
        case Qt::TopEdge:
            EXPECT_EQ(inked.top(), 0);
            EXPECT_LT(inked.bottom(), image.height() / 2 + 1);
            break;
        case Qt::BottomEdge:
            EXPECT_EQ(inked.bottom(), image.height() - 1);
            EXPECT_GE(inked.top(), image.height() / 2 - 1);
            break;
        }
    }
}

// A painter turned by an angle that is not a quarter turn still draws a readable code.
TEST(BarcodeRotation, PainterAtAnyAngle)
{
    BarcodeSpec barcodeSpec;
    barcodeSpec.type = QStringLiteral("bcCodeQR");
    barcodeSpec.text = QStringLiteral("A12BCD/1");
    barcodeSpec.showText = false;
    QImage image(600, 600, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // Translating, then rotating 30 degrees, then scaling to printer resolution leaves the
    // painter's transform not axis-aligned. Here the test only asks for a readable QR; the 84-unit
    // box is the QR's natural size at zoom 1.
    p.translate(300, 150);
    p.rotate(30);
    p.scale(kPrinterDpi / 96, kPrinterDpi / 96);
    BarcodePainter(barcodeSpec).paint(p, QRectF(0, 0, 84, 84));
    p.end();
    const std::vector<Decoded> found = decode(image);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].data, QStringLiteral("A12BCD/1"));
}

// Collects every Qt message while recordMessage is installed. A plain QtMessageHandler carries no
// context, so the list has to be global.
QStringList g_messages;
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages.append(message);
}

// Text a symbology cannot carry is an error that names the cause; nothing is drawn and the
// reason is logged once, however often the object is painted.
TEST(BarcodeErrors, UnencodableTextDrawsNothingAndSaysWhy)
{
    struct Case
    {
        const char* type;
        QString text;
        const char* reasonPart;
    };
    // reasonPart must appear in errorString. EAN-128 text without parenthesised application
    // identifiers is rejected, and oversized QR and Data Matrix texts are rejected too.
    const Case cases[] = {
        {"bcCode39", QStringLiteral("X88#XX/1"), "bcCode39"},
        {"bcCodeEAN13", QStringLiteral("59012ABC"), "bcCodeEAN13"},
        {"bcCodeEAN128", QStringLiteral("0109501101530003"), "application identifier"},
        {"bcCodeNoSuchType", QStringLiteral("1"), "unknown barcode type"},
        {"bcCode128", QString(), "no text"},
        {"bcCodeQR", QString(8000, QLatin1Char('x')), "too long"},
        {"bcCodeDataMatrix", QString(4000, QLatin1Char('x')), "bcCodeDataMatrix"},
    };
    for (const Case& c : cases) {
        BarcodeSpec barcodeSpec;
        barcodeSpec.type = QString::fromLatin1(c.type);
        barcodeSpec.text = c.text;
        const BarcodePainter painter(barcodeSpec);
        EXPECT_FALSE(painter.isValid()) << c.type;
        EXPECT_TRUE(painter.errorString().contains(QLatin1String(c.reasonPart)))
            << painter.errorString().toStdString();
        // An invalid painter reports an empty natural size, so the layout reserves no room for it.
        EXPECT_TRUE(painter.naturalSize(QSizeF(50, 50)).isEmpty());

        QImage image(200, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        g_messages.clear();
        // The recording handler is installed only around the two paint calls and is restored right
        // after, so the assertion output goes to the normal handler.
        const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
        {
            QPainter p(&image);
            painter.paint(p, QRectF(0, 0, 200, 200));
            painter.paint(p, QRectF(0, 0, 200, 200));
        }
        qInstallMessageHandler(previous);
        // Counts only messages exactly equal to errorString. Painting twice must log it at most
        // once.
        const int logged = static_cast<int>(
            std::count_if(g_messages.cbegin(), g_messages.cend(),
                          [&](const QString& m) { return m == painter.errorString(); }));
        // Once per distinct reason: an earlier test run in this process may have logged it.
        EXPECT_LE(logged, 1) << c.type;
        // The whole image must still be pure white, proving nothing was drawn.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255)) << c.type;
    }
}

TEST(BarcodeErrors, ReasonIsLogged)
{
    BarcodeSpec barcodeSpec;
    // The spec sets no type. The text is unique to this test, so no earlier log of the same reason
    // can hide this one, and exactly one message is expected.
    barcodeSpec.text = QStringLiteral("only-in-this-test #");
    const BarcodePainter painter(barcodeSpec);
    QImage image(50, 50, QImage::Format_RGB32);
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    {
        QPainter p(&image);
        painter.paint(p, QRectF(0, 0, 50, 50));
    }
    qInstallMessageHandler(previous);
    ASSERT_EQ(g_messages.size(), 1);
    // The logged message carries the input text as well as the "Invalid character" phrase.
    EXPECT_TRUE(g_messages[0].contains(QLatin1String("only-in-this-test #")));
    EXPECT_TRUE(g_messages[0].contains(QLatin1String("Invalid character")));
}

// Values a damaged template may carry never crash and are brought into range.
TEST(BarcodeErrors, AbsurdOptionsAreBounded)
{
    // Each value is also used as the wide-bar ratio and the pixel size, so every option sees zero,
    // negative, NaN, huge and infinite values.
    const double zooms[] = {0, -1, std::nan(""), 1e9, std::numeric_limits<double>::infinity()};
    const int rotations[] = {45, -90, 720, 1000000};
    for (const double zoom : zooms) {
        for (const int rotation : rotations) {
            BarcodeSpec barcodeSpec;
            barcodeSpec.text = QStringLiteral("A1");
            barcodeSpec.zoom = zoom;
            barcodeSpec.rotation = rotation;
            barcodeSpec.wideBarRatio = zoom;
            barcodeSpec.pixelSize = zoom;
            const QSizeF size = BarcodePainter(barcodeSpec).naturalSize(QSizeF(20, 20));
            // The natural size must stay finite and under 100000 units wide even for a zoom of 1e9
            // or infinity.
            EXPECT_TRUE(std::isfinite(size.width()) && std::isfinite(size.height()));
            EXPECT_LT(size.width(), 100000);
            QImage image(64, 64, QImage::Format_RGB32);
            QPainter p(&image);
            // The image is only 64 x 64, while size may be larger; painting here must merely not
            // crash.
            paintBarcode(p, QRectF(QPointF(0, 0), size), barcodeSpec);
        }
    }
    // -90 is the same turn as 270.
    BarcodeSpec a;
    a.text = QStringLiteral("A12BCD");
    a.rotation = -90;
    BarcodeSpec b = a;
    b.rotation = 270;
    // QImage equality compares every pixel, so the two turns must render identically.
    EXPECT_EQ(renderAt(a, kPrinterDpi), renderAt(b, kPrinterDpi));
}

// Whatever the device's resolution, the bars stay inside the box the layout gave the code and
// fill nearly all of its length: snapping to whole pixels never makes a code run into its
// neighbours.
TEST(BarcodeCrispness, LengthHeldAtAnyResolution)
{
    // Seven resolutions times five zooms, each drawing Code 39 "A12BCD/12" 20 units tall, with 10
    // units of space around it.
    for (const double dpi : {96.0, 150.0, 203.0, 240.0, 300.0, 600.0, 1200.0}) {
        for (const double zoom : {1.0, 1.15, 1.4, 1.5, 2.0}) {
            BarcodeSpec barcodeSpec;
            barcodeSpec.text = QStringLiteral("A12BCD/12");
            barcodeSpec.zoom = zoom;
            barcodeSpec.wideBarRatio = 3;
            barcodeSpec.showText = false;
            const BarcodePainter painter(barcodeSpec);
            const QSizeF natural = painter.naturalSize(QSizeF(20, 20));
            const double scale = dpi / 96.0;
            QImage image(qCeil((natural.width() + 20) * scale), qCeil(40 * scale),
                         QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            p.scale(scale, scale);
            painter.paint(p, QRectF(QPointF(10, 10), natural));
            p.end();
            int first = -1;
            int last = -1;
            const int y = image.height() / 2;
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 128) {
                    if (first < 0)
                        first = x;
                    last = x;
                }
            }
            // At 300 dpi and zoom 1.15, a narrow module is 3.59 pixels. Rounding every module up
            // to 4 would run 11% long, far beyond the 2% plus one pixel allowed here; the lower
            // bound allows 10% short.
            const double wanted = natural.width() * scale;
            const double drawn = last - first + 1;
            EXPECT_LE(drawn, wanted * 1.02 + 1) << "dpi " << dpi << " zoom " << zoom;
            EXPECT_GE(drawn, wanted * 0.9 - 1) << "dpi " << dpi << " zoom " << zoom;
        }
    }
}
