#pragma once

#include "report/ReportModel.h"

#include <vector>

// Where one object of a band stood in the designer and how tall it came out of its own
// preparation (a stretched memo grows).
struct ShiftItem
{
    double top = 0;    // as designed
    double height = 0; // as designed; negative for some lines
    double left = 0;
    double width = 0;
    double preparedHeight = 0;
    ShiftMode mode = ShiftMode::Always;
};

// How far each object moves down because objects above it grew or moved: an object follows
// every object above it that overlaps it horizontally, by that object's growth (smAlways) or
// by as much as it now overlaps it (smWhenOverlapped); smDontShift objects stay. Objects are
// taken in top-to-bottom order, so a moved object moves those below it in turn.
// Takes O(n log n) time for n objects, whatever their arrangement.
std::vector<double> shiftsBelowGrownObjects(const std::vector<ShiftItem>& items);
