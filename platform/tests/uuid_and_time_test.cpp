/*
 * Checks UUID layout and calendar arithmetic against fixed values, some of them before 1970.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/src/time_format.h"
#include "platform/src/uuid.h"

namespace moxel {
namespace {

TEST(Uuid, VersionSevenCarriesItsTimeAndBothFormsAreWellFormed) {
    const std::string v7 = uuid_v7_at(0x0123456789ab);
    ASSERT_EQ(v7.size(), 36u);
    // A version 7 UUID opens with 48 bits of Unix milliseconds, so the twelve hex digits given
    // above come back in order.
    EXPECT_EQ(v7.substr(0, 13), "01234567-89ab");
    EXPECT_EQ(v7[14], '7');
    // The variant's two top bits are 10, which leaves 8, 9, a or b for this digit.
    EXPECT_NE(std::string("89ab").find(v7[19]), std::string::npos);
    const std::string v4 = new_uuid_v4();
    EXPECT_EQ(v4[14], '4');
    EXPECT_EQ(uuid_simple_form(v4).size(), 32u);
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) seen.insert(new_uuid_v7());
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(TimeFormat, CivilDatesAndTimestamps) {
    EXPECT_EQ(civil_from_days(0), (CivilDate{1970, 1, 1}));
    EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
    EXPECT_EQ(civil_from_days(11016), (CivilDate{2000, 2, 29}));
    EXPECT_EQ(civil_from_days(-719468), (CivilDate{0, 3, 1}));
    // One millisecond before 1970 must round down to day -1; dividing toward zero would give day 0
    // and a negative time.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1780228800000, "2026-05-31T12:00:00.000Z"},
        {951782399999, "2000-02-28T23:59:59.999Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {253402300800000, "10000-01-01T00:00:00.000Z"},
    };
    for (const auto& [millis, expected] : cases)
        EXPECT_EQ(iso_timestamp_from_millis(millis), expected);
}

}  // namespace
}  // namespace moxel
