/*
 * Checks what a prepared report looks like once it is output. PDF export and printing to a PDF
 * printer are read back with pdfinfo and pdftotext, PNG export and page rendering are checked
 * pixel by pixel, and the print-dialog handler is tried case by case. The Output fixture loads a
 * template from text, prepares it and renders one prepared page into a QImage at a chosen
 * resolution. Most tests probe pixels at template coordinates, where one unit is one pixel at 96
 * dpi. The last test builds pages by hand and checks that renderPageImage draws each page of a run
 * exactly as the page drawn alone.
 */
#include "ReportTestSupport.h"
#include "report/Report.h"
#include "report/ReportError.h"
#include "report/ReportRenderer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// PDF page boxes are written in whole points, so sizes are checked to within 0.6 pt.
constexpr double kPointsPerMm = 72 / 25.4;

// A pixel counts as dark when its Qt grey level, (11 r + 16 g + 5 b) / 32 on a 0 to 255 scale, is
// below 100. Pure red gives 87 and pure blue gives 39, so both count as dark; mid grey 128 does
// not.
bool isDark(QRgb pixel)
{
    return qGray(pixel) < 100;
}

// The box around the dark pixels inside `area`.
QRect darkBounds(const QImage& image, const QRect& area)
{
    // Starts as a null rectangle. Uniting a null QRect with a 1 x 1 rectangle yields that pixel,
    // so the first dark pixel seeds the box and later ones only grow it. With no dark pixel the
    // result stays null, which callers test with isEmpty.
    QRect bounds;
    // QRect::bottom() and right() are the last row and column inside the rectangle, so the
    // inclusive bounds visit every pixel of the area.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (isDark(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Page sizes in points as pdfinfo reports them.
std::vector<QSizeF> pdfPageSizes(const QString& path)
{
    // EXPECT is used rather than ASSERT because gtest's fatal assertions can only appear in
    // functions returning void, so a failure here lets the caller go on.
    bool ok = false;
    // This first run only supplies the page count from its 'Pages:' line. The regex further down
    // accepts only the numbered 'Page N size' form, which pdfinfo prints when it is given a first
    // and last page.
    const QString summary = runTool(QStringLiteral("pdfinfo"), {path}, &ok);
    EXPECT_TRUE(ok) << "pdfinfo failed";
    // Static, so the pattern is compiled once for all calls.
    static const QRegularExpression pagesLine(QStringLiteral("Pages: +(\\d+)"));
    const QString pages = pagesLine.match(summary).captured(1);
    // Asks for sizes of pages 1 through the count just read.
    const QString info = runTool(
        QStringLiteral("pdfinfo"),
        {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), pages, path}, &ok);
    EXPECT_TRUE(ok) << "pdfinfo failed";
    std::vector<QSizeF> sizes;
    static const QRegularExpression line(
        QStringLiteral("Page +\\d+ size: +([\\d.]+) x ([\\d.]+) pts"));
    // Walks every size line in order, so entry i is page i + 1. For example, 'Page    2 size:
    // 841.89 x 595.276 pts' becomes QSizeF(841.89, 595.276).
    auto it = line.globalMatch(info);
    while (it.hasNext()) {
        const auto match = it.next();
        sizes.emplace_back(match.captured(1).toDouble(), match.captured(2).toDouble());
    }
    return sizes;
}

// Two pages of different size in one template: a 62 x 106 mm ticket holding a plain memo and a
// memo turned by 90 degrees, then a 297 x 210 mm landscape page. The output tests expect each page
// to keep its own size and all three texts to appear.
const QString kTwoPages = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>"
    "<TfrxReport Version=\"6.4.1\" PrintOptions.ShowDialog=\"False\">"
    "<TfrxDataPage Name=\"Data\" Width=\"1000\" Height=\"1000\"/>"
    "<TfrxReportPage Name=\"pageTicket\" PaperWidth=\"62\" PaperHeight=\"106\" PaperSize=\"256\" "
    "LeftMargin=\"0\" RightMargin=\"3\" TopMargin=\"1\" BottomMargin=\"3\">"
    "<TfrxMemoView Name=\"mmoHello\" Left=\"10\" Top=\"10\" Width=\"200\" Height=\"20\" "
    "Font.Height=\"-13\" ParentFont=\"False\" Text=\"Hello ticket\"/>"
    "<TfrxMemoView Name=\"mmoAlong\" Left=\"150\" Top=\"60\" Width=\"30\" Height=\"300\" "
    "Rotation=\"90\" Font.Height=\"-16\" ParentFont=\"False\" Text=\"Along the ticket\"/>"
    "</TfrxReportPage>"
    "<TfrxReportPage Name=\"pageWide\" PaperWidth=\"297\" PaperHeight=\"210\" PaperSize=\"9\" "
    "Orientation=\"poLandscape\" LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" "
    "BottomMargin=\"10\">"
    "<TfrxMemoView Name=\"mmoWide\" Left=\"0\" Top=\"0\" Width=\"400\" Height=\"20\" "
    "Text=\"Landscape "
    "page\"/></TfrxReportPage></TfrxReport>");

// Gives each test a temporary directory for its output files and a fresh Report. The directory is
// deleted afterwards unless KEEP_OUTPUT is set to a non-empty value.
class Output : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a usable directory no output file can be written, so the test stops here.
        ASSERT_TRUE(dir.isValid());
        dir.setAutoRemove(qEnvironmentVariableIsEmpty("KEEP_OUTPUT"));
    }
    void load(const QString& text)
    {
        // prepareReport fills the prepared pages that page() reads.
        report.loadFromData(text.toUtf8(), QStringLiteral("output.fr3"));
        report.prepareReport();
    }
    QImage page(double dpi, std::size_t index = 0)
    {
        // Renders the prepared page at index. The image size follows paper size and dpi, for
        // example a 100 x 50 mm page at 96 dpi gives 378 x 189 px.
        return renderPageImage(report.preparedPages().at(index), dpi);
    }

    // Declared before report, so the report is destroyed first, while the directory and its files
    // still exist.
    QTemporaryDir dir;
    Report report;
};

TEST_F(Output, PdfHasEveryPageAtItsOwnSizeWithItsText)
{
    load(kTwoPages);
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    report.exportPdf(pdf);
    const auto sizes = pdfPageSizes(pdf);
    ASSERT_EQ(sizes.size(), 2u);
    // 62 mm is about 175.75 pt and 106 mm about 300.47 pt. The landscape page is about 841.89 x
    // 595.28 pt.
    EXPECT_NEAR(sizes[0].width(), 62 * kPointsPerMm, 0.6);
    EXPECT_NEAR(sizes[0].height(), 106 * kPointsPerMm, 0.6);
    EXPECT_NEAR(sizes[1].width(), 297 * kPointsPerMm, 0.6);
    EXPECT_NEAR(sizes[1].height(), 210 * kPointsPerMm, 0.6);
    bool ok = false;
    // The '-' argument sends pdftotext's text to standard output, which runTool returns. The
    // rotated memo's text must be found as well.
    const QString text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(text.contains(QStringLiteral("Hello ticket"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Along the ticket"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Landscape page"))) << text.toStdString();
}

TEST_F(Output, PrintingLaysOutCopiesAndPageSizes)
{
    load(kTwoPages);
    // Two copies of the two-page document must reach the printer as four pages.
    report.printOptions().copies = 2;
    // With PdfFormat and a file name, the printer writes a PDF instead of printing, so its pages
    // can be counted with pdfinfo.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = dir.filePath(QStringLiteral("printed.pdf"));
    printer.setOutputFileName(pdf);
    report.printTo(printer);
    const auto sizes = pdfPageSizes(pdf);
    ASSERT_EQ(sizes.size(), 4u); // collated: 1 2 1 2
    // Indexes 0 and 2 are the ticket copies, told apart by their 106 mm height. Indexes 1 and 3
    // are the landscape copies, told apart by their 297 mm width.
    for (std::size_t i : {0u, 2u})
        EXPECT_NEAR(sizes[i].height(), 106 * kPointsPerMm, 0.6);
    for (std::size_t i : {1u, 3u})
        EXPECT_NEAR(sizes[i].width(), 297 * kPointsPerMm, 0.6);
}

// One row of the dialog table: whether the template asks for a dialog, whether a handler is
// installed and what it answers, and how many pages and handler calls are expected.
struct DialogCase
{
    bool showDialog;
    bool handler;
    bool accept;
    int pagesPrinted; // -1: nothing printed
    int handlerCalls;
};

class PrintDialog : public Output, public ::testing::WithParamInterface<DialogCase>
{
};

TEST_P(PrintDialog, IsAskedOnlyWhenTheTemplateWantsOneAndTheProgramCanShowIt)
{
    const DialogCase c = GetParam();
    load(kTwoPages);
    LogCapture log;
    log.attach(report);
    report.printOptions().showDialog = c.showDialog;
    int calls = 0;
    // The handler plays the user's part. It counts its calls, asks for two copies, and its return
    // value decides whether printing goes on. It captures c and calls by reference; both live
    // until printTo returns.
    if (c.handler)
        report.setPrintDialogHandler([&](QPrinter& printer) {
            ++calls;
            printer.setCopyCount(2); // the user asks for two copies
            return c.accept;
        });
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = dir.filePath(QStringLiteral("dialog.pdf"));
    printer.setOutputFileName(pdf);
    report.printTo(printer);
    EXPECT_EQ(calls, c.handlerCalls);
    // A refused dialog must leave no PDF behind and log exactly one line containing 'cancelled'.
    if (c.pagesPrinted < 0) {
        EXPECT_FALSE(QFile::exists(pdf));
        EXPECT_EQ(log.count(QStringLiteral("cancelled")), 1);
    } else {
        EXPECT_EQ(pdfPageSizes(pdf).size(), static_cast<std::size_t>(c.pagesPrinted));
    }
    // The fallback line is logged only when the template asks for a dialog and no handler exists.
    EXPECT_EQ(log.count(QStringLiteral("printing without one")),
              c.showDialog && !c.handler ? 1 : 0);
}

// The cases in order. No dialog is wanted, so the handler is skipped and 2 pages print. A dialog
// is accepted, so the handler's two copies give 4 pages. A dialog is refused, so nothing prints. A
// dialog is wanted but there is no handler, so one copy prints and the fallback is logged.
INSTANTIATE_TEST_SUITE_P(Cases, PrintDialog,
                         ::testing::Values(DialogCase{false, true, true, 2, 0},
                                           DialogCase{true, true, true, 4, 1},
                                           DialogCase{true, true, false, -1, 1},
                                           DialogCase{true, false, false, 2, 0}));

TEST_F(Output, PrintingOnAnUnknownPrinterFails)
{
    load(kTwoPages);
    // print() targets the printer named in the options, and the error it throws must name that
    // printer.
    report.printOptions().printer = QStringLiteral("No Such Printer 42");
    try {
        report.print();
        // Reached only if print() returns normally; FAIL() then records a fatal failure and leaves
        // the test body.
        FAIL() << "no error";
    } catch (const ReportError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("No Such Printer 42")));
    }
}

TEST_F(Output, PngPagesAtTheChosenResolution)
{
    load(kTwoPages);
    // Writes one PNG per prepared page and returns their paths in page order, as the two size
    // checks below rely on.
    const QStringList files = report.exportPng(dir.filePath(QStringLiteral("png")), 203);
    ASSERT_EQ(files.size(), 2);
    const QImage first(files[0]);
    // 62 / 25.4 x 203 is about 495.5, which rounds to 496; 106 mm gives 847. The landscape page
    // gives 2374 x 1678.
    EXPECT_EQ(first.size(), QSize(qRound(62 / 25.4 * 203), qRound(106 / 25.4 * 203)));
    EXPECT_EQ(QImage(files[1]).size(), QSize(qRound(297 / 25.4 * 203), qRound(210 / 25.4 * 203)));
    // At 5000 dpi the landscape page would be about 58465 x 41339 px, and the export must throw
    // ReportError instead.
    EXPECT_THROW(report.exportPng(dir.filePath(QStringLiteral("png")), 5000), ReportError);
}

// A single 100 x 100 mm page without margins; %1 receives each test's objects.
const QString kOnePage = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?><TfrxReport>"
    "<TfrxReportPage Name=\"P\" PaperWidth=\"100\" PaperHeight=\"100\" LeftMargin=\"0\" "
    "RightMargin=\"0\" TopMargin=\"0\" BottomMargin=\"0\">%1</TfrxReportPage></TfrxReport>");

// A page narrower than a pixel at the resolution asked for is drawn as one pixel, not as no
// image at all (found by fuzzing: a 1 mm page at 8 dpi).
TEST_F(Output, PageNarrowerThanAPixelIsStillAnImage)
{
    // Only the width changes. At 8 dpi a 1 mm page is 0.31 px, which qRound alone would turn into
    // 0.
    load(QString(kOnePage).replace(QLatin1String("PaperWidth=\"100\""),
                                   QLatin1String("PaperWidth=\"1\"")));
    const QImage image = page(8);
    EXPECT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 1);
    // 100 / 25.4 x 8 is 31.496, so the height is 31 px.
    EXPECT_EQ(image.height(), qRound(100 / 25.4 * 8));
}

TEST_F(Output, FillsAndFramesScaleWithTheResolution)
{
    load(kOnePage.arg(QStringLiteral("<TfrxMemoView Name=\"box\" Left=\"10\" Top=\"10\" "
                                     "Width=\"50\" Height=\"30\" Color=\"255\" "
                                     "Frame.Typ=\"15\" Frame.Width=\"2\" Text=\"\"/>"
                                     "<TfrxLineView Name=\"cut\" Left=\"0\" Top=\"100\" "
                                     "Width=\"200\" Height=\"0\" Frame.Typ=\"4\" "
                                     "Frame.Width=\"2\" Frame.Color=\"16711680\"/>")));
    // Each probe point is written in 96-dpi units and multiplied by s. At 192 dpi the box centre
    // (35, 25) is therefore sampled at (70, 50), so fills and frames must grow with the image for
    // the same points to hit them.
    for (const double dpi : {96.0, 192.0}) {
        const double s = dpi / 96;
        const QImage image = page(dpi);
        EXPECT_EQ(image.pixelColor(qRound(35 * s), qRound(25 * s)), QColor(255, 0, 0)) << dpi;
        // x = 10 is the box's left edge, where the frame must be dark. x = 5 lies left of the box
        // and must stay white.
        EXPECT_TRUE(isDark(image.pixel(qRound(10 * s), qRound(25 * s)))) << dpi;
        EXPECT_EQ(image.pixelColor(qRound(5 * s), qRound(25 * s)), QColor(Qt::white)) << dpi;
        // The line is sampled at its midpoint.
        const QColor line = image.pixelColor(qRound(100 * s), qRound(100 * s));
        EXPECT_GT(line.blue(), 200) << dpi;
        EXPECT_LT(line.red(), 60) << dpi;
    }
}

// A rotation in degrees, and whether the text should begin near the box's bottom edge.
struct RotationCase
{
    int rotation;
    bool startsAtBottom;
};

class Rotation : public Output, public ::testing::WithParamInterface<RotationCase>
{
};

TEST_P(Rotation, TurnedTextRunsAlongTheObject)
{
    // The box is 30 wide and 300 tall at (20, 20), so only text turned a quarter turn can run
    // along its height. The wide W glyphs give dense dark pixels.
    load(kOnePage.arg(
        QStringLiteral("<TfrxMemoView Name=\"side\" Left=\"20\" Top=\"20\" Width=\"30\" "
                       "Height=\"300\" Rotation=\"%1\" Font.Height=\"-16\" "
                       "ParentFont=\"False\" Text=\"WWWWWWW\"/>")
            .arg(GetParam().rotation)));
    const QImage image = page(96);
    // Searches only the memo's own rectangle, rows 20 to 319.
    const QRect bounds = darkBounds(image, QRect(20, 20, 30, 300));
    ASSERT_FALSE(bounds.isEmpty());
    EXPECT_GT(bounds.height(), 3 * bounds.width()); // the text runs down the tall box
    // 300 lies within 20 rows of the box's bottom row 319, and 40 lies within 20 rows of its top
    // row 20.
    if (GetParam().startsAtBottom) {
        EXPECT_GT(bounds.bottom(), 300); // reads upwards from the bottom edge
    } else {
        EXPECT_LT(bounds.top(), 40); // reads downwards from the top edge
    }
}

// 90 degrees reads from the bottom upwards, 270 from the top downwards.
INSTANTIATE_TEST_SUITE_P(Angles, Rotation,
                         ::testing::Values(RotationCase{90, true}, RotationCase{270, false}));

TEST_F(Output, LinesAreSpacedByFontHeightPlusLineSpacing)
{
    // Three one-letter lines separated by CR LF, with a 20 px font and LineSpacing 10.
    load(
        kOnePage.arg(QStringLiteral("<TfrxMemoView Name=\"m\" Left=\"10\" Top=\"10\" Width=\"100\" "
                                    "Height=\"200\" Font.Height=\"-20\" ParentFont=\"False\" "
                                    "LineSpacing=\"10\" Text=\"I&#13;&#10;I&#13;&#10;I\"/>")));
    const QImage image = page(96);
    std::vector<int> starts;
    bool inside = false;
    // A row counts as dark when any of columns 10 to 39 holds a dark pixel, and the first row of
    // each run of dark rows is recorded. A plain 'I' gives one unbroken run per line, so three
    // lines give three starts.
    for (int y = 10; y < 210; ++y) {
        bool dark = false;
        for (int x = 10; x < 40 && !dark; ++x)
            dark = isDark(image.pixel(x, y));
        if (dark && !inside)
            starts.push_back(y);
        inside = dark;
    }
    ASSERT_EQ(starts.size(), 3u);
    // 30 is the 20 px font height plus the 10 px line spacing, allowed 1 px either way.
    EXPECT_NEAR(starts[1] - starts[0], 30, 1);
    EXPECT_NEAR(starts[2] - starts[1], 30, 1);
}

TEST_F(Output, JustifiedLinesReachTheRightEdge)
{
    const QString memo =
        QStringLiteral("<TfrxMemoView Name=\"%1\" Left=\"10\" Top=\"%2\" Width=\"200\" "
                       "Height=\"60\" HAlign=\"%3\" "
                       "Text=\"one two three four five six seven eight nine ten eleven twelve\"/>");
    // Two 200-wide memos with the same text: left-aligned at y = 10 and justified at y = 100. The
    // checks rely on the first line wrapping.
    load(kOnePage.arg(memo.arg(QStringLiteral("left")).arg(10).arg(QStringLiteral("haLeft")) +
                      memo.arg(QStringLiteral("block")).arg(100).arg(QStringLiteral("haBlock"))));
    const QImage image = page(96);
    // First line of each memo: rows 11 to 26.
    const QRect left = darkBounds(image, QRect(10, 11, 200, 15));
    // The same rows for the justified memo, 90 units lower.
    const QRect block = darkBounds(image, QRect(10, 101, 200, 15));
    EXPECT_GE(block.right(), 10 + 200 - 2 - 3); // text area ends at the 2 px gap
    // The left-aligned first line must end at least 4 px short of the justified one, so a
    // justified line left unstretched would fail.
    EXPECT_LT(left.right(), block.right() - 3);
}

TEST_F(Output, PicturesFromADatasetColumnAreScaledToTheirBox)
{
    // A 10 x 10 all-blue image is the value of the single row's only field.
    QImage qr(10, 10, QImage::Format_RGB32);
    qr.fill(Qt::blue);
    MemoryDataset tickets({QStringLiteral("QRCode")}, {{qr}});
    // Registered under the name the template's DataSetName uses, before the template is loaded.
    report.setDataset(QStringLiteral("ticket"), &tickets);
    // Both pictures read the same field: one with default settings in a 100 x 50 box at the top,
    // one unstretched and centred in a 100 x 50 box at y = 60.
    load(kOnePage.arg(QStringLiteral(
        "<TfrxMasterData Name=\"md\" Height=\"120\" Top=\"0\" Width=\"377\" DataSetName=\"ticket\">"
        "<TfrxPictureView Name=\"QRCode\" Left=\"0\" Top=\"0\" Width=\"100\" Height=\"50\" "
        "DataSetName=\"ticket\" DataField=\"QRCode\"/>"
        "<TfrxPictureView Name=\"natural\" Left=\"0\" Top=\"60\" Width=\"100\" Height=\"50\" "
        "Stretched=\"False\" Center=\"True\" DataSetName=\"ticket\" DataField=\"QRCode\"/>"
        "</TfrxMasterData>")));
    const QImage image = page(96);
    // Kept square and anchored top-left: 50 x 50.
    EXPECT_EQ(image.pixelColor(25, 25), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(75, 25), QColor(Qt::white));
    // Natural size, centred: 10 x 10 around (50, 85).
    EXPECT_EQ(image.pixelColor(50, 85), QColor(Qt::blue));
    // 40 is 10 left of the centre, outside the columns 45 to 54 that the centred 10 px image
    // covers.
    EXPECT_EQ(image.pixelColor(40, 85), QColor(Qt::white));
}

TEST_F(Output, TheTicketBarcodeReadsBack)
{
    bool haveZbar = false;
    // A zero exit from 'zbarimg --version' is taken to mean the tool is installed; otherwise the
    // test is skipped rather than failed.
    runTool(QStringLiteral("zbarimg"), {QStringLiteral("--version")}, &haveZbar);
    if (!haveZbar)
        GTEST_SKIP() << "zbarimg is not installed";
    MemoryDataset tickets({QStringLiteral("transactionETicketRef")},
                          {{QStringLiteral("X88XXX/1")}});
    report.setDataset(QStringLiteral("ticket"), &tickets);
    // A Code 39 barcode turned by 270 degrees in the master band, whose expression reads the
    // ticket field. The character references are the expression's escaped angle brackets and
    // quotes.
    load(kOnePage.arg(QStringLiteral(
        "<TfrxMasterData Name=\"md\" Height=\"300\" Top=\"0\" Width=\"377\" DataSetName=\"ticket\">"
        "<TfrxBarCodeView Name=\"barcodeTransactionETicketRef\" Left=\"100\" Top=\"10\" "
        "Width=\"60\" "
        "Height=\"200\" BarType=\"bcCode39\" Rotation=\"270\" ShowText=\"False\" "
        "WideBarRatio=\"3\" "
        "Zoom=\"1,4\" Expression=\"&#60;ticket.&#34;transactionETicketRef&#34;&#62;\"/>"
        "</TfrxMasterData>")));
    const QString png = dir.filePath(QStringLiteral("barcode.png"));
    ASSERT_TRUE(page(203).save(png));
    bool ok = false;
    // --quiet drops zbarimg's status lines and --raw prints only the decoded data, so trimming the
    // newline leaves the ticket reference.
    const QString decoded = runTool(QStringLiteral("zbarimg"),
                                    {QStringLiteral("--quiet"), QStringLiteral("--raw"), png}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(decoded.trimmed(), QStringLiteral("X88XXX/1"));
}

} // namespace

namespace {

// Returns true at the first pixel in the inclusive area that passes the predicate, and false when
// none does.
bool hasPixel(const QImage& image, const QRect& area, bool (*wanted)(const QColor&))
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (wanted(image.pixelColor(x, y)))
                return true;
    return false;
}

bool reddish(const QColor& c)
{
    // Strong red with little green and blue, so black text and white paper both fail.
    return c.red() > 150 && c.green() < 100 && c.blue() < 100;
}

bool blackish(const QColor& c)
{
    // All three channels below 80: black text passes, while the red of the highlighted memo does
    // not.
    return c.red() < 80 && c.green() < 80 && c.blue() < 80;
}

// Highlights: even rows get a yellow background, the row whose value is 3 is hidden, and the
// second memo turns red where its value is 1, each only on the rows whose condition holds.
TEST_F(Output, HighlightsFormatOnlyTheRowsWhoseConditionHolds)
{
    // Four 20 px rows starting at y = 10, numbered 1 to 4 by [Line#].
    load(kOnePage.arg(QStringLiteral(
        "<TfrxMasterData Name=\"md\" Height=\"20\" Top=\"10\" Width=\"377\" RowCount=\"4\">"
        "<TfrxMemoView Name=\"mmoLine\" Width=\"100\" Height=\"20\" Text=\"[Line#]\" "
        "Highlight.Condition=\"&#60;Line#&#62; mod 2 = 0\" Highlight.Fill.BackColor=\"65535\">"
        "<Highlights><item Condition=\"Value = 3\" Visible=\"False\"/></Highlights>"
        "</TfrxMemoView>"
        "<TfrxMemoView Name=\"mmoRed\" Left=\"150\" Width=\"100\" Height=\"20\" "
        "Font.Height=\"-16\" ParentFont=\"False\" Text=\"[Line#]\" Highlight.Condition=\"Value "
        "= 1\" Highlight.ApplyFill=\"False\"/></TfrxMasterData>")));
    QStringList lines;
    // Collects the first prepared page's mmoLine texts. The row with value 3 must have no prepared
    // mmoLine at all, not just an invisible one.
    for (const PreparedObject& prepared : report.preparedPages().at(0).objects)
        if (prepared.object.name == QLatin1String("mmoLine"))
            lines << prepared.object.text;
    EXPECT_EQ(lines, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4")}));

    const QImage image = page(96);
    const QColor yellow(255, 255, 0);
    // Row r, counted from 0, is sampled at x = 90, y = 20 r + 15, inside that row's band. Rows 1
    // and 3 hold the even numbers 2 and 4 and must be yellow; row 2, the hidden one, must be
    // white.
    for (int row = 0; row < 4; ++row) {
        const QColor background = image.pixelColor(90, 20 * row + 15);
        EXPECT_EQ(background, row % 2 == 1 ? yellow : QColor(Qt::white)) << "row " << row + 1;
        const QRect red(150, 20 * row, 100, 20);
        // Only row 0, the value 1, may contain red, and every other row must still show black
        // text.
        EXPECT_EQ(hasPixel(image, red, reddish), row == 0) << "row " << row + 1;
        EXPECT_EQ(hasPixel(image, red, blackish), row != 0) << "row " << row + 1;
    }
}

// The designer's embedded picture property around a PNG.
QString pictureProperty(const QImage& image)
{
    // Encodes the image as PNG in memory and puts the fixed prefix bytes before it. A property
    // header and the payload's 32-bit length go in front of that. The whole is returned as
    // upper-case hex, the form the template attribute holds.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QByteArray payload = QByteArray("\x0ATPNGObject") + png;
    QByteArray property = QByteArray("\x04"
                                     "Data"
                                     "\x0A");
    const qint32 length = static_cast<qint32>(payload.size());
    property.append(reinterpret_cast<const char*>(&length), 4); // little-endian here
    return QString::fromLatin1((property + payload).toHex().toUpper());
}

// A page background picture covers the whole paper, margins included, under the bands, and
// is left off where the template says it is not printed.
TEST_F(Output, PageBackgroundPictureCoversThePaperUnderTheBands)
{
    QImage red(2, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    // A 100 x 50 mm page with 10 mm margins. %1 takes the encoded picture and %2 any extra page
    // attributes; the title band holds a large HELLO memo.
    const QString page = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?><TfrxReport>"
        "<TfrxReportPage Name=\"P\" PaperWidth=\"100\" PaperHeight=\"50\" LeftMargin=\"10\" "
        "RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\" BackPicture.PropData=\"%1\" "
        "%2><TfrxReportTitle Name=\"T\" Height=\"30\" Top=\"10\" Width=\"300\">"
        "<TfrxMemoView Name=\"m\" Width=\"200\" Height=\"30\" Font.Height=\"-24\" "
        "ParentFont=\"False\" Text=\"HELLO\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>");
    // The two-string arg fills %1 and %2 in one pass, so nothing in the inserted text is scanned
    // again for markers.
    load(page.arg(pictureProperty(red), QString()));
    // this-> is needed because the local QString named page hides the fixture's page() method.
    QImage image = this->page(96);
    ASSERT_EQ(image.size(), QSize(qRound(100 / 25.4 * 96), qRound(50 / 25.4 * 96)));
    // Top-left, bottom-right, and a point just above the bottom centre, all inside the 10 mm
    // margins of about 38 px, must show the red picture.
    for (const QPoint corner : {QPoint(1, 1), QPoint(image.width() - 2, image.height() - 2),
                                QPoint(image.width() / 2, image.height() - 5)})
        EXPECT_EQ(image.pixelColor(corner), QColor(Qt::red)) << corner.x() << "," << corner.y();
    const QRect text(38, 38, 200, 30); // the memo, inside the 10 mm margins
    EXPECT_TRUE(hasPixel(image, text, blackish));

    // The same page with BackPicturePrintable False: the corner must stay paper white.
    load(page.arg(pictureProperty(red), QStringLiteral("BackPicturePrintable=\"False\"")));
    image = this->page(96);
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white));
}

// A run of tickets is drawn page after page, and what repeats (the logo, a barcode's white
// ground) may be copied from the page before. Each page must still come out exactly as if
// drawn alone, also when what lies under those parts differs from page to page.
TEST(RasterPageRuns, EachPageMatchesThePageDrawnAlone)
{
    // A semi-transparent gradient. At the far corner, x = 39 and y = 29, it gives red 234, green
    // 23 and alpha 235, all within 0 to 255.
    QImage logo(40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            logo.setPixel(x, y, qRgba(x * 6, 255 - y * 8, 90, 40 + x * 5)); // half see-through

    // Builds a 62 x 40 mm page in three layers: a memo filled with the given ground, the logo
    // scaled into a fractional box at logoLeft, and a barcode with no data on top.
    const auto pageWith = [&logo](const QColor& ground, double logoLeft) {
        PreparedPage page;
        page.paperWidth = 62;
        page.paperHeight = 40;
        PreparedObject under;
        under.object.kind = ObjectKind::Memo;
        under.object.left = 10.5;
        under.object.top = 5.25;
        under.object.width = 150;
        under.object.height = 80;
        // As the run's steps describe, an invalid QColor means plain paper, while
        // QColor(Qt::white) is a fill that is drawn.
        under.object.fill.backColor = ground;
        page.objects.push_back(under);
        PreparedObject picture;
        picture.object.kind = ObjectKind::Picture;
        picture.object.left = logoLeft;
        picture.object.top = 12.3;
        picture.object.width = 25.7; // reduced: drawn smoothly
        picture.object.height = 19.1;
        picture.object.keepAspectRatio = false;
        picture.image = logo;
        page.objects.push_back(picture);
        PreparedObject barcode;
        barcode.object.kind = ObjectKind::Barcode;
        barcode.object.left = 60.3;
        barcode.object.top = 20.6;
        barcode.object.width = 70.2;
        barcode.object.height = 33.3;
        page.objects.push_back(barcode); // no data: only its white ground
        return page;
    };
    // The reference: a fresh white image of the page's pixel size, drawn by renderPage through its
    // own painter, so nothing from an earlier page can reach it.
    const auto drawnAlone = [](const PreparedPage& page, double dpi) {
        QImage image(qRound(page.paperWidth / 25.4 * dpi), qRound(page.paperHeight / 25.4 * dpi),
                     QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        renderPage(painter, page, dpi);
        // Ends painting before the image is returned, so the painter is no longer active on it
        // when it is copied out.
        painter.end();
        return image;
    };

    struct Step
    {
        QColor ground;
        double logoLeft;
        double dpi;
    };
    // Consecutive steps repeat the page or change its ground, logo position or resolution, so
    // anything reused from the page before meets a different page.
    const Step run[] = {
        {QColor(), 20, 203},            // the first page
        {QColor(), 20, 203},            // the same page again
        {QColor(200, 30, 30), 20, 203}, // another ground under the logo and barcode
        {QColor(200, 30, 30), 20, 203}, // ... again
        {QColor(), 20, 203},            // back to plain paper
        {QColor(), 20.01, 203},         // the logo a hair to the right
        {QColor(), 20, 300},            // another resolution
        {QColor(Qt::white), 20, 203},   // a white ground that is drawn
    };
    // renderPageImage is called for the steps in order. Each result must equal the page drawn
    // alone, pixel for pixel.
    for (size_t i = 0; i < std::size(run); ++i) {
        const PreparedPage page = pageWith(run[i].ground, run[i].logoLeft);
        const QImage image = renderPageImage(page, run[i].dpi);
        const QImage expected = drawnAlone(page, run[i].dpi);
        ASSERT_EQ(image.size(), expected.size()) << "page " << i + 1;
        EXPECT_TRUE(image == expected) << "page " << i + 1;
    }
}

} // namespace
