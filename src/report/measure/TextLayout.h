#pragma once

#include "report/PreparedPage.h"
#include "report/ReportModel.h"

#include <QFont>
#include <QRectF>
#include <QString>
#include <vector>

// Text measured and wrapped the designer's way, in report px, independent of the device the
// page is later drawn on: the line breaks chosen at layout time are the ones printed.

// A font for drawing at `pixelSize` device pixels.
QFont reportQFont(const ReportFont& font, int pixelSize);

// Width of one line of text in report px.
double reportTextWidth(const QString& text, const ReportFont& font, double charSpacing = 0);

// Splits text into paragraphs at CR LF, LF or CR and wraps each to `width` report px.
std::vector<PreparedLine> wrapReportText(const QString& text, const ReportFont& font, double width,
                                         bool wordWrap, double charSpacing = 0,
                                         double paragraphGap = 0);

// Removes the small set of HTML tags the designer allows in text, keeping their content.
QString stripHtmlTags(const QString& text);

// A memo's text area in the memo's own frame, which is turned with the text: for 90 and 270
// degrees the local width is the object's height.
struct MemoBox
{
    double localWidth = 0;
    double localHeight = 0;
    QRectF text;
};
MemoBox memoBox(const ReportObject& object, double width, double height);
bool isQuarterTurn(double rotation);
