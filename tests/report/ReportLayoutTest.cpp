/*
 * Checks where the layout engine puts bands and objects on prepared pages. It covers rows stacked
 * from the page top, page breaks against headers and footers, stretching, hidden parts, groups and
 * totals, splits, columns, subreports, row limits, dataset filters and barcode zoom. The Layout
 * fixture owns a Report, a LogCapture and a three-row in-memory ticket dataset. load attaches the
 * log, binds the dataset and loads the template from bytes; a test then calls prepareReport and
 * reads preparedPages through memos, object and placesOf. Two parameterised suites reuse the
 * fixture to probe page-break and line-break boundaries.
 */
#include "ReportTestSupport.h"
#include "report/Report.h"
#include "report/ReportError.h"

#include <gtest/gtest.h>

namespace {

// Layout pixels per millimetre, for turning paper sizes in mm into px: a 100 mm page is 100 *
// 3.77953 = 377.953 px, the height the page-break tests count against.
constexpr double kPxPerMm = 3.77953;

// Rows row1 to rowN with amount i * 10: three rows carry 10, 20 and 30, whose total of 60 the
// footer test expects.
std::unique_ptr<MemoryDataset> ticketRows(int count)
{
    std::vector<QVariantList> rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back({QStringLiteral("row%1").arg(i), i * 10});
    return std::make_unique<MemoryDataset>(
        QStringList{QStringLiteral("name"), QStringLiteral("amount")}, std::move(rows));
}

// Texts and tops of the memos called `name` on one prepared page.
std::vector<std::pair<QString, double>> memos(const PreparedPage& page, const QString& name)
{
    // Collected in printing order, so index 0 is the first copy printed; names match exactly, case
    // included.
    std::vector<std::pair<QString, double>> found;
    for (const PreparedObject& prepared : page.objects)
        if (prepared.object.name == name)
            found.emplace_back(prepared.object.text, prepared.object.top);
    return found;
}

// Returns the first match on the page or nullptr; tests use nullptr to show that an object was not
// printed.
const PreparedObject* object(const PreparedPage& page, const QString& name)
{
    for (const PreparedObject& prepared : page.objects)
        if (prepared.object.name == name)
            return &prepared;
    return nullptr;
}

// Every test gets a fresh fixture, so the report, the log and the dataset start anew for each one.
class Layout : public ::testing::Test
{
protected:
    // The log is attached before loading so load messages are caught. The dataset bound here is
    // whatever tickets holds at this moment. A test that replaces tickets before load needs
    // nothing more; one that replaces it afterwards must call setDataset again, as
    // PageColumnsFillOneAfterTheOther does.
    void load(const QByteArray& bytes)
    {
        log.attach(report);
        report.setDataset(QStringLiteral("ticket"), tickets.get());
        report.loadFromData(bytes, QStringLiteral("layout.fr3"));
    }

    Report report;
    LogCapture log;
    std::unique_ptr<MemoryDataset> tickets = ticketRows(3);
};

// The row band most tests use: height %1, bound to ticket with RowCount 0, holding mmoName, which
// shows each row's name. Widths are written with a decimal comma, and &#34; quotes the field name
// inside the attribute.
const QString kRowBand = QStringLiteral(
    "<TfrxMasterData Name=\"mdTicket\" Height=\"%1\" Left=\"0\" Top=\"100\" Width=\"377,953\" "
    "DataSetName=\"ticket\" RowCount=\"0\">"
    "<TfrxMemoView Name=\"mmoName\" Left=\"0\" Top=\"0\" Width=\"200\" Height=\"18,89765\" "
    "Text=\"[ticket.&#34;name&#34;]\"/></TfrxMasterData>");

TEST_F(Layout, ThreeRowsOnOnePage)
{
    // The band's design Top of 100 plays no part: the prepared rows start at 0 and follow one
    // another at the band height, at 0, 20 and 40.
    load(pageTemplate(kRowBand.arg(20)));
    report.prepareReport();
    ASSERT_EQ(report.preparedPages().size(), 1u);
    const auto rows = memos(report.preparedPages()[0], QStringLiteral("mmoName"));
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].first, QStringLiteral("row%1").arg(i + 1));
        EXPECT_NEAR(rows[i].second, 20.0 * i, 1e-6);
    }
}

TEST_F(Layout, RowsThatDoNotFitGoOnTheNextPage)
{
    // The page is 100 mm = 378 px high: two bands of 150 px fit, the third does not. The page
    // header repeats, the footer sits at the bottom of each page.
    load(pageTemplate(
        QStringLiteral("<TfrxPageHeader Name=\"PH\" Height=\"20\" Top=\"10\" Width=\"377\">"
                       "<TfrxMemoView Name=\"mmoHead\" Width=\"100\" Height=\"20\" Text=\"Page "
                       "[Page#] of [TotalPages#]\"/>"
                       "</TfrxPageHeader>"
                       "<TfrxPageFooter Name=\"PF\" Height=\"30\" Top=\"400\" Width=\"377\">"
                       "<TfrxMemoView Name=\"mmoFoot\" Width=\"100\" Height=\"20\" Text=\"foot\"/>"
                       "</TfrxPageFooter>") +
        kRowBand.arg(150)));
    // Page one holds the 20 px header and rows at 20 and 170. A third row would run from 320 to
    // 470, past the footer's top at 347.953, so it starts page two.
    report.prepareReport();
    const auto& pages = report.preparedPages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(memos(pages[0], QStringLiteral("mmoName")).size(), 2u);
    const auto second = memos(pages[1], QStringLiteral("mmoName"));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].first, QStringLiteral("row3"));
    EXPECT_NEAR(second[0].second, 20, 1e-6); // right under the repeated page header
    EXPECT_EQ(memos(pages[1], QStringLiteral("mmoHead"))[0].first, QStringLiteral("Page 2 of 2"));
    // The footer's design Top of 400 is not used: it goes at page height minus its own height,
    // 377.953 - 30 = 347.953, on every page.
    const double footerTop = 100 * kPxPerMm - 30;
    EXPECT_NEAR(memos(pages[0], QStringLiteral("mmoFoot"))[0].second, footerTop, 1e-6);
    EXPECT_NEAR(memos(pages[1], QStringLiteral("mmoFoot"))[0].second, footerTop, 1e-6);
}

TEST_F(Layout, StretchedMemoPushesTheLineBelowDown)
{
    // IIF gives three lines only on the second row, so rows one and three show a memo that does
    // not grow. mmoAside, at Left 310, lies outside the memo's 0 to 300 span, so it must not move
    // when the memo grows.
    load(pageTemplate(QStringLiteral(
        "<TfrxMasterData Name=\"md\" Height=\"40\" Top=\"100\" Width=\"377\" "
        "DataSetName=\"ticket\" "
        "Stretched=\"True\">"
        "<TfrxMemoView Name=\"mmoText\" Left=\"0\" Top=\"0\" Width=\"300\" Height=\"17\" "
        "StretchMode=\"smActualHeight\" Font.Height=\"-13\" ParentFont=\"False\" "
        "Text=\"[IIF(&#60;Line#&#62; = 2, 'one&#13;&#10;two&#13;&#10;three', 'single')]\"/>"
        "<TfrxLineView Name=\"lnBelow\" Left=\"0\" Top=\"20\" Width=\"300\" Height=\"0\" "
        "Frame.Typ=\"4\"/>"
        "<TfrxMemoView Name=\"mmoAside\" Left=\"310\" Top=\"20\" Width=\"50\" Height=\"17\" "
        "Text=\"x\"/>"
        "</TfrxMasterData>")));
    report.prepareReport();
    ASSERT_EQ(report.preparedPages().size(), 1u);
    const PreparedPage& page = report.preparedPages()[0];
    const auto lines = memos(page, QStringLiteral("lnBelow"));
    const auto texts = memos(page, QStringLiteral("mmoText"));
    const auto aside = memos(page, QStringLiteral("mmoAside"));
    // One copy of each object per row: three rows give three lines.
    ASSERT_EQ(lines.size(), 3u);
    // One line: 13 + 2 px pitch plus 2 x GapY = 17 px, no growth. A stretched band takes the
    // height of its lowest object: 37 px (the memo beside the line ends there).
    EXPECT_NEAR(lines[0].second, 20, 1e-6);
    EXPECT_NEAR(texts[1].second, 37, 1e-6);
    // Three lines: 3 x 15 + 2 = 47 px, 30 px more than designed; the line below moves down.
    EXPECT_NEAR(lines[1].second, 37 + 20 + 30, 1e-6);
    EXPECT_NEAR(aside[1].second, 37 + 20, 1e-6); // not below the memo: stays
    // The band grew to the moved line (50 px), and the third row follows it.
    EXPECT_NEAR(texts[2].second, 37 + 50, 1e-6);
}

TEST_F(Layout, HiddenPagesAndObjectsTakeNoPart)
{
    // Four pages in the file: the data page, then pageA, pageB and pageC with paper widths of 50,
    // 60 and 70 mm. pageC holds one memo hidden in the template and one that is hidden from code
    // below.
    const QByteArray bytes =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport>"
            "<TfrxDataPage Name=\"Data\" Width=\"1000\" Height=\"1000\"/>"
            "<TfrxReportPage Name=\"pageA\" PaperWidth=\"50\" PaperHeight=\"50\" LeftMargin=\"0\" "
            "RightMargin=\"0\" TopMargin=\"0\" BottomMargin=\"0\">"
            "<TfrxMemoView Name=\"mmoA\" Width=\"40\" Height=\"20\" Text=\"A\"/></TfrxReportPage>"
            "<TfrxReportPage Name=\"pageB\" PaperWidth=\"60\" PaperHeight=\"60\" LeftMargin=\"0\" "
            "RightMargin=\"0\" TopMargin=\"0\" BottomMargin=\"0\">"
            "<TfrxMemoView Name=\"mmoB\" Width=\"40\" Height=\"20\" Text=\"B\"/></TfrxReportPage>"
            "<TfrxReportPage Name=\"pageC\" PaperWidth=\"70\" PaperHeight=\"40\" LeftMargin=\"0\" "
            "RightMargin=\"0\" TopMargin=\"0\" BottomMargin=\"0\">"
            "<TfrxMemoView Name=\"mmoC\" Width=\"40\" Height=\"20\" Text=\"C\"/>"
            "<TfrxMemoView Name=\"mmoHidden\" Width=\"40\" Height=\"20\" Visible=\"False\" "
            "Text=\"H\"/>"
            "<TfrxMemoView Name=\"mmoShown\" Width=\"40\" Height=\"20\" "
            "Text=\"S\"/></TfrxReportPage>"
            "</TfrxReport>")
            .toUtf8();
    load(bytes);
    // pageCount includes the data page, so page(2) is pageB: index 0 is Data, 1 pageA, 2 pageB and
    // 3 pageC.
    ASSERT_EQ(report.pageCount(), 4);
    report.page(2).visible = false;
    // The name is given in upper case while the template says mmoShown; the test expects
    // findObject to match regardless of case.
    report.findObject(QStringLiteral("MMOSHOWN"))->visible = false;
    report.prepareReport();
    const auto& pages = report.preparedPages();
    // The data page and the hidden pageB produce no prepared page, leaving pageA and pageC in file
    // order.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].pageName, QStringLiteral("pageA"));
    EXPECT_EQ(pages[1].pageName, QStringLiteral("pageC"));
    EXPECT_DOUBLE_EQ(pages[1].paperWidth, 70);
    EXPECT_EQ(object(pages[1], QStringLiteral("mmoHidden")), nullptr);
    EXPECT_EQ(object(pages[1], QStringLiteral("mmoShown")), nullptr);
    EXPECT_NE(object(pages[1], QStringLiteral("mmoC")), nullptr);
    // Index 4 is one past the last page, and page() throws ReportError for it.
    EXPECT_THROW(report.page(4), ReportError);
}

TEST_F(Layout, EndlessHeightGrowsThePageToItsContent)
{
    // Replaced before load, so load binds the 30-row dataset.
    tickets = ticketRows(30);
    load(pageTemplate(
        kRowBand.arg(20) +
            QStringLiteral(
                "<TfrxReportSummary Name=\"Sum\" Height=\"10\" Top=\"300\" Width=\"377\"/>"),
        QStringLiteral("EndlessHeight=\"True\"")));
    report.prepareReport();
    ASSERT_EQ(report.preparedPages().size(), 1u);
    const PreparedPage& page = report.preparedPages()[0];
    EXPECT_EQ(memos(page, QStringLiteral("mmoName")).size(), 30u);
    // 30 rows of 20 px plus the 10 px summary need 610 px, more than the 377.953 px page. With
    // EndlessHeight the single page grows to 610 / 3.77953, about 161.4 mm, instead of breaking.
    EXPECT_NEAR(page.paperHeight, (30 * 20 + 10) / kPxPerMm, 1e-6);
}

TEST_F(Layout, BandsPrintInTopOrderWithHeadersFootersChildrenAndTotals)
{
    // File order differs from Top order; the footer totals the rows above it.
    load(pageTemplate(QStringLiteral(
        "<TfrxFooter Name=\"Foot\" Height=\"10\" Top=\"300\" Width=\"377\">"
        "<TfrxMemoView Name=\"mmoTotal\" Width=\"200\" Height=\"10\" "
        "Text=\"[SUM(&#60;ticket.&#34;amount&#34;&#62;, md)] in [COUNT(md)]\"/></TfrxFooter>"
        "<TfrxMasterData Name=\"md\" Height=\"10\" Top=\"200\" Width=\"377\" "
        "DataSetName=\"ticket\" Child=\"kid\">"
        "<TfrxMemoView Name=\"mmoRow\" Width=\"200\" Height=\"10\" Text=\"[Line#]. "
        "[ticket.&#34;name&#34;]\"/></TfrxMasterData>"
        "<TfrxChild Name=\"kid\" Height=\"5\" Top=\"250\" Width=\"377\">"
        "<TfrxMemoView Name=\"mmoKid\" Width=\"200\" Height=\"5\" Text=\"child\"/></TfrxChild>"
        "<TfrxHeader Name=\"Head\" Height=\"10\" Top=\"150\" Width=\"377\">"
        "<TfrxMemoView Name=\"mmoHeader\" Width=\"200\" Height=\"10\" "
        "Text=\"header\"/></TfrxHeader>"
        "<TfrxReportTitle Name=\"Title\" Height=\"10\" Top=\"10\" Width=\"377\">"
        "<TfrxMemoView Name=\"mmoTitle\" Width=\"200\" Height=\"10\" "
        "Text=\"title\"/></TfrxReportTitle>"
        "<TfrxMemoView Name=\"mmoOnPage\" Left=\"300\" Top=\"5\" Width=\"50\" Height=\"10\" "
        "Text=\"stamp\"/>")));
    report.prepareReport();
    ASSERT_EQ(report.preparedPages().size(), 1u);
    QStringList order;
    for (const PreparedObject& prepared : report.preparedPages()[0].objects)
        order << prepared.object.text;
    // The memo placed straight on the page, outside any band, comes right after the title in
    // printing order. The footer's SUM of 10 + 20 + 30 and COUNT of 3 give 60 in 3.
    EXPECT_EQ(order, (QStringList{QStringLiteral("title"), QStringLiteral("stamp"),
                                  QStringLiteral("header"), QStringLiteral("1. row1"),
                                  QStringLiteral("child"), QStringLiteral("2. row2"),
                                  QStringLiteral("child"), QStringLiteral("3. row3"),
                                  QStringLiteral("child"), QStringLiteral("60 in 3")}));
    const auto total = memos(report.preparedPages()[0], QStringLiteral("mmoTotal"));
    // The footer starts under the 10 px title, the 10 px header and three rows of 10 px, each with
    // a 5 px child: 10 + 10 + 45 = 65.
    EXPECT_NEAR(total[0].second, 10 + 10 + 3 * 15, 1e-6);
    // The page-level memo keeps its design Top of 5 rather than being placed in the band flow.
    EXPECT_NEAR(memos(report.preparedPages()[0], QStringLiteral("mmoOnPage"))[0].second, 5, 1e-6);
}

// Each group footer totals its own group; the summary, with the same text, totals them all.
TEST_F(Layout, GroupsOpenAndCloseWhenTheirConditionChanges)
{
    // The section changes once, from A to B, after row2.
    tickets = std::make_unique<MemoryDataset>(
        QStringList{QStringLiteral("name"), QStringLiteral("section")},
        std::vector<QVariantList>{{QStringLiteral("row1"), QStringLiteral("A")},
                                  {QStringLiteral("row2"), QStringLiteral("A")},
                                  {QStringLiteral("row3"), QStringLiteral("B")}});
    load(pageTemplate(
        QStringLiteral("<TfrxGroupFooter Name=\"GF\" Height=\"10\" Top=\"150\" Width=\"377\">"
                       "<TfrxMemoView Name=\"mmoEnd\" Width=\"200\" Height=\"10\" Text=\"end "
                       "[COUNT(md)]\"/></TfrxGroupFooter>"
                       "<TfrxGroupHeader Name=\"GH\" Height=\"10\" Top=\"50\" Width=\"377\" "
                       "Condition=\"ticket.&#34;section&#34;\">"
                       "<TfrxMemoView Name=\"mmoSection\" Width=\"200\" Height=\"10\" "
                       "Text=\"[ticket.&#34;section&#34;]\"/></TfrxGroupHeader>"
                       "<TfrxMasterData Name=\"md\" Height=\"10\" Top=\"100\" Width=\"377\" "
                       "DataSetName=\"ticket\">"
                       "<TfrxMemoView Name=\"mmoRow\" Width=\"200\" Height=\"10\" "
                       "Text=\"[ticket.&#34;name&#34;]\"/></TfrxMasterData>"
                       "<TfrxReportSummary Name=\"Sum\" Height=\"10\" Top=\"300\" "
                       "Width=\"377\"><TfrxMemoView Name=\"mmoAll\" Width=\"200\" Height=\"10\" "
                       "Text=\"end [COUNT(md)]\"/></TfrxReportSummary>")));
    report.prepareReport();
    QStringList order;
    for (const PreparedObject& prepared : report.preparedPages()[0].objects)
        order << prepared.object.text;
    // Each change of the condition closes the group with its footer before the next header.
    // COUNT(md) gives 2 for A and 1 for B, while the same text in the summary counts all 3 rows.
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("A"), QStringLiteral("row1"), QStringLiteral("row2"),
                           QStringLiteral("end 2"), QStringLiteral("B"), QStringLiteral("row3"),
                           QStringLiteral("end 1"), QStringLiteral("end 3")}));
}

// A footer prints once the dataset has moved on; it still reads the row it closes.
TEST_F(Layout, FootersReadTheLastRowOfTheirGroup)
{
    tickets = std::make_unique<MemoryDataset>(
        QStringList{QStringLiteral("name"), QStringLiteral("section")},
        std::vector<QVariantList>{{QStringLiteral("row1"), QStringLiteral("A")},
                                  {QStringLiteral("row2"), QStringLiteral("A")},
                                  {QStringLiteral("row3"), QStringLiteral("B")}});
    // The group footer must read section A and row2, the last A row, although the dataset has
    // moved on to row3 when the group closes. Line# there is 2, and for B it reaches 3 rather than
    // restarting. The report footer reads row3.
    load(pageTemplate(QStringLiteral(
        "<TfrxGroupHeader Name=\"GH\" Height=\"10\" Top=\"50\" Width=\"377\" "
        "Condition=\"ticket.&#34;section&#34;\"/>"
        "<TfrxMasterData Name=\"md\" Height=\"10\" Top=\"100\" Width=\"377\" "
        "DataSetName=\"ticket\"><TfrxMemoView Name=\"mmoRow\" Width=\"200\" Height=\"10\" "
        "Text=\"[ticket.&#34;name&#34;]\"/></TfrxMasterData>"
        "<TfrxGroupFooter Name=\"GF\" Height=\"10\" Top=\"150\" Width=\"377\">"
        "<TfrxMemoView Name=\"mmoEnd\" Width=\"200\" Height=\"10\" Text=\"[ticket.&#34;section"
        "&#34;] ends with [ticket.&#34;name&#34;] at [Line#]\"/></TfrxGroupFooter>"
        "<TfrxFooter Name=\"Foot\" Height=\"10\" Top=\"200\" Width=\"377\">"
        "<TfrxMemoView Name=\"mmoLast\" Width=\"200\" Height=\"10\" Text=\"last "
        "[ticket.&#34;name&#34;]\"/></TfrxFooter>")));
    report.prepareReport();
    QStringList order;
    for (const PreparedObject& prepared : report.preparedPages()[0].objects)
        order << prepared.object.text;
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("row1"), QStringLiteral("row2"),
                           QStringLiteral("A ends with row2 at 2"), QStringLiteral("row3"),
                           QStringLiteral("B ends with row3 at 3"), QStringLiteral("last row3")}));
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
}

// A band that may split fills the rest of the page and goes on on the next, its text split
// between lines and never over the page footer; one that may not prints whole.
TEST_F(Layout, AllowSplitFillsThePageAndContinuesOnTheNext)
{
    QStringList forty;
    for (int i = 1; i <= 40; ++i)
        forty << QStringLiteral("line %1").arg(i);
    // Both settings run in one test on the same fixture report, and each pass loads its own
    // template before preparing.
    for (const bool split : {true, false}) {
        SCOPED_TRACE(split ? "AllowSplit" : "no AllowSplit");
        load(pageTemplate(
            QStringLiteral(
                "<TfrxReportTitle Name=\"Title\" Height=\"100\" Top=\"10\" Width=\"377\"/>"
                "<TfrxMasterData Name=\"md\" Height=\"20\" Top=\"100\" Width=\"377\" "
                "RowCount=\"1\" Stretched=\"True\" AllowSplit=\"%1\">"
                "<TfrxMemoView Name=\"mmoText\" Width=\"300\" Height=\"20\" "
                "StretchMode=\"smActualHeight\" Text=\"%2\"/>"
                "<TfrxMemoView Name=\"mmoTag\" Left=\"310\" Width=\"60\" Height=\"20\" "
                "Text=\"tag\"/></TfrxMasterData>"
                "<TfrxPageFooter Name=\"PF\" Height=\"20\" Top=\"300\" Width=\"377\">"
                "<TfrxMemoView Name=\"mmoFoot\" Width=\"100\" Height=\"20\" Text=\"foot\"/>"
                "</TfrxPageFooter>")
                .arg(split ? QStringLiteral("True") : QStringLiteral("False"),
                     forty.join(QStringLiteral("&#13;&#10;")))));
        report.prepareReport();
        const auto& pages = report.preparedPages();
        // With AllowSplit the forty lines need two pages; without it the band prints whole on one
        // page.
        ASSERT_EQ(pages.size(), split ? 2u : 1u);
        // The footer's top on page one is the limit that no piece of the split band may cross.
        const double footerTop = memos(pages[0], QStringLiteral("mmoFoot")).at(0).second;
        QStringList printed;
        for (const PreparedPage& page : pages)
            for (const PreparedObject& prepared : page.objects)
                if (prepared.object.name == QLatin1String("mmoText")) {
                    for (const PreparedLine& line : prepared.lines)
                        printed << line.text;
                    if (!split)
                        continue; // a band taller than the page overflows it
                    EXPECT_LE(prepared.object.top + prepared.object.height, footerTop + 0.01);
                    // The bottom of the last line, counted as 1 px below the memo top plus 15 px
                    // per line, must also stay above the footer, not only the memo's frame.
                    const double lastLine =
                        prepared.object.top + 1 + static_cast<double>(prepared.lines.size()) * 15;
                    EXPECT_LE(lastLine, footerTop + 0.01);
                }
        // All forty lines arrive in order across the pages, none lost or repeated where the band
        // split.
        EXPECT_EQ(printed, forty);
        const auto onFirst = memos(pages[0], QStringLiteral("mmoText"));
        ASSERT_EQ(onFirst.size(), 1u);
        if (split) {
            // Below the 100 px title, 258 px are left above the footer: 17 lines of 15 px.
            EXPECT_EQ(onFirst.at(0).first.count(u'\n') + 1, 17);
            // The tag beside the text prints with the first part only.
            EXPECT_EQ(memos(pages[0], QStringLiteral("mmoTag")).size(), 1u);
            // The continued part starts at the very top of page two, since this page has no page
            // header.
            EXPECT_NEAR(memos(pages[1], QStringLiteral("mmoText")).at(0).second, 0, 0.01);
        }
    }
}

// Positions of the memos called `name` on a page, in printing order.
std::vector<QPointF> placesOf(const PreparedPage& page, const QString& name)
{
    std::vector<QPointF> found;
    for (const PreparedObject& prepared : page.objects)
        if (prepared.object.name == name)
            found.emplace_back(prepared.object.left, prepared.object.top);
    return found;
}

// A data band with columns sets its records side by side, left to right, then on the next
// row; the footer goes below the last row.
TEST_F(Layout, DataBandColumnsSetRecordsSideBySide)
{
    // Two columns of 120 px with a 10 px gap put the second column 130 px to the right, so mmoCell
    // at Left 5 lands at 5 and 135. Five records fill three rows of 20 px, the last holding one
    // record, and the footer sits under them at 60.
    load(pageTemplate(QStringLiteral(
        "<TfrxMasterData Name=\"md\" Height=\"20\" Top=\"100\" Width=\"300\" RowCount=\"5\" "
        "Columns=\"2\" ColumnWidth=\"120\" ColumnGap=\"10\"><TfrxMemoView Name=\"mmoCell\" "
        "Left=\"5\" Width=\"100\" Height=\"20\" Text=\"[Line#]\"/></TfrxMasterData>"
        "<TfrxFooter Name=\"Foot\" Height=\"10\" Top=\"200\" Width=\"300\">"
        "<TfrxMemoView Name=\"mmoFoot\" Width=\"100\" Height=\"10\" Text=\"end\"/>"
        "</TfrxFooter>")));
    report.prepareReport();
    ASSERT_EQ(report.preparedPages().size(), 1u);
    const PreparedPage& page = report.preparedPages()[0];
    EXPECT_EQ(placesOf(page, QStringLiteral("mmoCell")),
              (std::vector<QPointF>{{5, 0}, {135, 0}, {5, 20}, {135, 20}, {5, 40}}));
    EXPECT_EQ(placesOf(page, QStringLiteral("mmoFoot")), (std::vector<QPointF>{{0, 60}}));
}

// A page with columns fills its first column, then the next from the same height, under the
// page header that spans them; only then a new page starts.
TEST_F(Layout, PageColumnsFillOneAfterTheOther)
{
    // Two page columns, each 50 mm wide, with rows of 150 px.
    load(pageTemplate(QStringLiteral("<TfrxPageHeader Name=\"PH\" Height=\"20\" Top=\"10\" "
                                     "Width=\"377\"><TfrxMemoView Name=\"mmoHead\" "
                                     "Width=\"377\" Height=\"20\" Text=\"head\"/>"
                                     "</TfrxPageHeader>") +
                          kRowBand.arg(150),
                      QStringLiteral("Columns=\"2\" ColumnWidth=\"50\"")));
    // Replacing tickets after load leaves the report with the old pointer, so the new five-row
    // dataset is bound again here.
    tickets = ticketRows(5);
    report.setDataset(QStringLiteral("ticket"), tickets.get());
    report.prepareReport();
    const auto& pages = report.preparedPages();
    ASSERT_EQ(pages.size(), 2u);
    // The second column starts at the column width in px: 50 * 3.77953 = 188.98.
    const double second = 50 * kPxPerMm;
    // Under the 20 px header the rows sit at 20 and 170. A third row at 320 would end at 470, past
    // the 377.953 px page, so it opens the second column at the same height of 20. The fifth row
    // then starts page two.
    EXPECT_EQ(placesOf(pages[0], QStringLiteral("mmoName")),
              (std::vector<QPointF>{{0, 20}, {0, 170}, {second, 20}, {second, 170}}));
    EXPECT_EQ(placesOf(pages[0], QStringLiteral("mmoHead")), (std::vector<QPointF>{{0, 0}}));
    EXPECT_EQ(placesOf(pages[1], QStringLiteral("mmoName")), (std::vector<QPointF>{{0, 20}}));
}

// A subreport prints the bands of the page it names in its own place, every time its band
// prints, and that page does not print on its own. One placed straight on the page prints once.
TEST_F(Layout, SubreportsShowTheirPageInTheirPlace)
{
    // Each page in this test is 100 x 100 mm with no margins; %1 names it and %2 holds its
    // content.
    const QString page = QStringLiteral(
        "<TfrxReportPage Name=\"%1\" PaperWidth=\"100\" PaperHeight=\"100\" LeftMargin=\"0\" "
        "RightMargin=\"0\" TopMargin=\"0\" BottomMargin=\"0\">%2</TfrxReportPage>");
    // pageMain has a data row per ticket, with a subreport of pageLines beside its name, and a
    // subreport of pageStamp placed on the page itself at 300, 300.
    const QString main = QStringLiteral(
        "<TfrxMasterData Name=\"md\" Height=\"20\" Top=\"100\" Width=\"377\" "
        "DataSetName=\"ticket\"><TfrxMemoView Name=\"mmoName\" Width=\"100\" Height=\"20\" "
        "Text=\"[ticket.&#34;name&#34;]\"/><TfrxSubreport Name=\"subLines\" Left=\"150\" "
        "Width=\"200\" Height=\"20\" Page=\"pageLines\"/></TfrxMasterData>"
        "<TfrxSubreport Name=\"subStamp\" Left=\"300\" Top=\"300\" Width=\"50\" "
        "Height=\"20\" Page=\"pageStamp\"/>");
    const QString lines =
        QStringLiteral("<TfrxMasterData Name=\"mdLines\" Height=\"15\" Top=\"50\" Width=\"200\" "
                       "RowCount=\"2\"><TfrxMemoView Name=\"mmoLine\" Width=\"100\" Height=\"15\" "
                       "Text=\"[ticket.&#34;name&#34;].[Line#]\"/></TfrxMasterData>");
    const QString stamp = QStringLiteral(
        "<TfrxReportTitle Name=\"T\" Height=\"20\" Top=\"10\" Width=\"50\"><TfrxMemoView "
        "Name=\"mmoStamp\" Left=\"5\" Width=\"40\" Height=\"20\" Text=\"paid\"/>"
        "</TfrxReportTitle>");
    load((QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>"
                         "<TfrxReport><TfrxDataPage Name=\"Data\"/>") +
          page.arg(QStringLiteral("pageMain"), main) +
          page.arg(QStringLiteral("pageLines"), lines) +
          page.arg(QStringLiteral("pageStamp"), stamp) + QStringLiteral("</TfrxReport>"))
             .toUtf8());
    report.prepareReport();
    // pageLines and pageStamp print only through their subreports, so a single page comes out.
    ASSERT_EQ(report.preparedPages().size(), 1u);
    const PreparedPage& printed = report.preparedPages()[0];
    // Rows come 30 px apart although the band is 20 px high: the subreport prints two 15 px lines,
    // so each row grows to 30.
    EXPECT_EQ(placesOf(printed, QStringLiteral("mmoName")),
              (std::vector<QPointF>{{0, 0}, {0, 30}, {0, 60}}));
    EXPECT_EQ(
        placesOf(printed, QStringLiteral("mmoLine")),
        (std::vector<QPointF>{{150, 0}, {150, 15}, {150, 30}, {150, 45}, {150, 60}, {150, 75}}));
    QStringList texts;
    for (const auto& [text, top] : memos(printed, QStringLiteral("mmoLine")))
        texts << text;
    // Line# restarts for each run of the subreport, while the ticket field still reads the current
    // outer row.
    EXPECT_EQ(texts.join(u' '), QStringLiteral("row1.1 row1.2 row2.1 row2.2 row3.1 row3.2"));
    // The stamp keeps its place: the subreport's 300, 300 plus the memo's Left of 5.
    EXPECT_EQ(placesOf(printed, QStringLiteral("mmoStamp")), (std::vector<QPointF>{{305, 300}}));
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
}

// A subreport prints on the page being filled, and shows that page's number.
TEST_F(Layout, SubreportsShowTheNumberOfThePageTheyPrintOn)
{
    const QString page = QStringLiteral(
        "<TfrxReportPage Name=\"%1\" PaperWidth=\"100\" PaperHeight=\"100\" LeftMargin=\"0\" "
        "RightMargin=\"0\" TopMargin=\"0\" BottomMargin=\"0\">%2</TfrxReportPage>");
    // Each of the three rows starts a new page and holds a subreport of pageNumber.
    load((QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>"
                         "<TfrxReport><TfrxDataPage Name=\"Data\"/>") +
          page.arg(QStringLiteral("pageMain"),
                   QStringLiteral("<TfrxMasterData Name=\"md\" Height=\"20\" Top=\"100\" "
                                  "Width=\"377\" RowCount=\"3\" StartNewPage=\"True\">"
                                  "<TfrxSubreport Name=\"sub\" Width=\"100\" Height=\"20\" "
                                  "Page=\"pageNumber\"/></TfrxMasterData>")) +
          page.arg(QStringLiteral("pageNumber"),
                   QStringLiteral("<TfrxReportTitle Name=\"T\" Height=\"20\" Top=\"10\" "
                                  "Width=\"100\"><TfrxMemoView Name=\"mmoNumber\" "
                                  "Width=\"100\" Height=\"20\" Text=\"page [Page#]\"/>"
                                  "</TfrxReportTitle>")) +
          QStringLiteral("</TfrxReport>"))
             .toUtf8());
    report.prepareReport();
    const auto& pages = report.preparedPages();
    ASSERT_EQ(pages.size(), 3u);
    // [Page#] inside the subreport gives the number of the page being filled, 1 to 3.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            memos(pages[static_cast<std::size_t>(i)], QStringLiteral("mmoNumber")).at(0).first,
            QStringLiteral("page %1").arg(i + 1));
}

// A subreport that shows its own page is stopped and logged, not followed for ever.
TEST_F(Layout, SubreportShowingItselfIsBounded)
{
    // Both pages hold a title with a memo named after the page and a subreport of pageLoop, so
    // pageLoop shows itself.
    const QString page = QStringLiteral(
        "<TfrxReportPage Name=\"%1\" PaperWidth=\"100\" PaperHeight=\"100\" LeftMargin=\"0\" "
        "RightMargin=\"0\" TopMargin=\"0\" BottomMargin=\"0\"><TfrxReportTitle Name=\"T%1\" "
        "Height=\"20\" Top=\"10\" Width=\"377\"><TfrxMemoView Name=\"mmo%1\" Width=\"50\" "
        "Height=\"20\" Text=\"%1\"/><TfrxSubreport Name=\"sub%1\" Top=\"20\" Width=\"100\" "
        "Height=\"20\" Page=\"pageLoop\"/></TfrxReportTitle></TfrxReportPage>");
    load((QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>"
                         "<TfrxReport><TfrxDataPage Name=\"Data\"/>") +
          page.arg(QStringLiteral("pageMain")) + page.arg(QStringLiteral("pageLoop")) +
          QStringLiteral("</TfrxReport>"))
             .toUtf8());
    report.prepareReport();
    ASSERT_EQ(report.preparedPages().size(), 1u);
    // pageLoop's memo prints four times before the nesting limit stops it, and that stop is logged
    // once.
    EXPECT_EQ(memos(report.preparedPages()[0], QStringLiteral("mmopageLoop")).size(), 4u);
    EXPECT_EQ(log.count(QStringLiteral("nested more than 4 deep")), 1)
        << log.lines.join(u'\n').toStdString();
}

TEST_F(Layout, APageBoundToADatasetRepeatsPerRow)
{
    // DataSetName on the page itself makes the page print once per ticket row; its memo sits
    // straight on the page.
    load(pageTemplate(QStringLiteral("<TfrxMemoView Name=\"mmoOnPage\" Width=\"200\" Height=\"10\" "
                                     "Text=\"[ticket.&#34;name&#34;]\"/>"),
                      QStringLiteral("DataSetName=\"ticket\"")));
    report.prepareReport();
    const auto& pages = report.preparedPages();
    ASSERT_EQ(pages.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(memos(pages[i], QStringLiteral("mmoOnPage"))[0].first,
                  QStringLiteral("row%1").arg(i + 1));
}

TEST_F(Layout, OverlayAndColumnBandsKeepTheirPlaces)
{
    // The overlay band's Top of 500 lies past the page, yet its memo keeps its own Top of 200.
    load(pageTemplate(
        QStringLiteral("<TfrxOverlay Name=\"Ov\" Height=\"50\" Top=\"500\" Width=\"377\">"
                       "<TfrxMemoView Name=\"mmoWatermark\" Top=\"200\" Width=\"200\" "
                       "Height=\"10\" Text=\"COPY\"/></TfrxOverlay>"
                       "<TfrxColumnHeader Name=\"CH\" Height=\"12\" Top=\"20\" Width=\"377\">"
                       "<TfrxMemoView Name=\"mmoColHead\" Width=\"200\" Height=\"12\" "
                       "Text=\"Name\"/></TfrxColumnHeader>"
                       "<TfrxColumnFooter Name=\"CF\" Height=\"8\" Top=\"400\" Width=\"377\">"
                       "<TfrxMemoView Name=\"mmoColFoot\" Width=\"200\" Height=\"8\" "
                       "Text=\"more\"/></TfrxColumnFooter>") +
        kRowBand.arg(20)));
    report.prepareReport();
    const PreparedPage& page = report.preparedPages()[0];
    EXPECT_NEAR(memos(page, QStringLiteral("mmoWatermark"))[0].second, 200, 1e-6);
    EXPECT_EQ(page.objects.front().object.name,
              QStringLiteral("mmoWatermark")); // drawn first, behind
    // The column header takes the top, the first row follows 12 px under it, and the column footer
    // sits at the page bottom: 377.953 - 8 = 369.953.
    EXPECT_NEAR(memos(page, QStringLiteral("mmoColHead"))[0].second, 0, 1e-6);
    EXPECT_NEAR(memos(page, QStringLiteral("mmoName"))[0].second, 12, 1e-6);
    EXPECT_NEAR(memos(page, QStringLiteral("mmoColFoot"))[0].second, 100 * kPxPerMm - 8, 1e-6);
}

TEST_F(Layout, RowCountWithoutDatasetAndStartNewPage)
{
    // RowCount prints three rows with no dataset at all; StartNewPage puts each row on its own
    // page, and Line# numbers them 1 to 3.
    load(pageTemplate(QStringLiteral("<TfrxMasterData Name=\"md\" Height=\"10\" Top=\"100\" "
                                     "Width=\"377\" RowCount=\"3\" StartNewPage=\"True\">"
                                     "<TfrxMemoView Name=\"mmoRow\" Width=\"200\" Height=\"10\" "
                                     "Text=\"[Line#]\"/></TfrxMasterData>")));
    report.prepareReport();
    const auto& pages = report.preparedPages();
    ASSERT_EQ(pages.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(memos(pages[i], QStringLiteral("mmoRow"))[0].first, QString::number(i + 1));
}

TEST_F(Layout, AbsurdRowCountIsBounded)
{
    // Two billion rows of height 0, so only the row cap can stop them. The run prints 100000 rows
    // on one page and logs the cut once.
    load(pageTemplate(
        QStringLiteral("<TfrxMasterData Name=\"md\" Height=\"0\" Top=\"100\" Width=\"377\" "
                       "RowCount=\"2000000000\"/>")));
    report.prepareReport();
    EXPECT_EQ(report.preparedPages().size(), 1u);
    EXPECT_EQ(log.count(QStringLiteral("prints 100000 of its 2000000000 rows")), 1);
}

TEST_F(Layout, OnlyTheRowsTheDatasetFilterLetsThroughPrint)
{
    // row[1] is the amount column, so row2, with amount 20, is filtered out.
    tickets->setFilter([](const QVariantList& row) { return row[1].toInt() != 20; });
    load(pageTemplate(kRowBand.arg(20)));
    report.prepareReport();
    const auto rows = memos(report.preparedPages()[0], QStringLiteral("mmoName"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, QStringLiteral("row1"));
    EXPECT_EQ(rows[1].first, QStringLiteral("row3"));
}

TEST_F(Layout, MasterWithDetailRowsAndEmptyDetails)
{
    // The detail dataset returns the rows of the current master row, as the job tables do.
    auto lines = std::make_unique<MemoryDataset>(
        QStringList{QStringLiteral("owner"), QStringLiteral("item")},
        std::vector<QVariantList>{{QStringLiteral("row1"), QStringLiteral("a")},
                                  {QStringLiteral("row1"), QStringLiteral("b")},
                                  {QStringLiteral("row3"), QStringLiteral("c")}});
    // The filter reads the master's current name each time detail rows are asked for, so it
    // depends on the master dataset standing on the current master row when the detail band
    // prints. The raw pointer stays valid because tickets is not replaced in this test.
    MemoryDataset* master = tickets.get();
    lines->setFilter([master](const QVariantList& row) {
        return row[0].toString() == master->value(QStringLiteral("name")).toString();
    });
    report.setDataset(QStringLiteral("lines"), lines.get());
    load(pageTemplate(QStringLiteral(
        "<TfrxMasterData Name=\"md\" Height=\"10\" Top=\"100\" Width=\"377\" "
        "DataSetName=\"ticket\">"
        "<TfrxMemoView Name=\"mmoRow\" Width=\"200\" Height=\"10\" "
        "Text=\"[ticket.&#34;name&#34;]\"/></TfrxMasterData>"
        "<TfrxDetailData Name=\"dd\" Height=\"10\" Top=\"150\" Width=\"377\" DataSetName=\"lines\">"
        "<TfrxMemoView Name=\"mmoItem\" Width=\"200\" Height=\"10\" Text=\"- "
        "[lines.&#34;item&#34;]\"/></TfrxDetailData>")));
    report.prepareReport();
    QStringList order;
    for (const PreparedObject& prepared : report.preparedPages()[0].objects)
        order << prepared.object.text;
    // row2 has no detail rows and PrintIfDetailEmpty is off: it is skipped.
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("row1"), QStringLiteral("- a"), QStringLiteral("- b"),
                           QStringLiteral("row3"), QStringLiteral("- c")}));
}

TEST_F(Layout, UnboundDatasetPrintsNoRowsAndIsLoggedOnce)
{
    // The band names a dataset that was never bound.
    load(pageTemplate(
        kRowBand.arg(20).replace(QStringLiteral("\"ticket\""), QStringLiteral("\"nowhere\""))));
    report.prepareReport();
    // Preparing twice must still log the missing dataset once in total, not once per run, and the
    // band prints no rows.
    report.prepareReport();
    ASSERT_EQ(report.preparedPages().size(), 1u);
    EXPECT_TRUE(memos(report.preparedPages()[0], QStringLiteral("mmoName")).empty());
    EXPECT_EQ(log.count(QStringLiteral("nowhere")), 1);
}

TEST_F(Layout, BarcodeWidthFollowsItsZoom)
{
    load(pageTemplate(
        QStringLiteral("<TfrxReportTitle Name=\"T\" Height=\"60\" Top=\"10\" Width=\"377\">"
                       "<TfrxBarCodeView Name=\"barcodeTransactionETIcketRef\" Left=\"10\" "
                       "Top=\"0\" Width=\"50\" Height=\"40\" "
                       "ShowText=\"False\" Text=\"12345678\"/></TfrxReportTitle>")));
    // The lookup name differs in case from the template's, so this relies on findObject ignoring
    // case, as with MMOSHOWN.
    ReportObject* barcode = report.findObject(QStringLiteral("barcodeTransactionETicketRef"));
    ASSERT_NE(barcode, nullptr);
    EXPECT_DOUBLE_EQ(barcode->zoom(), 1);
    report.prepareReport();
    // The prepared width, about 129 px, comes from the encoded code rather than from the design
    // Width of 50.
    const double widthAtOne = object(report.preparedPages()[0], barcode->name)->object.width;
    EXPECT_NEAR(widthAtOne, 129, 1.5); // Code 39 of 8 digits, ratio 2
    // The zoom set on the template object takes effect on the next prepareReport, which doubles
    // the width and keeps the encoded value.
    barcode->setZoom(2);
    report.prepareReport();
    const PreparedObject* zoomed = object(report.preparedPages()[0], barcode->name);
    EXPECT_NEAR(zoomed->object.width, 2 * widthAtOne, 0.5);
    EXPECT_EQ(zoomed->value, QStringLiteral("12345678"));
}

} // namespace

namespace {

// Page breaks at their boundaries: three rows of a band on a page of 378 px, with or without
// a page header and footer; the footer's space is never printed over.
struct FitCase
{
    const char* name;
    double band;
    double header; // 0: none
    double footer; // 0: none
    // Rows expected on the first page, out of the three rows the fixture's dataset holds.
    std::size_t onFirstPage;
};

// Reuses the Layout fixture, so each case loads through the same helper and ticket dataset.
class RowsPerPage : public Layout, public ::testing::WithParamInterface<FitCase>
{
};

TEST_P(RowsPerPage, BreakWhereTheNextRowWouldReachTheFooter)
{
    const FitCase& c = GetParam();
    // Header and footer bands are appended after the row band, with design Tops of 10 and 400.
    QString bands = kRowBand.arg(c.band);
    if (c.header > 0)
        bands += QStringLiteral("<TfrxPageHeader Name=\"PH\" Height=\"%1\" Top=\"10\" "
                                "Width=\"377\"/>")
                     .arg(c.header);
    if (c.footer > 0)
        bands += QStringLiteral("<TfrxPageFooter Name=\"PF\" Height=\"%1\" Top=\"400\" "
                                "Width=\"377\"/>")
                     .arg(c.footer);
    load(pageTemplate(bands));
    report.prepareReport();
    ASSERT_FALSE(report.preparedPages().empty());
    EXPECT_EQ(memos(report.preparedPages()[0], QStringLiteral("mmoName")).size(), c.onFirstPage);
}

// On a 377.953 px page, 3 x 125.98 = 377.94 fits and 3 x 126 = 378 does not. A 20 px footer leaves
// 357.953 px, which 3 x 110 = 330 fits and 3 x 120 = 360 does not. A 20 px header plus 3 x 120
// makes 380. A header and footer of 20 px each leave 337.953 px for 3 x 112 = 336.
INSTANTIATE_TEST_SUITE_P(Boundaries, RowsPerPage,
                         ::testing::Values(FitCase{"TwoOf150", 150, 0, 0, 2},
                                           FitCase{"ThreeFillThePage", 125.98, 0, 0, 3},
                                           FitCase{"ThreeJustTooTall", 126, 0, 0, 2},
                                           FitCase{"FitsOnlyOverTheFooter", 120, 0, 20, 2},
                                           FitCase{"FitsAboveTheFooter", 110, 0, 20, 3},
                                           FitCase{"HeaderTakesItsPlace", 120, 20, 0, 2},
                                           FitCase{"BetweenHeaderAndFooter", 112, 20, 20, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Line breaks at their boundaries, in a monospaced font where each character is 7.83 px wide:
// `chars` characters fit on a line (with 2 px to spare, less than a character).
struct WrapCase
{
    const char* name;
    const char* text; // line breaks as \n
    // How many characters fit on one line of the memo.
    int chars;
    const char* attributes;
    const char* lines; // joined by |
};

// Reuses the Layout fixture, so each case goes through the same load helper.
class Wrapping : public Layout, public ::testing::WithParamInterface<WrapCase>
{
};

TEST_P(Wrapping, BreaksLinesWhereTheDesignerDoes)
{
    const WrapCase& c = GetParam();
    // Room for exactly chars characters of 7.8267 px, plus the 2 * 2 term and 2 px to spare. For 8
    // characters that is 4 + 62.61 + 2 = 68.61 px, too narrow for a ninth.
    const double width = 2 * 2 + c.chars * 7.8267 + 2;
    // Each \n becomes &#13;&#10; so the XML attribute carries real line breaks, and attributes
    // such as ParagraphGap are placed before Text.
    load(pageTemplate(
        QStringLiteral("<TfrxReportTitle Name=\"T\" Height=\"20\" Top=\"10\" Width=\"377\">"
                       "<TfrxMemoView Name=\"m\" Width=\"%1\" Height=\"20\" Font.Name=\"DejaVu "
                       "Sans Mono\" Font.Height=\"-13\" ParentFont=\"False\" %2 Text=\"%3\"/>"
                       "</TfrxReportTitle>")
            .arg(width)
            .arg(QString::fromLatin1(c.attributes),
                 QString::fromLatin1(c.text).replace(u'\n', QLatin1String("&#13;&#10;")))));
    report.prepareReport();
    const PreparedObject* memo = object(report.preparedPages().at(0), QStringLiteral("m"));
    ASSERT_NE(memo, nullptr);
    QStringList lines;
    for (const PreparedLine& line : memo->lines)
        lines << line.text;
    // The lines joined with | are compared against the case's expected string in one go.
    EXPECT_EQ(lines.join(u'|'), QString::fromLatin1(c.lines));
}

// With a ParagraphGap of 16 the first line of a paragraph loses about two characters: 62.61 + 2 -
// 16 = 48.61 px holds six, so aaa bbb (seven) does not fit and aaa stands alone. A word longer
// than the line is cut at the width. The piece left over may share a line with the next word, as G
// H (three) does, while G HI (four) does not.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, Wrapping,
    ::testing::Values(WrapCase{"ExactlyFull", "abcdefgh", 8, "", "abcdefgh"},
                      WrapCase{"WordsToTheLine", "aaa bbb ccc ddd", 8, "", "aaa bbb|ccc ddd"},
                      WrapCase{"LongWordInANarrowMemo", "ABCDEFGHIJ", 3, "", "ABC|DEF|GHI|J"},
                      WrapCase{"LongWordThenAWord", "ABCDEFG HI", 3, "", "ABC|DEF|G|HI"},
                      WrapCase{"WordAfterALongWordShareALine", "ABCDEFG H", 3, "", "ABC|DEF|G H"},
                      WrapCase{"ParagraphGapOnTheFirstLineOnly", "aaa bbb ccc ddd", 8,
                               "ParagraphGap=\"16\"", "aaa|bbb ccc|ddd"},
                      WrapCase{"ParagraphGapOnEachParagraph", "aaa bbb ccc\nddd eee fff", 8,
                               "ParagraphGap=\"16\"", "aaa|bbb ccc|ddd|eee fff"},
                      WrapCase{"NoWordWrap", "aaa bbb ccc ddd", 8, "WordWrap=\"False\"",
                               "aaa bbb ccc ddd"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
