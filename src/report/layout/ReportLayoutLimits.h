#pragma once

// The limits ReportLayout keeps to, whatever a template or its data ask for, so a hostile
// template cannot make a layout run forever or take all memory. Included only by its sources.

#include <cstddef>

namespace reportLayoutLimits {

constexpr double kPixelsPerMillimetre = 3.77953;
constexpr int kMaxChildChain = 32;
constexpr int kMaxSubreportDepth = 4;
constexpr std::size_t kMaxBandInstances = 1000000;
constexpr int kMaxSheets = 10000;
constexpr std::size_t kMaxPlacedObjects = 2000000;
constexpr int kMaxVirtualRows = 100000;

} // namespace reportLayoutLimits
