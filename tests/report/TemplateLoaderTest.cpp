/*
 * Loads report templates from fixture files or generated bytes and checks the model the loader
 * builds: page geometry, print options, declared datasets and variables, object defaults, fonts,
 * frames, encodings, embedded pictures and inheritance. Failures must arrive as ReportError whose
 * message names the template and the cause, with the report left without pages. Other tests feed
 * cut and bit-flipped fixtures, too many objects and deep nesting. LogCapture collects warnings so
 * tests can count how often a skipped or damaged part is reported.
 */
#include "ReportTestSupport.h"
#include "report/Report.h"
#include "report/ReportError.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace {

// The same template stored three ways: plain, gzip-compressed, and with a byte-order mark and
// the designer's settings appended after the root's end tag.
class StoredForms : public ::testing::TestWithParam<const char*>
{
};

TEST_P(StoredForms, LoadTheSameModel)
{
    Report report;
    report.loadFromFile(fixturePath(QString::fromLatin1(GetParam())));

    // The data page counts as page 0, so two pages means the data page plus Page1.
    ASSERT_EQ(report.pageCount(), 2);
    EXPECT_TRUE(report.page(0).isDataPage);
    const ReportPage& page = report.page(1);
    EXPECT_EQ(page.name, QStringLiteral("Page1"));
    EXPECT_DOUBLE_EQ(page.paperWidth, 62);
    EXPECT_DOUBLE_EQ(page.paperHeight, 106);
    EXPECT_DOUBLE_EQ(page.leftMargin, 1);
    EXPECT_DOUBLE_EQ(page.rightMargin, 3);
    EXPECT_EQ(report.printOptions().copies, 2);
    EXPECT_FALSE(report.printOptions().showDialog);

    ASSERT_EQ(report.declaredDatasets().size(), 1u);
    EXPECT_EQ(report.declaredDatasets()[0].dataSet, QStringLiteral("frxDBTicket"));
    EXPECT_EQ(report.declaredDatasets()[0].dataSetName, QStringLiteral("ticket"));
    ASSERT_EQ(report.variables().size(), 1u); // the " Shop" entry is a category
    EXPECT_EQ(report.variables()[0].name, QStringLiteral("ShopName"));
    EXPECT_EQ(report.variables()[0].category, QStringLiteral("Shop"));
    EXPECT_EQ(report.variables()[0].value, QStringLiteral("'Corner Store'"));

    // Band geometry with a dot decimal, the band's own font.
    ASSERT_EQ(page.bands.size(), 1u);
    EXPECT_DOUBLE_EQ(page.bands[0]->top, 18.89765);
    EXPECT_DOUBLE_EQ(page.bands[0]->height, 37.7953);

    // Defaults filled in; ParentFont takes the band's font.
    const ReportObject* defaults = report.findObject(QStringLiteral("MMODEFAULTS"));
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->font.name, QStringLiteral("Tahoma"));
    EXPECT_DOUBLE_EQ(defaults->font.height, 15);
    EXPECT_DOUBLE_EQ(defaults->gapX, 2);
    EXPECT_DOUBLE_EQ(defaults->gapY, 1);
    EXPECT_DOUBLE_EQ(defaults->lineSpacing, 2);
    EXPECT_TRUE(defaults->wordWrap);
    EXPECT_EQ(defaults->hAlign, HAlign::Left);
    EXPECT_EQ(defaults->vAlign, VAlign::Top);
    EXPECT_FALSE(defaults->fill.backColor.isValid());
    EXPECT_EQ(defaults->frame.sides, 0);
    EXPECT_TRUE(defaults->visible);

    // Own font, exponents and both decimal separators.
    const ReportObject* own = report.findObject(QStringLiteral("mmoOwnFont"));
    ASSERT_NE(own, nullptr);
    EXPECT_DOUBLE_EQ(own->left, 15);
    // The exponent form must be read intact; 1e-12 allows for binary rounding.
    EXPECT_NEAR(own->top, -2.685e-5, 1e-12);
    EXPECT_DOUBLE_EQ(own->width, 100.5);
    EXPECT_EQ(own->font.name, QStringLiteral("Arial"));
    EXPECT_DOUBLE_EQ(own->font.height, 16);
    EXPECT_EQ(own->font.style, kFontBold | kFontItalic);
    EXPECT_EQ(own->font.color, QColor(255, 0, 0));

    // Frame-wide values first, then the per-side overrides, whatever their order in the file.
    const ReportObject* framed = report.findObject(QStringLiteral("mmoFrame"));
    ASSERT_NE(framed, nullptr);
    EXPECT_EQ(framed->frame.sides, kFrameLeft | kFrameRight | kFrameTop | kFrameBottom);
    EXPECT_DOUBLE_EQ(framed->frame.left.width, 3);
    EXPECT_DOUBLE_EQ(framed->frame.right.width, 0.5);
    EXPECT_EQ(framed->frame.top.color, QColor(0, 0, 255));
    EXPECT_EQ(framed->frame.bottom.color, QColor(0, 255, 0));
    EXPECT_EQ(framed->frame.bottom.style, LineStyle::Dash);
    EXPECT_EQ(framed->fill.backColor, QColor(0xF0, 0xF0, 0xF0)); // clBtnFace
    EXPECT_EQ(framed->hAlign, HAlign::Block);
    EXPECT_EQ(framed->vAlign, VAlign::Center); // written as its order value
    EXPECT_FALSE(framed->wordWrap);            // lower-case boolean

    const ReportObject* none = report.findObject(QStringLiteral("mmoNone"));
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->visible);
    EXPECT_FALSE(none->fill.backColor.isValid());   // clNone
    EXPECT_EQ(none->font.color, QColor(Qt::black)); // clWindowText in the old form
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StoredForms,
                         ::testing::Values("quirks.fr3", "quirks-gzip.fr3",
                                           "bom-trailing-ini.fr3"));

TEST(TemplateLoader, ReadsMixedEncodingsOfNonUnicodeDesigners)
{
    Report report;
    report.loadFromFile(fixturePath(QStringLiteral("ansi-mixed.fr3")));
    // The printer name, memo text and font name must all come out as the Cyrillic strings.
    EXPECT_EQ(report.printOptions().printer, QStringLiteral("Копия 1"));
    const ReportObject* memo = report.findObject(QStringLiteral("mmoCyr"));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->text, QStringLiteral("ОТЧЁТ"));
    EXPECT_EQ(memo->font.name, QStringLiteral("Тахома"));
}

TEST(TemplateLoader, BelievesADeclaredSingleByteEncoding)
{
    Report report;
    // The é and £ must be read through the encoding the fixture declares.
    report.loadFromFile(fixturePath(QStringLiteral("declared-cp1252.fr3")));
    const ReportObject* memo = report.findObject(QStringLiteral("mmoCafe"));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->text, QStringLiteral("Café £ 3"));
}

TEST(TemplateLoader, ReadsTheBinaryDatasetList)
{
    Report report;
    LogCapture log;
    log.attach(report);
    // Besides the dataset, no 'damaged' warning and no line naming ShowHint may be logged.
    report.loadFromFile(fixturePath(QStringLiteral("propdata.fr3")));
    ASSERT_EQ(report.declaredDatasets().size(), 1u);
    EXPECT_EQ(report.declaredDatasets()[0].dataSetName, QStringLiteral("A"));
    EXPECT_TRUE(report.variables().empty());
    const ReportObject* amount = report.findObject(QStringLiteral("Amt"));
    ASSERT_NE(amount, nullptr);
    EXPECT_EQ(amount->displayFormat.kind, FormatKind::Numeric);
    EXPECT_EQ(amount->displayFormat.formatStr, QStringLiteral("%2.2n"));
    EXPECT_EQ(amount->fill.backColor, QColor(0xF0, 0xF0, 0xF0));
    EXPECT_EQ(log.count(QStringLiteral("damaged")), 0) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("ShowHint")), 0);
}

TEST(TemplateLoader, KeepsWhatADamagedBinaryListHolds)
{
    // The dataset list is whole; the stream breaks inside the name of the next entry.
    QByteArray bytes = pageTemplate(QString());
    // Inserts a PropData attribute into the root's start tag. The trailing space in the search
    // text keeps it from matching TfrxReportPage.
    bytes.replace("<TfrxReport ", "<TfrxReport PropData=\"044C656674020A03546F70020A08446174617365"
                                  "74730101061020446174615365744E616D653D22412200000956617269\" ");
    Report report;
    LogCapture log;
    log.attach(report);
    report.loadFromData(bytes, QStringLiteral("damaged.fr3"));
    ASSERT_EQ(report.declaredDatasets().size(), 1u);
    EXPECT_EQ(report.declaredDatasets()[0].dataSetName, QStringLiteral("A"));
    // The dataset read before the break is kept, and exactly one 'damaged' line is logged.
    EXPECT_EQ(log.count(QStringLiteral("damaged")), 1);
}

TEST(TemplateLoader, DecodesEmbeddedPicturesByClassAndMagicBytes)
{
    Report report;
    LogCapture log;
    log.attach(report);
    report.loadFromFile(fixturePath(QStringLiteral("pictures.fr3")));
    // The PNG and BMP pictures must both decode to the same 3 x 2 image with red at (1, 1).
    for (const char* name : {"picPng", "picBmp"}) {
        const ReportObject* picture = report.findObject(QString::fromLatin1(name));
        ASSERT_NE(picture, nullptr) << name;
        ASSERT_EQ(picture->picture.size(), QSize(3, 2)) << name;
        EXPECT_EQ(picture->picture.pixelColor(1, 1), QColor(255, 0, 0)) << name;
    }
    const ReportObject* metafile = report.findObject(QStringLiteral("picEmf"));
    ASSERT_NE(metafile, nullptr);
    // The metafile is left as a null image and named once in the log.
    EXPECT_TRUE(metafile->picture.isNull());
    EXPECT_EQ(log.count(QStringLiteral("TMetafile")), 1);
}

TEST(TemplateLoader, AppliesAnInheritedTemplateOverItsParent)
{
    Report report;
    report.loadFromFile(fixturePath(QStringLiteral("inherit-child.fr3")));
    ASSERT_EQ(report.pageCount(), 2);
    // Values the child does not override come from the parent, the child's own values win, and
    // objects the child adds are kept beside the parent's.
    EXPECT_FALSE(report.printOptions().showDialog); // from the parent
    ASSERT_NE(report.findObject(QStringLiteral("mmoCompany")), nullptr);
    EXPECT_EQ(report.findObject(QStringLiteral("mmoCompany"))->text,
              QStringLiteral("Base Company"));
    EXPECT_EQ(report.findObject(QStringLiteral("mmoHeading"))->text,
              QStringLiteral("Child heading"));
    ASSERT_NE(report.findObject(QStringLiteral("mmoExtra")), nullptr);
    EXPECT_EQ(report.findObject(QStringLiteral("mmoExtra"))->text,
              QStringLiteral("Added by child"));
}

TEST(TemplateLoader, RefusesAnInheritedTemplateWithoutItsParent)
{
    Report report;
    try {
        report.loadFromFile(fixturePath(QStringLiteral("inherit-orphan.fr3")));
        FAIL() << "no error";
    } catch (const ReportError& error) {
        // The error must name both the child and the parent it could not find, and the report must
        // be left empty.
        EXPECT_TRUE(error.message().contains(QStringLiteral("inherit-orphan.fr3")));
        EXPECT_TRUE(error.message().contains(QStringLiteral("RelMissing.fr3")));
    }
    EXPECT_EQ(report.pageCount(), 0);
}

TEST(TemplateLoader, SkipsUnknownPartsAndLogsEachOnce)
{
    Report report;
    LogCapture log;
    log.attach(report);
    report.loadFromFile(fixturePath(QStringLiteral("unknown-parts.fr3")));
    EXPECT_NE(report.findObject(QStringLiteral("mmoKept")), nullptr);
    EXPECT_NE(report.findObject(QStringLiteral("mmoKept2")), nullptr);
    EXPECT_EQ(report.findObject(QStringLiteral("Chart1")), nullptr);
    EXPECT_EQ(log.count(QStringLiteral("TfrxChartView")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Sparkle")), 1);
    EXPECT_EQ(log.count(QStringLiteral("script")), 1);
    // The template loaded again for the next job does not repeat itself in the log.
    report.loadFromFile(fixturePath(QStringLiteral("unknown-parts.fr3")));
    // The counts stay at 1 after the second load, so the report remembers across loads what it has
    // already logged.
    EXPECT_EQ(log.count(QStringLiteral("TfrxChartView")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Sparkle")), 1);
}

TEST(TemplateLoader, AbsentFileIsNoErrorAndLeavesNoPages)
{
    Report report;
    report.loadFromFile(fixturePath(QStringLiteral("quirks.fr3")));
    ASSERT_EQ(report.pageCount(), 2);
    // A path that does not exist throws nothing but clears the earlier template, so page(1) then
    // throws.
    report.loadFromFile(fixturePath(QStringLiteral("no-such-template.fr3")));
    EXPECT_EQ(report.pageCount(), 0);
    EXPECT_THROW(report.page(1), ReportError);
    EXPECT_EQ(report.findObject(QStringLiteral("mmoDefaults")), nullptr);
    EXPECT_EQ(report.printOptions().copies, 1); // options back to the defaults
    EXPECT_TRUE(report.printOptions().showDialog);
}

TEST(TemplateLoader, DoesNotExpandEntities)
{
    Report report;
    report.loadFromFile(fixturePath(QStringLiteral("bad-entities.fr3")));
    ASSERT_NE(report.findObject(QStringLiteral("mmoSecret")), nullptr);
    // Entity references stay in the text exactly as written, including the stray &&A.
    EXPECT_EQ(report.findObject(QStringLiteral("mmoSecret"))->text, QStringLiteral("&secret;"));
    EXPECT_EQ(report.findObject(QStringLiteral("mmoLaughs"))->text, QStringLiteral("&lol3;&&A"));
}

TEST(TemplateLoader, CountsReportPagesFromOneWithoutADataPage)
{
    Report report;
    report.loadFromFile(fixturePath(QStringLiteral("bad-entities.fr3")));
    ASSERT_EQ(report.pageCount(), 2);
    // Page 0 is still a data page, and the report pages start at index 1.
    EXPECT_TRUE(report.page(0).isDataPage);
    EXPECT_EQ(report.page(1).name, QStringLiteral("Page1"));
}

// A fixture, and a fragment its error message must contain.
struct BadFixture
{
    const char* file;
    const char* cause;
};

class BadTemplates : public ::testing::TestWithParam<BadFixture>
{
};

TEST_P(BadTemplates, FailWithAnErrorNamingTemplateAndCause)
{
    Report report;
    const QString file = QString::fromLatin1(GetParam().file);
    try {
        report.loadFromFile(fixturePath(file));
        FAIL() << "no error for " << GetParam().file;
    } catch (const ReportError& error) {
        EXPECT_TRUE(error.message().contains(file)) << error.message().toStdString();
        EXPECT_TRUE(error.message().contains(QString::fromLatin1(GetParam().cause)))
            << error.message().toStdString();
    }
    // A failed load must leave no pages, so no half-read template can be used.
    EXPECT_EQ(report.pageCount(), 0);
}

// Each fixture breaks one rule or crosses one limit, and the fragment is the phrase or number its
// message must carry.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, BadTemplates,
    ::testing::Values(BadFixture{"bad-truncated.fr3", "truncated"},
                      BadFixture{"bad-malformed.fr3", "does not close"},
                      BadFixture{"bad-ini.fr3", "not a report template"},
                      BadFixture{"bad-huge-page.fr3", "5001"},
                      BadFixture{"bad-huge-font.fr3", "1001"},
                      BadFixture{"bad-gzip-bomb.fr3", "expands to more than 64 MB"},
                      BadFixture{"bad-gzip-truncated.fr3", "compressed file is truncated"},
                      BadFixture{"bad-huge-picture.fr3", "8000 x 7000 pixels"}));

// Every cut and every damaged byte of real fixtures either loads and lays out, or fails with
// the engine's own error: nothing else escapes and nothing crashes.
TEST(TemplateLoader, SurvivesCutAndDamagedFiles)
{
    // One row, so templates that walk the ticket dataset have data while preparing.
    MemoryDataset tickets({QStringLiteral("name")}, {{QStringLiteral("Ann")}});
    for (const char* name : {"quirks.fr3", "propdata.fr3", "pictures.fr3", "quirks-gzip.fr3"}) {
        QFile file(fixturePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        std::vector<QByteArray> variants;
        // Cuts every 23 bytes starting from 0, so the empty file is tried too. For a 1000-byte
        // file that makes 44 cuts.
        for (qsizetype cut = 0; cut < original.size(); cut += 23)
            variants.push_back(original.left(cut));
        // XOR with 0x5A flips four bits of every 29th byte, so each damaged copy really differs. A
        // 1000-byte file gives 35 such copies.
        for (qsizetype at = 0; at < original.size(); at += 29) {
            QByteArray damaged = original;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
            variants.push_back(damaged);
        }
        for (const QByteArray& bytes : variants) {
            Report report;
            // The sink discards log lines so the many variants do not flood the output.
            report.setLogSink([](const QString&) {});
            report.setDataset(QStringLiteral("ticket"), &tickets);
            // Only ReportError is caught, so any other exception escapes and gtest fails the test.
            try {
                report.loadFromData(bytes, QString::fromLatin1(name));
                report.prepareReport();
            } catch (const ReportError& error) {
                EXPECT_TRUE(error.message().contains(QString::fromLatin1(name)))
                    << error.message().toStdString();
            }
        }
    }
}

// Returns the load error's message, or 'no error' when loading succeeds; a failed load must also
// leave no pages. The callers' find checks fail on 'no error'.
std::string loadError(const QByteArray& bytes)
{
    Report report;
    try {
        report.loadFromData(bytes, QStringLiteral("generated.fr3"));
    } catch (const ReportError& error) {
        EXPECT_EQ(report.pageCount(), 0);
        return error.message().toStdString();
    }
    return "no error";
}

TEST(TemplateLoader, RefusesTooManyObjects)
{
    // 100001 unnamed memos, one more than the 100000 the message names.
    const QString memos = QStringLiteral("<TfrxMemoView/>").repeated(100001);
    const std::string error = loadError(pageTemplate(
        QStringLiteral(
            "<TfrxReportTitle Name=\"T\" Height=\"20\" Width=\"100\">%1</TfrxReportTitle>")
            .arg(memos)));
    EXPECT_NE(error.find("generated.fr3"), std::string::npos) << error;
    EXPECT_NE(error.find("more than 100000 objects"), std::string::npos) << error;
}

TEST(TemplateLoader, RefusesDeepNesting)
{
    QString open, close;
    // 5000 nested TfrxChild elements. prepend builds the end tags in reverse, so the nesting stays
    // well formed.
    for (int i = 0; i < 5000; ++i) {
        open += QStringLiteral("<TfrxChild Name=\"c%1\">").arg(i);
        close.prepend(QStringLiteral("</TfrxChild>"));
    }
    const std::string error = loadError(pageTemplate(open + close));
    EXPECT_NE(error.find("deeper than"), std::string::npos) << error;
}

} // namespace
