#pragma once

// What the two halves of ReportLayout share: its limits and the private types its band tree
// and placed bands are made of. Included only by ReportLayout's own sources.

#include "report/PreparedPage.h"
#include "report/ReportModel.h"
#include "report/layout/ReportLayout.h"

#include <cstddef>
#include <vector>

namespace reportLayoutLimits {

constexpr double kPixelsPerMillimetre = 3.77953;
constexpr int kMaxChildChain = 32;
constexpr int kMaxSubreportDepth = 4;
constexpr std::size_t kMaxBandInstances = 1000000;
constexpr int kMaxSheets = 10000;
constexpr std::size_t kMaxPlacedObjects = 2000000;
constexpr int kMaxVirtualRows = 100000;

} // namespace reportLayoutLimits

struct ReportLayout::DataNode
{
    const ReportBand* band = nullptr;
    const ReportBand* header = nullptr;
    const ReportBand* footer = nullptr;
    std::vector<const ReportBand*> groupHeaders; // outer to inner
    std::vector<const ReportBand*> groupFooters; // matching, may be null
    std::vector<DataNode*> details;
};

struct ReportLayout::Instance
{
    double width = 0;
    double height = 0;
    std::vector<PreparedObject> objects;
};
