#include <gtest/gtest.h>

#include "tools/src/read_only_tool_args.h"

namespace moxel {
namespace {

// Argument coercion may hand an integral count over as an integer, a float or a text; each form
// counts. Anything that is not a non-negative integral value means "absent" (the default).
TEST(CountArgument, IntegralValuesInEveryCoercedFormCount) {
    const std::pair<Json, std::optional<std::uint64_t>> cases[] = {
        {30, 30},
        {0, 0},
        {Json(30.0), 30},
        {Json(1e3), 1000},
        {"30", 30},
        {" +30 ", 30},
        {"30.0", 30},
        {Json(18446744073709551615ull), 18446744073709551615ull},
        {"18446744073709551615", 18446744073709551615ull},
        {-3, std::nullopt},
        {Json(-3.0), std::nullopt},
        {Json(2.5), std::nullopt},
        {"2.5", std::nullopt},
        {"-3", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {Json(1e30), std::nullopt},
        {"inf", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {Json::array({5}), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(count_argument(Json{{"limit", value}}, "limit"), expected) << value.dump();
    }
    EXPECT_EQ(count_argument(Json::object(), "limit"), std::nullopt);
    EXPECT_EQ(count_argument(Json::array(), "limit"), std::nullopt);
}

}  // namespace
}  // namespace moxel
