#include "report/layout/BandSplit.h"

#include "report/measure/TextLayout.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

// How many of a memo's lines fit in `cut` below its top; 0 when not one does or the memo is
// not plain text across the band, which cannot be split.
std::size_t linesFitting(const PreparedObject& memo, double cut)
{
    const ReportObject& object = memo.object;
    if (object.kind != ObjectKind::Memo || memo.lines.empty() ||
        std::abs(std::remainder(object.rotation, 360.0)) > 0.5)
        return 0;
    const double pitch = object.font.height + object.lineSpacing;
    if (pitch <= 0)
        return 0;
    const MemoBox box = memoBox(object, object.width, object.height);
    const double fitting = std::floor((cut - box.text.top() + 0.01) / pitch);
    if (fitting < 1)
        return 0;
    return static_cast<std::size_t>(std::min(fitting, static_cast<double>(memo.lines.size())));
}

// Keeps the first `keep` lines of a memo, cut to `cut` below its top; the other lines go to
// `rest`, which starts at the top of the next piece.
void splitMemo(PreparedObject& memo, double cut, std::size_t keep, PreparedObject& rest)
{
    ReportObject& object = memo.object;
    const MemoBox box = memoBox(object, object.width, object.height);
    const double pitch = object.font.height + object.lineSpacing;
    const double below = object.height - box.text.bottom(); // gap and frame under the text
    rest = memo;
    rest.lines.erase(rest.lines.begin(), rest.lines.begin() + static_cast<std::ptrdiff_t>(keep));
    memo.lines.resize(keep);
    auto joined = [](const std::vector<PreparedLine>& lines) {
        QStringList texts;
        for (const PreparedLine& line : lines)
            texts << line.text;
        return texts.join(u'\n');
    };
    object.text = joined(memo.lines);
    rest.object.text = joined(rest.lines);
    rest.object.top = 0;
    rest.object.height =
        std::max(object.height - cut,
                 box.text.top() + static_cast<double>(rest.lines.size()) * pitch + below);
    object.height = cut;
}

} // namespace

std::optional<double> splitPieceAt(std::vector<PreparedObject>& objects, double height, double room,
                                   bool force, std::vector<PreparedObject>& rest)
{
    auto bottomOf = [](const ReportObject& object) {
        return object.top + std::max(0.0, object.height);
    };
    // Something must stay on this page, or the band is better started on the next.
    const bool anyStays =
        std::any_of(objects.begin(), objects.end(), [&](const PreparedObject& prepared) {
            const ReportObject& object = prepared.object;
            return bottomOf(object) <= room + 0.01 ||
                   (object.top < room - 0.01 &&
                    (object.top <= 0.01 || linesFitting(prepared, room - object.top) > 0));
        });
    if (!anyStays && !force)
        return std::nullopt;

    std::vector<PreparedObject> first;
    for (PreparedObject& prepared : objects) {
        ReportObject& object = prepared.object;
        const double top = object.top;
        const double bottom = bottomOf(object);
        if (bottom <= room + 0.01) {
            first.push_back(std::move(prepared));
            continue;
        }
        if (top >= room - 0.01) {
            object.top -= room;
            rest.push_back(std::move(prepared));
            continue;
        }
        // Across the cut: text splits between its lines; a plain box (a band's background, an
        // empty memo) splits into two boxes; anything else moves to the next piece whole,
        // unless it already stands at the top, where it would never fit.
        PreparedObject tail;
        if (const std::size_t keep = linesFitting(prepared, room - top); keep > 0) {
            const bool allFit = keep == prepared.lines.size();
            splitMemo(prepared, room - top, keep, tail);
            first.push_back(std::move(prepared));
            if (!allFit)
                rest.push_back(std::move(tail));
        } else if (object.kind == ObjectKind::Memo && prepared.lines.empty()) {
            tail = prepared;
            tail.object.top = 0;
            tail.object.height = bottom - room;
            object.height = room - top;
            first.push_back(std::move(prepared));
            rest.push_back(std::move(tail));
        } else if (top > 0.01) {
            object.top = 0;
            rest.push_back(std::move(prepared));
        } else {
            first.push_back(std::move(prepared));
        }
    }
    double restBottom = height - room;
    for (const PreparedObject& prepared : rest)
        restBottom = std::max(restBottom, bottomOf(prepared.object));
    objects = std::move(first);
    return restBottom;
}
