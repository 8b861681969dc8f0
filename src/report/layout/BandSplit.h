#pragma once

#include "report/PreparedPage.h"

#include <optional>
#include <vector>

// Cuts the objects of one band instance (tops relative to the band) at `room` below its top,
// for a band that may split across pages: what lies above stays in `objects`; the rest moves
// up into `rest`, to start the next page. Text splits between its lines, a plain box (a
// band's background, an empty memo) into two boxes; anything else moves whole, unless it
// already stands at the top. Returns the height of the rest, or nothing (and changes
// nothing) when nothing would stay, unless `force`.
std::optional<double> splitPieceAt(std::vector<PreparedObject>& objects, double height, double room,
                                   bool force, std::vector<PreparedObject>& rest);
