#pragma once

#include <QByteArray>
#include <QString>

class Report;

inline constexpr int kMaxObjects = 100000;
inline constexpr double kMaxPaperMillimetres = 5000;
inline constexpr double kMaxFontPixels = 1000;
inline constexpr qint64 kMaxPicturePixels = 50LL * 1000 * 1000;
inline constexpr int kMaxInheritanceDepth = 8;
// Decoding never allocates more than this, whatever an image header claims.
inline constexpr int kPictureAllocationMegabytes = 256;

// Fills an empty report from a template's bytes. `directory` is where a parent template named
// by an inherited template is looked for. Throws ReportError naming `templateName`.
void loadTemplate(Report& report, const QByteArray& bytes, const QString& templateName,
                  const QString& directory);
