/*
 * Turns a printed PDF into one PrintedPage per page, in page order, by running command-line tools
 * as child processes and reading only their standard output. pdfinfo's page count decides how many
 * pages are read. Each page is extracted as text on its own, then rasterised to a PNG in a
 * temporary folder that zbarimg scans. pdfsIn lists a folder's PDFs for the caller to pass in.
 */
#pragma once

// Reads back what was printed: the text of every page of a PDF (pdftotext) and the codes found
// on it (pdftoppm at the printer's 203 dpi, then zbarimg).

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

// One page as read back, compared by the tests page against page.
struct PrintedPage
{
    QString text;      // white space runs made single spaces
    QStringList codes; // "QR-Code:A12BCD/1", "CODE-39:A12BCD/12"
};

// Waits at most 60 s and returns whatever standard output was read by then; the exit code is not
// looked at, so a tool that fails or cannot start shows up only as missing or empty text.
inline QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline int pdfPageCount(const QString& pdf)
{
    // MultilineOption lets ^ match at the start of each line of pdfinfo's report, not only at its
    // first line.
    const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)"),
                                   QRegularExpression::MultilineOption);
    const auto match = pages.match(runTool(QStringLiteral("pdfinfo"), {pdf}));
    // No "Pages:" line gives 0, and readPrintedDocument then returns no pages at all.
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

inline std::vector<PrintedPage> readPrintedDocument(const QString& pdf)
{
    std::vector<PrintedPage> pages;
    // The folder and the PNGs in it are deleted when the function returns, so the pictures live
    // only while their codes are read.
    QTemporaryDir raster;
    const int count = pdfPageCount(pdf);
    for (int n = 1; n <= count; ++n) {
        const QString number = QString::number(n);
        PrintedPage page;
        page.text = runTool(QStringLiteral("pdftotext"),
                            {QStringLiteral("-f"), number, QStringLiteral("-l"), number, pdf,
                             QStringLiteral("-")})
                        .simplified();
        const QString prefix = raster.filePath(QStringLiteral("page-") + number);
        // With -singlefile pdftoppm writes prefix.png with no page-number suffix, which is the
        // exact name zbarimg is given below.
        runTool(QStringLiteral("pdftoppm"),
                {QStringLiteral("-r"), QStringLiteral("203"), QStringLiteral("-f"), number,
                 QStringLiteral("-l"), number, QStringLiteral("-singlefile"),
                 QStringLiteral("-png"), pdf, prefix});
        // Each line zbarimg prints is one code as "type:data"; -q leaves out its summary, and
        // empty lines are dropped, so a page without codes gets an empty list.
        page.codes =
            runTool(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--nodbus"),
                                                prefix + QStringLiteral(".png")})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        pages.push_back(page);
    }
    return pages;
}

// The PDFs of a folder, oldest name first.
inline QStringList pdfsIn(const QString& folder)
{
    QStringList paths;
    const QDir dir(folder);
    // Only plain files matching *.pdf, sorted by file name, so the order is that of the names.
    for (const QString& name : dir.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        paths.append(dir.filePath(name));
    return paths;
}
