/*
 * Checks the three shipped ticket templates, one test instance per Variant, in two ways. The first
 * test loads each file through Report and compares its pages, bands, objects, datasets and print
 * options with what the print rules rely on. The second reads the raw bytes and checks the
 * encoding, line ends, decimal commas and that no attribute is written with its default value.
 * Variant gives the file name, how many report pages follow the data page, and whether a QR code
 * picture is expected; PrintTo makes failure output show only the file name.
 */
#include "report/Report.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

// Our own ticket templates: what the print rules look for is there, laid out on the ticket
// paper, and the files keep the designer's way of writing so the designer opens them unchanged.

namespace {

struct Variant
{
    const char* file;
    // Number of pages after page 0, which is the data page; the page count is expected to be 1
    // plus this.
    int reportPages;
    // When false, the test requires that no object named QRCode exists anywhere in the report.
    bool hasQrCode;
};

// googletest finds this through argument-dependent lookup, so parameter values in test output
// print as the template's file name instead of raw bytes.
void PrintTo(const Variant& v, std::ostream* os)
{
    *os << v.file;
}

QString pathOf(const Variant& v)
{
    // PRINTSERVER_SOURCE_DIR is a string literal macro joined with "/templates/" at compile time,
    // so the files are read from the templates folder under that directory.
    return QStringLiteral(PRINTSERVER_SOURCE_DIR "/templates/") + QLatin1String(v.file);
}

class StandardTemplates : public testing::TestWithParam<Variant>
{
};

TEST_P(StandardTemplates, PagesAndObjectsThePrintRulesAddress)
{
    const Variant& v = GetParam();
    Report report;
    QStringList logged;
    // Anything the loader reports while parsing lands in logged, and the check below expects it to
    // stay empty.
    report.setLogSink([&](const QString& line) { logged.append(line); });
    report.loadFromFile(pathOf(v));
    // Nothing in our own templates is unknown to the engine.
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('\n')).toStdString();

    ASSERT_EQ(report.pageCount(), 1 + v.reportPages);
    EXPECT_TRUE(report.page(0).isDataPage);
    // The three arrays are indexed with i - 1 for report page i; the two-page variant only reaches
    // their first two entries.
    const char* pageNames[] = {"pageAddress", "pageTicket", "pageSundry"};
    const char* bandNames[] = {"mdAddress", "mdTicket", "mdSundry"};
    const char* datasets[] = {"address", "ticket", "sundry"};
    for (int i = 1; i <= v.reportPages; ++i) {
        SCOPED_TRACE(i);
        const ReportPage& page = report.page(i);
        EXPECT_EQ(page.name, QLatin1String(pageNames[i - 1]));
        EXPECT_EQ(page.paperWidth, 62);
        EXPECT_EQ(page.paperHeight, 106);
        EXPECT_EQ(page.paperSize, 256);
        EXPECT_TRUE(page.visible);
        ASSERT_EQ(page.bands.size(), 1u);
        const ReportBand& band = *page.bands.front();
        EXPECT_EQ(band.name, QLatin1String(bandNames[i - 1]));
        EXPECT_EQ(band.kind, BandKind::Data);
        EXPECT_EQ(band.dataSetName, QLatin1String(datasets[i - 1]));
        // One row per sheet: the band fits the printable height once, never twice.
        const double printable =
            (page.paperHeight - page.topMargin - page.bottomMargin) * 96 / 25.4;
        EXPECT_LE(band.height, printable);
        EXPECT_GT(band.height * 2, printable);
        // Every text runs along the ticket.
        for (const auto& object : band.objects) {
            if (object->kind == ObjectKind::Memo) {
                EXPECT_EQ(object->rotation, 90) << object->name.toStdString();
            }
            // The 0.01 slack absorbs rounding in positions that are stored as decimals.
            EXPECT_LE(object->left + object->width, band.width + 0.01)
                << object->name.toStdString();
            EXPECT_LE(object->top + object->height, band.height + 0.01)
                << object->name.toStdString();
        }
    }
    // Only pages 1 and 2 are checked here because every variant has at least two report pages.
    EXPECT_EQ(report.page(1).leftMargin, 1);
    EXPECT_EQ(report.page(2).leftMargin, 0);

    for (const char* name : {"mmoContactName", "mmoContactAdd", "mmoReceipt"})
        EXPECT_NE(report.findObject(QLatin1String(name)), nullptr) << name;
    const ReportObject* name = report.findObject(QStringLiteral("mmoContactName"));
    EXPECT_EQ(name->vAlign, VAlign::Bottom);
    EXPECT_EQ(name->font.height, 15);
    // Masks the bold bit only, so other style bits may be set as well.
    EXPECT_EQ(name->font.style & kFontBold, kFontBold);

    const ReportObject* barcode = report.findObject(QStringLiteral("barcodeTransactionETicketRef"));
    ASSERT_NE(barcode, nullptr);
    EXPECT_EQ(barcode->kind, ObjectKind::Barcode);
    EXPECT_EQ(barcode->barcode.barType, QLatin1String("bcCode39"));
    EXPECT_EQ(barcode->barcode.rotation, 270);
    EXPECT_DOUBLE_EQ(barcode->zoom(), 1.4);
    EXPECT_EQ(barcode->barcode.wideBarRatio, 3);
    EXPECT_FALSE(barcode->barcode.showText);
    EXPECT_EQ(barcode->dataSetName, QLatin1String("ticket"));
    EXPECT_EQ(barcode->dataField, QLatin1String("transactionETicketRef"));

    const ReportObject* qr = report.findObject(QStringLiteral("QRCode"));
    if (v.hasQrCode) {
        ASSERT_NE(qr, nullptr);
        EXPECT_EQ(qr->kind, ObjectKind::Picture);
        EXPECT_EQ(qr->dataSetName, QLatin1String("ticket"));
        EXPECT_EQ(qr->dataField, QLatin1String("QRCode"));
        // 13.3 mm is about 50.3 px at 96 per inch; the tolerance is 0.05 mm either way.
        EXPECT_NEAR(qr->width * 25.4 / 96, 13.3, 0.05);
        EXPECT_NEAR(qr->height * 25.4 / 96, 13.3, 0.05);
    } else {
        EXPECT_EQ(qr, nullptr);
    }

    const ReportObject* caption = report.findObject(QStringLiteral("mmoPoweredBy"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text, QStringLiteral("p o w e r e d   b y"));
    // Compared whole rather than masked, so the caption must be italic and nothing else.
    EXPECT_EQ(caption->font.style, kFontItalic);
    EXPECT_EQ(caption->font.height, 8);
    const ReportObject* logo = report.findObject(QStringLiteral("picLogo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(logo->picture.isNull());

    // Compared as an ordered list, so the order of the declarations in the file matters as well as
    // their names.
    QStringList names;
    for (const ReportDatasetDecl& d : report.declaredDatasets())
        names.append(d.dataSetName);
    EXPECT_EQ(names, (QStringList{QStringLiteral("address"), QStringLiteral("ticket"),
                                  QStringLiteral("sundry")}));
    EXPECT_FALSE(report.printOptions().showDialog);
    EXPECT_EQ(report.printOptions().copies, 1);
}

// The designer writes UTF-8 with a standalone declaration, CR LF lines, "," decimals, and leaves
// out every property that has its default value.
TEST_P(StandardTemplates, WrittenTheDesignersWay)
{
    QFile file(pathOf(GetParam()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The exact declaration bytes and the CR LF before the root element must open the file.
    EXPECT_TRUE(bytes.startsWith(
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n<TfrxReport "));
    // Invalid sequences are replaced when decoding, so re-encoding gives different bytes exactly
    // when the file is not valid UTF-8.
    EXPECT_TRUE(QString::fromUtf8(bytes).toUtf8() == bytes) << "not valid UTF-8";
    // Equal counts mean every LF belongs to a CR LF pair.
    EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n'));
    const QString text = QString::fromUtf8(bytes);

    // Catches geometry attributes written with a dot, such as Width="12.5"; the designer's
    // Width="12,5" does not match.
    static const QRegularExpression dotDecimal(
        QStringLiteral("(Left|Top|Width|Height|Zoom|Margin)=\"-?\\d+\\.\\d+\""));
    EXPECT_FALSE(dotDecimal.match(text).hasMatch())
        << dotDecimal.match(text).captured().toStdString();
    // Each with the space that starts an attribute, so PreviewOptions.Zoom is not taken for Zoom.
    for (const char* fallback :
         {" Visible=\"True\"", " HAlign=\"haLeft\"", " VAlign=\"vaTop\"", " WordWrap=\"True\"",
          " Frame.Typ=\"0\"", " Rotation=\"0\"", " Zoom=\"1\"", " WideBarRatio=\"2\"",
          " GapX=\"2\"", " GapY=\"1\"", " LineSpacing=\"2\"", " PrintOptions.Copies=\"1\"",
          " ShowText=\"True\"", " Orientation=\"poPortrait\"", " Stretched=\"True\"",
          " KeepAspectRatio=\"True\""})
        EXPECT_FALSE(text.contains(QLatin1String(fallback))) << fallback;
}

INSTANTIATE_TEST_SUITE_P(Templates, StandardTemplates,
                         testing::Values(Variant{"standard.fr3", 3, true},
                                         Variant{"standard-two-pages.fr3", 2, true},
                                         Variant{"standard-no-qrcode.fr3", 3, false}));

} // namespace
