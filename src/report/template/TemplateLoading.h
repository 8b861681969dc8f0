#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// What the loader and its readers share: the limits of what a template may hold, which the
// layout keeps to as well, and where the loader's notes go.

inline constexpr int kMaxObjects = 100000;
// Columns of a page or of a data band.
inline constexpr int kMaxColumns = 100;
inline constexpr double kMaxPaperMillimetres = 5000;
inline constexpr double kMaxFontPixels = 1000;
inline constexpr qint64 kMaxPicturePixels = 50LL * 1000 * 1000;
// Decoding never allocates more than this, whatever an image header claims.
inline constexpr int kPictureAllocationMegabytes = 256;

// Where what the loader notices (unknown parts, scripts) goes, once per message.
using LoaderLog = std::function<void(const QString&)>;
