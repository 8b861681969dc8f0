#pragma once

#include "report/ReportModel.h"

#include <QImage>
#include <QSizeF>
#include <QString>
#include <memory>
#include <vector>

class BarcodePainter;

// A laid-out page: every object that prints on it, with its final place and content. Prepared
// pages are self-contained values, so they stay valid when the report is cleared or reloaded.

struct PreparedLine
{
    QString text;
    bool paragraphEnd = true; // last line of its paragraph: never justified
};

struct PreparedObject
{
    ReportObject object;             // a copy; left/top/width/height are page-relative report px
    std::vector<PreparedLine> lines; // memos: the text, already wrapped
    QString value;                   // barcodes: the data to encode
    QImage image;                    // pictures: the image to draw (may be null)
    std::shared_ptr<const BarcodePainter> barcode; // barcodes: encoded once, when laid out
};

struct PreparedPage
{
    QString pageName;
    double paperWidth = 210; // mm, as oriented
    double paperHeight = 297;
    bool landscape = false;
    std::vector<PreparedObject> objects; // in drawing order
};
