#pragma once

// Reads back what was printed: the text of every page of a PDF (pdftotext) and the codes found
// on it (pdftoppm at the printer's 203 dpi, then zbarimg).

#include <QString>
#include <QStringList>
#include <vector>

struct PrintedPage
{
    QString text;      // white space runs made single spaces
    QStringList codes; // "QR-Code:A12BCD/1", "CODE-39:A12BCD/12"
};

// Runs a reading tool and returns what it wrote to standard output.
QString runTool(const QString& program, const QStringList& arguments);

int pdfPageCount(const QString& pdf);

std::vector<PrintedPage> readPrintedDocument(const QString& pdf);

// The PDFs of a folder, oldest name first.
QStringList pdfsIn(const QString& folder);
