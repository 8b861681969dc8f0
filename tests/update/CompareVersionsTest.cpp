// compareVersions: which published version counts as newer than the running one.
#include "update/CompareVersions.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase
{
    const char* offered;
    const char* running;
    bool newer;
};

class CompareVersions : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(CompareVersions, DecidesWhetherTheOfferedVersionIsNewer)
{
    const VersionCase& c = GetParam();
    EXPECT_EQ(compareVersions(QString::fromLatin1(c.offered), QString::fromLatin1(c.running)),
              c.newer)
        << c.offered << " against " << c.running;
}

INSTANTIATE_TEST_SUITE_P(
    AgainstTheRunningVersion, CompareVersions,
    ::testing::Values(
        // Same number of parts: part by part, the last one included.
        VersionCase{"7.4.1.0", "7.4.0.18", true}, VersionCase{"7.4.0.19", "7.4.0.18", true},
        VersionCase{"7.4.0.18", "7.4.0.18", false}, VersionCase{"7.4.0.9", "7.4.0.18", false},
        VersionCase{"7.4.0.100", "7.4.0.99", true}, VersionCase{"6.9.9.9", "7.4.0.18", false},
        // Fewer or more parts: the missing ones count as 0, so a short newer version is
        // offered (7.5, 8) and a longer equal one is not newer than its own release.
        VersionCase{"8.0", "7.4.0.18", true}, VersionCase{"7.5", "7.4.0.18", true},
        VersionCase{"8", "7.4.0.18", true}, VersionCase{"7.4", "7.4.0.18", false},
        VersionCase{"7.4.0.18.1", "7.4.0.18", true}, VersionCase{"7.4.0.18.0", "7.4.0.18", false},
        VersionCase{"7", "7.0.0.0", false},
        // Leading zeros and numbers beyond any integer type.
        VersionCase{"07.04.0.019", "7.4.0.18", true},
        VersionCase{"7.4.0.99999999999999999999", "7.4.0.18", true},
        VersionCase{"7.4.0.18", "7.4.0.99999999999999999999", false},
        // A part that is not a whole number is never newer.
        VersionCase{"7.x.0.0", "7.4.0.18", false}, VersionCase{"8.0.0.1a", "7.4.0.18", false},
        VersionCase{"8..0", "7.4.0.18", false}, VersionCase{"8.", "7.4.0.18", false},
        VersionCase{"-8", "7.4.0.18", false}, VersionCase{"+8", "7.4.0.18", false},
        VersionCase{" 8", "7.4.0.18", false}, VersionCase{"", "7.4.0.18", false},
        VersionCase{"8.0/../../etc", "7.4.0.18", false}));

} // namespace
