#include "report/layout/ObjectShift.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <numeric>
#include <queue>

namespace {

constexpr double kNone = -std::numeric_limits<double>::infinity();
// Designer values are rounded; an object ending this little below another's top is above it.
constexpr double kTolerance = 0.01;

// What an object above passes on to the objects below it: how much its bottom moved, and
// where its bottom now is.
using Values = std::array<double, 2>;

Values maxOf(const Values& a, const Values& b)
{
    return {std::max(a[0], b[0]), std::max(a[1], b[1])};
}

// Maximum over positions 0..size-1, raised over ranges and read over ranges. A range raise
// tags the nodes that cover it; a read takes the tags above it and the best below it.
// Recursion is only as deep as the tree (log of the size).
class MaxTree
{
public:
    explicit MaxTree(std::size_t size)
        : m_size(std::max<std::size_t>(size, 1)), m_tag(4 * m_size, {kNone, kNone}),
          m_best(4 * m_size, {kNone, kNone})
    {}

    void raise(std::size_t from, std::size_t to, const Values& values)
    {
        raise(1, 0, m_size - 1, from, to, values);
    }
    Values read(std::size_t from, std::size_t to) const { return read(1, 0, m_size - 1, from, to); }

private:
    void raise(std::size_t node, std::size_t low, std::size_t high, std::size_t from,
               std::size_t to, const Values& values)
    {
        if (to < low || high < from)
            return;
        m_best[node] = maxOf(m_best[node], values);
        if (from <= low && high <= to) {
            m_tag[node] = maxOf(m_tag[node], values);
            return;
        }
        const std::size_t middle = low + (high - low) / 2;
        raise(2 * node, low, middle, from, to, values);
        raise(2 * node + 1, middle + 1, high, from, to, values);
    }

    Values read(std::size_t node, std::size_t low, std::size_t high, std::size_t from,
                std::size_t to) const
    {
        if (to < low || high < from)
            return {kNone, kNone};
        if (from <= low && high <= to)
            return m_best[node];
        const std::size_t middle = low + (high - low) / 2;
        return maxOf(m_tag[node], maxOf(read(2 * node, low, middle, from, to),
                                        read(2 * node + 1, middle + 1, high, from, to)));
    }

    std::size_t m_size;
    std::vector<Values> m_tag;
    std::vector<Values> m_best;
};

} // namespace

std::vector<double> shiftsBelowGrownObjects(const std::vector<ShiftItem>& items)
{
    const std::size_t count = items.size();
    std::vector<double> shifts(count, 0);
    if (count < 2)
        return shifts;

    // Horizontal extents on a line of distinct edges: position 2k is edge k, 2k+1 the open
    // stretch after it. Two objects overlap when their open extents share a position; an
    // object without width stands on its edge's position and meets only objects with width.
    std::vector<double> edges;
    edges.reserve(2 * count);
    for (const ShiftItem& item : items) {
        edges.push_back(std::min(item.left, item.left + item.width));
        edges.push_back(std::max(item.left, item.left + item.width));
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    auto edgeIndex = [&](double x) {
        return static_cast<std::size_t>(std::lower_bound(edges.begin(), edges.end(), x) -
                                        edges.begin());
    };
    struct Extent
    {
        bool hasWidth;
        std::size_t from, to;
    };
    std::vector<Extent> extents(count);
    std::vector<double> bottoms(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ShiftItem& item = items[i];
        const std::size_t a = edgeIndex(std::min(item.left, item.left + item.width));
        const std::size_t b = edgeIndex(std::max(item.left, item.left + item.width));
        extents[i] = a == b ? Extent{false, 2 * a, 2 * a} : Extent{true, 2 * a + 1, 2 * b - 1};
        bottoms[i] = item.top + std::max(0.0, item.height);
    }
    const std::size_t positions = 2 * edges.size() - 1;
    MaxTree wide(positions);   // objects with width, over their extent
    MaxTree narrow(positions); // objects without width, on their edge

    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].top < items[b].top; });

    // Objects already placed wait here until the object being placed starts below them.
    using Waiting = std::pair<double, std::size_t>; // design bottom, index
    std::priority_queue<Waiting, std::vector<Waiting>, std::greater<>> waiting;
    std::vector<Values> passedOn(count);

    for (const std::size_t i : order) {
        const ShiftItem& item = items[i];
        while (!waiting.empty() && waiting.top().first <= item.top + kTolerance) {
            const std::size_t j = waiting.top().second;
            waiting.pop();
            (extents[j].hasWidth ? wide : narrow)
                .raise(extents[j].from, extents[j].to, passedOn[j]);
        }
        double shift = 0;
        if (item.mode != ShiftMode::DontShift) {
            const Extent& extent = extents[i];
            Values above = wide.read(extent.from, extent.to);
            if (extent.hasWidth)
                above = maxOf(above, narrow.read(extent.from, extent.to));
            if (item.mode == ShiftMode::Always)
                shift = std::max(0.0, above[0]);
            else if (above[1] > item.top)
                shift = above[1] - item.top;
        }
        shifts[i] = shift;
        const double newBottom = item.top + shift + std::max(0.0, item.preparedHeight);
        passedOn[i] = {newBottom - bottoms[i], newBottom};
        waiting.emplace(bottoms[i], i);
    }
    return shifts;
}
