/*
 * Runs the renderer executable at RENDER_TOOL as a child process and checks its exit status, its
 * standard error and the files it writes. runTool captures all three, and the helpers below turn a
 * PDF or PNG into page counts, sizes in millimetres, normalised text and decoded codes by calling
 * pdfinfo, pdftotext, pdftoppm and zbarimg. Tests either use the standard template and the
 * two-booking reply fixture from the source tree, or write small templates into a QTemporaryDir
 * with twoPageTemplate, memoBand and writeFile. Every failure case goes through
 * expectOneLineReason, which holds the tool to exit 1 and a single prefixed line of explanation.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The command-line renderer run as support staff run it: its exit status, its one-line
// reasons, and the pages it writes, read back with the poppler tools and zbarimg.

namespace {

// What one run of the tool gave back. An exitCode of -1 stands for a run that did not end
// normally, so it can never match the 0 or 1 the tests expect.
struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

Result runTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(RENDER_TOOL), arguments);
    // The wait is capped at 120000 ms, and the output read below is whatever the tool had written
    // by then.
    tool.waitForFinished(120000);
    Result result;
    // exitCode() only means something after a normal exit. A crash is mapped to -1, so
    // expectOneLineReason fails on it instead of trusting a leftover code.
    result.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    result.out = QString::fromUtf8(tool.readAllStandardOutput());
    result.err = QString::fromUtf8(tool.readAllStandardError());
    return result;
}

// Only standard output is kept, and the exit code is not looked at. If a tool is missing or fails,
// the helpers built on this see an empty string and report 0 pages, an empty text or no codes.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString templatePath(const char* name = "standard.fr3")
{
    return QStringLiteral(PRINTSERVER_SOURCE_DIR "/templates/") + QLatin1String(name);
}

QString replyPath()
{
    return QStringLiteral(PRINTSERVER_FIXTURES "/render/reply-two-bookings.json");
}

int pageCount(const QString& pdf)
{
    // If pdfinfo prints nothing, the match is empty and toInt() gives 0, so a missing PDF shows up
    // as a page-count mismatch.
    static const QRegularExpression pages(QStringLiteral("Pages: +(\\d+)"));
    return pages.match(run(QStringLiteral("pdfinfo"), {pdf})).captured(1).toInt();
}

QSizeF pageSizeMm(const QString& pdf, int page)
{
    static const QRegularExpression size(QStringLiteral("size: +([\\d.]+) x ([\\d.]+) pts"));
    // Passing -f and -l for the one page means the first "size:" match below belongs to that page.
    const QString info =
        run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QString::number(page),
                                        QStringLiteral("-l"), QString::number(page), pdf});
    const QRegularExpressionMatch m = size.match(info);
    // PDF points are 1/72 inch and an inch is 25.4 mm. For example, 175.748 pts × 25.4 / 72 ≈ 62.0
    // mm, the ticket width the tests expect.
    return QSizeF(m.captured(1).toDouble() * 25.4 / 72, m.captured(2).toDouble() * 25.4 / 72);
}

QString pageText(const QString& pdf, int page)
{
    // NFKC spells out ligature glyphs as plain letters, and simplified() collapses runs of white
    // space. This lets tests compare against plain strings such as "Order done".
    return run(QStringLiteral("pdftotext"),
               {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                QString::number(page), pdf, QStringLiteral("-")})
        .normalized(QString::NormalizationForm_KC)
        .simplified();
}

QStringList codesIn(const QString& png)
{
    // With -q, zbarimg prints one "SYMBOLOGY:data" line per symbol. SkipEmptyParts drops the empty
    // piece after the final newline, so an image with no code gives an empty list.
    return run(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--nodbus"), png})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList codesOnPdfPage(const QString& pdf, int page, const QTemporaryDir& dir)
{
    // The raster is named per page, so several pages can be rasterised into the same dir without
    // overwriting each other.
    const QString prefix = dir.filePath(QStringLiteral("raster-%1").arg(page));
    // The page is rasterised at 203 dpi. -singlefile makes pdftoppm write prefix.png with no
    // page-number suffix, which is the name codesIn is given.
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QStringLiteral("203"), QStringLiteral("-f"), QString::number(page),
         QStringLiteral("-l"), QString::number(page), QStringLiteral("-singlefile"),
         QStringLiteral("-png"), pdf, prefix});
    return codesIn(prefix + QStringLiteral(".png"));
}

void expectOneLineReason(const Result& result, const char* part)
{
    // The reason must end in a newline and contain exactly one, so it is a single line. Its start
    // must be the tool's name prefix, and `part` is matched case-insensitively anywhere in it.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.endsWith(QLatin1Char('\n'))) << result.err.toStdString();
    EXPECT_EQ(result.err.count(QLatin1Char('\n')), 1) << result.err.toStdString();
    EXPECT_TRUE(result.err.startsWith(QLatin1String("printServerRender: ")))
        << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QLatin1String(part), Qt::CaseInsensitive))
        << "expected \"" << part << "\" in: " << result.err.toStdString();
}

TEST(RenderTool, HelpExplainsTheCommandLine)
{
    // Help is a success: the usage goes to standard output, each option is named, and standard
    // error stays empty.
    const Result result = runTool({QStringLiteral("--help")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out.startsWith(QLatin1String("Usage: printServerRender TEMPLATE.fr3")));
    for (const char* option : {"--reply", "--job", "--test-ticket", "--pdf", "--png", "--dpi"})
        EXPECT_TRUE(result.out.contains(QLatin1String(option))) << option;
    EXPECT_TRUE(result.err.isEmpty());
}

// Command lines that cannot be used: exit 1, one line saying what is wrong.
TEST(RenderTool, UnusableCommandLines)
{
    const QString tpl = templatePath();
    const QString reply = replyPath();
    struct Case
    {
        QStringList arguments;
        const char* reason;
    };
    // Each reason is only a fragment of the expected message, matched case-insensitively. The
    // first case, with no arguments at all, must still give a one-line reason rather than the
    // help.
    const Case cases[] = {
        {{}, "no template"},
        {{tpl, QStringLiteral("--pdf"), QStringLiteral("x.pdf")}, "--reply"},
        {{tpl, QStringLiteral("--test-ticket"), QStringLiteral("--reply"), reply,
          QStringLiteral("--pdf"), QStringLiteral("x.pdf")},
         "either --reply"},
        {{tpl, QStringLiteral("--test-ticket")}, "--pdf"},
        {{tpl, QStringLiteral("--test-ticket"), QStringLiteral("--pdf"), QStringLiteral("a.pdf"),
          QStringLiteral("--png"), QStringLiteral("dir")},
         "either --pdf"},
        {{tpl, QStringLiteral("--test-ticket"), QStringLiteral("--pdf"), QStringLiteral("a.pdf"),
          QStringLiteral("--dpi"), QStringLiteral("300")},
         "--dpi goes with --png"},
        {{tpl, QStringLiteral("--test-ticket"), QStringLiteral("--png"), QStringLiteral("d"),
          QStringLiteral("--dpi"), QStringLiteral("9")},
         "--dpi needs a number"},
        {{tpl, QStringLiteral("--test-ticket"), QStringLiteral("--job"), QStringLiteral("3"),
          QStringLiteral("--pdf"), QStringLiteral("a.pdf")},
         "--job goes with --reply"},
        {{tpl, QStringLiteral("--reply"), reply, QStringLiteral("--job"), QStringLiteral("x1"),
          QStringLiteral("--pdf"), QStringLiteral("a.pdf")},
         "whole number"},
        {{tpl, QStringLiteral("--test-ticket"), QStringLiteral("--pdf")}, "needs a value"},
        {{tpl, QStringLiteral("--frobnicate")}, "unknown option --frobnicate"},
        {{tpl, tpl, QStringLiteral("--test-ticket")}, "more than one template"},
        {{tpl, QStringLiteral("--as-designed"), QStringLiteral("--include-address"),
          QStringLiteral("--pdf"), QStringLiteral("a.pdf")},
         "--as-designed leaves out"},
        {{tpl, QStringLiteral("--as-designed"), QStringLiteral("--test-ticket"),
          QStringLiteral("--reply"), reply, QStringLiteral("--pdf"), QStringLiteral("a.pdf")},
         "not both"},
    };
    for (const Case& c : cases) {
        // The trace adds the command line to any failure, since all cases share the one
        // expectation call.
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        expectOneLineReason(runTool(c.arguments), c.reason);
    }
}

// Files that are not what they should be: exit 1 with a reason naming the file; nothing written.
TEST(RenderTool, UnusableFiles)
{
    QTemporaryDir dir;
    const QString notTemplate = dir.filePath(QStringLiteral("settings.fr3"));
    QFile ini(notTemplate);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // An INI-style file given the .fr3 extension. The tool must reject it by content and name the
    // file in the reason.
    ini.write("[Form4.TfrxObjectInspector]\r\nTop=100\r\n");
    ini.close();
    const QString badReply = dir.filePath(QStringLiteral("reply.json"));
    QFile reply(badReply);
    ASSERT_TRUE(reply.open(QIODevice::WriteOnly));
    // Truncated JSON, so the reply file exists but cannot be parsed.
    reply.write("{\"job\": [ {\"job_id\": 1, ");
    reply.close();
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));

    struct Case
    {
        QStringList arguments;
        const char* reason;
    };
    // Most reason fragments are the offending file name or job number (999 is absent from the
    // reply). The message must therefore say which input was at fault, not just that one was.
    const Case cases[] = {
        {{dir.filePath(QStringLiteral("missing.fr3")), QStringLiteral("--test-ticket"),
          QStringLiteral("--pdf"), pdf},
         "template not found"},
        {{notTemplate, QStringLiteral("--test-ticket"), QStringLiteral("--pdf"), pdf},
         "settings.fr3"},
        {{templatePath(), QStringLiteral("--reply"), badReply, QStringLiteral("--pdf"), pdf},
         "reply.json"},
        {{templatePath(), QStringLiteral("--reply"), dir.filePath(QStringLiteral("none.json")),
          QStringLiteral("--pdf"), pdf},
         "none.json"},
        {{templatePath(), QStringLiteral("--reply"), replyPath(), QStringLiteral("--job"),
          QStringLiteral("999"), QStringLiteral("--pdf"), pdf},
         "999"},
        {{templatePath(), QStringLiteral("--test-ticket"), QStringLiteral("--pdf"),
          dir.filePath(QStringLiteral("no/such/folder/out.pdf"))},
         "cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        expectOneLineReason(runTool(c.arguments), c.reason);
        // Every case targets the same `pdf` path, so this catches any failing case that still
        // wrote output.
        EXPECT_FALSE(QFile::exists(pdf));
    }
}

// A template of two report pages, as the designer writes it, holding `first` and `second`.
QByteArray twoPageTemplate(const QString& first, const QString& second)
{
    // Each page is 80 × 100 mm with 5 mm margins. %1 is the page name and %2 its bands.
    const QString page = QStringLiteral(
        "<TfrxReportPage Name=\"%1\" PaperWidth=\"80\" PaperHeight=\"100\" PaperSize=\"256\" "
        "LeftMargin=\"5\" RightMargin=\"5\" TopMargin=\"5\" BottomMargin=\"5\">%2"
        "</TfrxReportPage>");
    // The two-argument arg() fills %1 and %2 in one pass, so a "%2" inside the first page's
    // content is not substituted again.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n"
                          "<TfrxReport Version=\"6.4.1\" PrintOptions.ShowDialog=\"False\">"
                          "<TfrxDataPage Name=\"Data\" Width=\"1000\" Height=\"1000\"/>%1%2"
                          "</TfrxReport>")
        .arg(page.arg(QStringLiteral("Page1"), first), page.arg(QStringLiteral("Page2"), second))
        .toUtf8();
}

// A band of class `band` at `top` in the designer, holding one memo showing `text`.
QString memoBand(const QString& band, int top, const QString& attributes, const QString& text)
{
    // Sequential arg() calls fill the lowest remaining marker: band fills %1, top fills both %2
    // markers, then attributes and text fill %3 and %4. Band and memo names come from `top`, so
    // two bands on one page need different tops, as 10 and 40 below.
    return QStringLiteral("<%1 Name=\"b%2\" Height=\"20\" Top=\"%2\" Width=\"260\" %3>"
                          "<TfrxMemoView Name=\"m%2\" Width=\"260\" Height=\"18\" Text=\"%4\"/>"
                          "</%1>")
        .arg(band)
        .arg(top)
        .arg(attributes, text);
}

// Returns an empty path when the file cannot be opened; the write itself is not checked. Callers
// pass the result straight to runTool.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return path;
}

// A template that loads but cannot be laid out with the test ticket's rows: the reason is the
// engine's own, not a general "cannot be laid out".
TEST(RenderTool, TestTicketFailureNamesItsCause)
{
    QTemporaryDir dir;
    // The memo holds "[1+1+…+1]": 6000 "1+" pairs plus a final 1 make 12001 characters inside the
    // brackets, above the 10000-character limit the engine's reason is expected to name.
    const QString tpl = writeFile(
        dir, QStringLiteral("long.fr3"),
        twoPageTemplate(
            {}, memoBand(QStringLiteral("TfrxReportTitle"), 10, {},
                         QStringLiteral("[%1]").arg(QStringLiteral("1+").repeated(6000) + u'1'))));
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    const Result result =
        runTool({tpl, QStringLiteral("--test-ticket"), QStringLiteral("--pdf"), pdf});
    expectOneLineReason(result, "the test ticket cannot be laid out with");
    EXPECT_TRUE(result.err.contains(QLatin1String("longer than 10000 characters")))
        << result.err.toStdString();
    EXPECT_FALSE(QFile::exists(pdf));
}

// An inherited template whose parent sits beside it prints like any other: its parent goes
// with it into the Templates folder.
TEST(RenderTool, InheritedTemplateWithItsParentBesideIt)
{
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("base.fr3"),
              twoPageTemplate({}, QStringLiteral("<TfrxReportTitle Name=\"Title\" Height=\"40\" "
                                                 "Top=\"10\" Width=\"260\"><TfrxMemoView "
                                                 "Name=\"mmoVenue\" Width=\"260\" Height=\"18\" "
                                                 "Text=\"Base venue\"/></TfrxReportTitle>")));
    // ParentReport holds a Windows absolute path that does not exist here, so the parent can only
    // be found by its file name beside the child. &#34; is the XML escape for a double quote,
    // making the memo text [ticket."venueName"].
    const QString child =
        writeFile(dir, QStringLiteral("child.fr3"),
                  "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n"
                  "<inherited ParentReport=\"C:\\Reports\\base.fr3\"><inherited Name=\"Page2\">"
                  "<inherited Name=\"Title\"><inherited Name=\"mmoVenue\" Text=\"Venue: "
                  "[ticket.&#34;venueName&#34;]\"/></inherited></inherited></inherited>");
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    const Result result =
        runTool({child, QStringLiteral("--test-ticket"), QStringLiteral("--pdf"), pdf});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    ASSERT_EQ(pageCount(pdf), 1);
    // The assertion expects the venue field to come out as the child template's file name, and the
    // memo to come from the child's override rather than the parent's "Base venue".
    EXPECT_TRUE(pageText(pdf, 1).contains(QLatin1String("Venue: child.fr3")))
        << pageText(pdf, 1).toStdString();
}

// As designed: every page of the template with the test ticket's rows, none of the print
// server's page and object rules.
TEST(RenderTool, AsDesignedPrintsEveryPageWithTheTestTicketRows)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("design.pdf"));
    const Result result = runTool({templatePath(), QStringLiteral("--as-designed"),
                                   QStringLiteral("--test-ticket"), QStringLiteral("--pdf"), pdf});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The address page, which the test print hides, prints too.
    ASSERT_EQ(pageCount(pdf), 3);
    // Page 2 holds the test ticket's rows.
    EXPECT_TRUE(pageText(pdf, 2).contains(QLatin1String("TEST XX")))
        << pageText(pdf, 2).toStdString();
    EXPECT_TRUE(pageText(pdf, 3).contains(QLatin1String("1 x sundry option")))
        << pageText(pdf, 3).toStdString();
    // Both codes print: the codes rule is one of the print server's.
    EXPECT_EQ(codesOnPdfPage(pdf, 2, dir).size(), 2)
        << codesOnPdfPage(pdf, 2, dir).join(u' ').toStdString();
}

// Without rows, or with datasets the rows do not have, each data band prints once with its
// fields empty, so the author sees the design; a band with RowCount prints its rows.
TEST(RenderTool, AsDesignedShowsBandsOfUnknownDatasetsOnce)
{
    QTemporaryDir dir;
    const QString tpl = writeFile(
        dir, QStringLiteral("invoice.fr3"),
        twoPageTemplate(
            memoBand(QStringLiteral("TfrxMasterData"), 10, QStringLiteral("DataSetName=\"orders\""),
                     QStringLiteral("Order [orders.&#34;number&#34;] done")),
            memoBand(QStringLiteral("TfrxMasterData"), 10, QStringLiteral("DataSetName=\"ticket\""),
                     QStringLiteral("Seat [ticket.&#34;seatingSeatBookedSeatRef&#34;]")) +
                memoBand(QStringLiteral("TfrxDetailData"), 40, QStringLiteral("RowCount=\"2\""),
                         QStringLiteral("Line [Line#]"))));
    // Both runs write the same pdf path. Each run's checks depend on it being rewritten by that
    // run.
    for (const bool withRows : {false, true}) {
        SCOPED_TRACE(withRows ? "test ticket rows" : "no rows");
        const QString pdf = dir.filePath(QStringLiteral("design.pdf"));
        QStringList arguments{tpl, QStringLiteral("--as-designed"), QStringLiteral("--pdf"), pdf};
        if (withRows)
            arguments << QStringLiteral("--test-ticket");
        const Result result = runTool(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        ASSERT_EQ(pageCount(pdf), 2);
        // The orders dataset does not exist, so its band prints once with an empty field. "Order
        // done" then simplifies to "Order done".
        EXPECT_EQ(pageText(pdf, 1), QStringLiteral("Order done"));
        // The RowCount="2" detail band prints its two lines whether or not rows are given. Only
        // the seat field changes, to "XX" with the test ticket rows.
        EXPECT_EQ(pageText(pdf, 2), withRows ? QStringLiteral("Seat XX Line 1 Line 2")
                                             : QStringLiteral("Seat Line 1 Line 2"));
        // The unknown dataset is reported on standard error even though the exit code is 0.
        EXPECT_TRUE(result.err.contains(QLatin1String("dataset orders of band")))
            << result.err.toStdString();
    }
}

// The test ticket: one ticket page, as the test print lays it out, with its QR picture.
TEST(RenderTool, TestTicketToPdf)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("test.pdf"));
    const Result result =
        runTool({templatePath(), QStringLiteral("--test-ticket"), QStringLiteral("--pdf"), pdf});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    ASSERT_EQ(pageCount(pdf), 1);
    const QSizeF size = pageSizeMm(pdf, 1);
    EXPECT_NEAR(size.width(), 62, 0.3);
    EXPECT_NEAR(size.height(), 106, 0.3);
    const QString text = pageText(pdf, 1);
    // The reference with spaces, set letter by letter: pdftotext reads it as one word.
    EXPECT_TRUE(QString(text).remove(QLatin1Char(' ')).contains(QLatin1String("X88XXX/1")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("TEST XX"))) << text.toStdString();
    const QStringList codes = codesOnPdfPage(pdf, 1, dir);
    ASSERT_EQ(codes.size(), 1) << codes.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(codes[0].startsWith(QLatin1String("QR-Code:")));
}

// A reply of two bookings: the first with its address page, two tickets and a sundry page,
// the second with one QR ticket only. Every page as the print server would print it.
TEST(RenderTool, ReplyToPdfPagesAsPrinted)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("reply.pdf"));
    const Result result =
        runTool({templatePath(), QStringLiteral("--reply"), replyPath(),
                 QStringLiteral("--include-address"), QStringLiteral("--pdf"), pdf});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Five pages: the first booking's address page, its two tickets and its sundry page, then the
    // second booking's single ticket.
    ASSERT_EQ(pageCount(pdf), 5);
    for (int page = 1; page <= 5; ++page) {
        const QSizeF size = pageSizeMm(pdf, page);
        EXPECT_NEAR(size.width(), 62, 0.3) << page;
        EXPECT_NEAR(size.height(), 106, 0.3) << page;
    }
    EXPECT_TRUE(pageText(pdf, 1).contains(QLatin1String("Mrs Ann Smith")));
    EXPECT_TRUE(pageText(pdf, 1).contains(QLatin1String("AB1 2CD")));
    EXPECT_FALSE(pageText(pdf, 1).contains(QLatin1String("RECEIPT")));
    EXPECT_TRUE(pageText(pdf, 2).contains(QStringLiteral("Adult: £12.50")));
    EXPECT_TRUE(pageText(pdf, 3).contains(QStringLiteral("Child: £12.50")));
    EXPECT_TRUE(pageText(pdf, 4).contains(QLatin1String("1 x interval drink")));
    EXPECT_TRUE(pageText(pdf, 5).contains(QLatin1String("Jazz on the Pier")));
    EXPECT_EQ(codesOnPdfPage(pdf, 2, dir), QStringList{QStringLiteral("CODE-39:K42PLM/1")});
    EXPECT_EQ(codesOnPdfPage(pdf, 3, dir), QStringList{QStringLiteral("CODE-39:K42PLM/2")});
    // Page 4 is the sundry page and is not scanned for codes.
    EXPECT_EQ(codesOnPdfPage(pdf, 5, dir), QStringList{QStringLiteral("QR-Code:Z7Q9RT")});
}

// Without the address setting the address page still prints for the job that asks for it, but
// the name and address are left off; the receipt setting adds the receipt.
TEST(RenderTool, SettingsChooseTheAddressObjects)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("reply.pdf"));
    const Result result =
        runTool({templatePath(), QStringLiteral("--reply"), replyPath(),
                 QStringLiteral("--include-receipt"), QStringLiteral("--pdf"), pdf});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The receipt setting shows page 1 for every job.
    ASSERT_EQ(pageCount(pdf), 6);
    const QString first = pageText(pdf, 1);
    EXPECT_FALSE(first.contains(QLatin1String("Ann Smith"))) << first.toStdString();
    // The receipt text appears on page 1 even though the name is left off.
    EXPECT_TRUE(first.contains(QStringLiteral("RECEIPT Tickets: £25.00"))) << first.toStdString();
    EXPECT_TRUE(pageText(pdf, 5).contains(QStringLiteral("Total: £8.00")));
}

// One job of the reply, as PNG pages at the printer's resolution.
TEST(RenderTool, OneJobToPng)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("pages"));
    QDir().mkpath(out);
    // Left over from an earlier run; must not be mistaken for a page of this one.
    QFile stale(out + QStringLiteral("/page-7.png"));
    // An empty file with a .png name is enough to stand in for a stale page.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    const Result result =
        runTool({templatePath(), QStringLiteral("--reply"), replyPath(), QStringLiteral("--job"),
                 QStringLiteral("22"), QStringLiteral("--png"), out, QStringLiteral("--dpi"),
                 QStringLiteral("203")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The list must be exactly page-1.png. So once this run finishes, the earlier page-7.png must
    // no longer be there.
    EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.png")}, QDir::Files),
              QStringList{QStringLiteral("page-1.png")});
    const QImage page(out + QStringLiteral("/page-1.png"));
    // At 203 dpi, 62 mm is 62 / 25.4 × 203 ≈ 495.5 px and 106 mm is ≈ 847.2 px. The 1.5 px
    // tolerance absorbs rounding to whole pixels.
    EXPECT_NEAR(page.width(), 62 / 25.4 * 203, 1.5);
    EXPECT_NEAR(page.height(), 106 / 25.4 * 203, 1.5);
    EXPECT_EQ(codesIn(out + QStringLiteral("/page-1.png")),
              QStringList{QStringLiteral("QR-Code:Z7Q9RT")});
}

} // namespace
