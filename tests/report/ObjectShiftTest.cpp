#include "report/layout/ObjectShift.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

// Objects below one that grew move down; the engine's fast form must move them exactly as
// the plain rule does, object by object from the top.

namespace {

// The rule read literally: for each object, top to bottom, look at every object placed above it.
std::vector<double> plainRule(const std::vector<ShiftItem>& items)
{
    const std::size_t n = items.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].top < items[b].top; });
    auto left = [&](std::size_t i) {
        return std::min(items[i].left, items[i].left + items[i].width);
    };
    auto right = [&](std::size_t i) {
        return std::max(items[i].left, items[i].left + items[i].width);
    };
    auto bottom = [&](std::size_t i) { return items[i].top + std::max(0.0, items[i].height); };
    std::vector<double> shifts(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = order[k];
        if (items[i].mode == ShiftMode::DontShift)
            continue;
        double shift = 0;
        for (std::size_t m = 0; m < k; ++m) {
            const std::size_t j = order[m];
            if (!(left(j) < right(i) && left(i) < right(j)) || bottom(j) > items[i].top + 0.01)
                continue;
            const double newBottom =
                items[j].top + shifts[j] + std::max(0.0, items[j].preparedHeight);
            if (items[i].mode == ShiftMode::Always)
                shift = std::max(shift, newBottom - bottom(j));
            else if (newBottom > items[i].top)
                shift = std::max(shift, newBottom - items[i].top);
        }
        shifts[i] = shift;
    }
    return shifts;
}

TEST(ObjectShift, AColumnFollowsTheMemoThatGrewAndNeighboursStay)
{
    // A memo that grows by 30 over a line and a memo below it; one beside it stays.
    const std::vector<ShiftItem> items = {
        {0, 20, 0, 100, 50, ShiftMode::Always},          // grows by 30
        {30, 0, 0, 100, 0, ShiftMode::Always},           // a line below it
        {40, 20, 10, 50, 20, ShiftMode::Always},         // below the line
        {30, 20, 200, 50, 20, ShiftMode::Always},        // beside, not below
        {25, 20, 0, 100, 20, ShiftMode::WhenOverlapped}, // now overlapped by 25
        {60, 20, 0, 100, 20, ShiftMode::DontShift},
    };
    const std::vector<double> shifts = shiftsBelowGrownObjects(items);
    EXPECT_EQ(shifts, (std::vector<double>{0, 30, 30, 0, 25, 0}));
    EXPECT_EQ(shifts, plainRule(items));
}

struct Arrangement
{
    const char* name;
    unsigned seed;
    int count;
    double span;      // objects lie within span x span
    bool gridAligned; // edges on a coarse grid: many shared edges and zero widths
};

class ShiftArrangements : public ::testing::TestWithParam<Arrangement>
{
};

TEST_P(ShiftArrangements, MoveAsThePlainRuleSays)
{
    const Arrangement& a = GetParam();
    std::mt19937 random(a.seed);
    std::uniform_real_distribution<double> coordinate(0, a.span);
    std::uniform_int_distribution<int> grid(0, 8);
    std::uniform_int_distribution<int> pick(0, 9);
    auto value = [&] { return a.gridAligned ? grid(random) * a.span / 8 : coordinate(random); };
    std::vector<ShiftItem> items;
    for (int i = 0; i < a.count; ++i) {
        ShiftItem item;
        item.top = value();
        item.left = value();
        item.width = value() - item.left; // sometimes zero or negative
        item.height = pick(random) == 0 ? -value() / 4 : value() / 4;
        item.preparedHeight = item.height + (pick(random) < 3 ? value() / 3 : 0);
        const int mode = pick(random);
        item.mode = mode == 0 ? ShiftMode::DontShift
                              : (mode < 3 ? ShiftMode::WhenOverlapped : ShiftMode::Always);
        items.push_back(item);
    }
    const std::vector<double> fast = shiftsBelowGrownObjects(items);
    const std::vector<double> plain = plainRule(items);
    ASSERT_EQ(fast.size(), plain.size());
    for (std::size_t i = 0; i < fast.size(); ++i)
        EXPECT_DOUBLE_EQ(fast[i], plain[i]) << "object " << i;
}

INSTANTIATE_TEST_SUITE_P(Random, ShiftArrangements,
                         ::testing::Values(Arrangement{"sparse", 1, 60, 1000, false},
                                           Arrangement{"crowded", 2, 300, 200, false},
                                           Arrangement{"grid", 3, 300, 80, true},
                                           Arrangement{"tinyGrid", 4, 40, 8, true},
                                           Arrangement{"many", 5, 2000, 3000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
