#pragma once

#include "report/ReportModel.h"

#include <QString>
#include <utility>
#include <vector>

class TemplateValues;

// Readers of the attributes of pages, bands and objects. Most are declared as tables of
// {name, reader}; groups of dotted names (Font.*, Frame.*, Fill.*) have readers of their own.
// Each returns false for an attribute it does not know. `lower` is the attribute's name in
// lower case, `key` as written (it names the attribute in log lines).

// Font.*; `scale` turns heights given for another resolution (Font.PixelsPerInch) into 96 dpi.
bool readFontAttribute(const TemplateValues& values, ReportFont& font, double& scale,
                       const QString& lower, const QString& key, const QString& value);
// Frame.*: frame-wide values first, then per-side overrides, whatever the attribute order.
void readFrame(const TemplateValues& values, ReportFrame& frame,
               const std::vector<std::pair<QString, QString>>& attributes);
// Color, BrushStyle, FillType, Fill.*.
bool readFillAttribute(const TemplateValues& values, ReportFill& fill, const QString& lower,
                       const QString& key, const QString& value);
// DisplayFormat.* (or the bare names, in the items of a memo's Formats).
bool readDisplayFormatAttribute(const TemplateValues& values, DisplayFormat& format,
                                const QString& lower, const QString& key, const QString& value);

// The attributes every object has and those of its kind (text, picture, barcode ...).
bool readObjectAttribute(const TemplateValues& values, ReportObject& object, const QString& lower,
                         const QString& key, const QString& value);
bool readBandAttribute(const TemplateValues& values, ReportBand& band, const QString& lower,
                       const QString& key, const QString& value);
bool readPageAttribute(const TemplateValues& values, ReportPage& page, const QString& lower,
                       const QString& key, const QString& value);
