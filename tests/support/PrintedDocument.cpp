/*
 * Reads a printed PDF back through command-line tools: pdfinfo gives the page count, then for each
 * page pdftotext gives its text and pdftoppm renders it to a PNG in a temporary folder that
 * zbarimg scans for codes. Every tool goes through runTool, and only what it wrote to standard
 * output is used.
 */
#include "PrintedDocument.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

int pdfPageCount(const QString& pdf)
{
    const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)"),
                                   QRegularExpression::MultilineOption);
    const auto match = pages.match(runTool(QStringLiteral("pdfinfo"), {pdf}));
    // A missing "Pages:" line, as when pdfinfo cannot read the file, gives 0, so
    // readPrintedDocument returns an empty list.
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

std::vector<PrintedPage> readPrintedDocument(const QString& pdf)
{
    std::vector<PrintedPage> pages;
    QTemporaryDir raster;
    const int count = pdfPageCount(pdf);
    for (int n = 1; n <= count; ++n) {
        const QString number = QString::number(n);
        PrintedPage page;
        page.text = runTool(QStringLiteral("pdftotext"),
                            {QStringLiteral("-f"), number, QStringLiteral("-l"), number, pdf,
                             QStringLiteral("-")})
                        .simplified();
        // With -singlefile pdftoppm writes exactly prefix + ".png", with no page number appended,
        // and that is the file zbarimg is given below.
        const QString prefix = raster.filePath(QStringLiteral("page-") + number);
        runTool(QStringLiteral("pdftoppm"),
                {QStringLiteral("-r"), QStringLiteral("203"), QStringLiteral("-f"), number,
                 QStringLiteral("-l"), number, QStringLiteral("-singlefile"),
                 QStringLiteral("-png"), pdf, prefix});
        // zbarimg prints one "TYPE:data" line per code found; empty lines are dropped, so a page
        // without codes gets an empty list.
        page.codes =
            runTool(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--nodbus"),
                                                prefix + QStringLiteral(".png")})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        pages.push_back(page);
    }
    return pages;
}

QStringList pdfsIn(const QString& folder)
{
    QStringList paths;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        paths.append(dir.filePath(name));
    return paths;
}
