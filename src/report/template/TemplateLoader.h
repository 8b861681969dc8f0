#pragma once

#include "report/template/LoadedTemplate.h"

#include <QByteArray>
#include <QString>
#include <functional>

class TemplateFolder;

inline constexpr int kMaxObjects = 100000;
// Columns of a page or of a data band.
inline constexpr int kMaxColumns = 100;
inline constexpr double kMaxPaperMillimetres = 5000;
inline constexpr double kMaxFontPixels = 1000;
inline constexpr qint64 kMaxPicturePixels = 50LL * 1000 * 1000;
// Decoding never allocates more than this, whatever an image header claims.
inline constexpr int kPictureAllocationMegabytes = 256;

// Reads a template's bytes. A parent template that an inherited template names is read from
// `folder` only. What the loader notices (unknown parts, scripts) goes to `logOnce`.
// Throws ReportError naming `templateName`.
using LoaderLog = std::function<void(const QString&)>;
LoadedTemplate loadTemplate(const QByteArray& bytes, const QString& templateName,
                            const TemplateFolder& folder, const LoaderLog& logOnce);
