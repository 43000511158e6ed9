/*
 * Checks how a log filter string becomes directives and how those decide whether a message is
 * logged. parse_log_filter reports bad input as an error, while log_filter_from_env replaces it
 * with a plain warn filter. Most cases therefore go through the second function and ask enabled()
 * about a level and a target.
 */
#include "platform/src/log_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace moxel {
namespace {

// One question to a filter: is a message of this level from this target let through?
struct FilterCase {
    std::string_view filter;
    LogLevel level;
    std::string_view target;
    bool enabled;
};

// A directive lets through its own level and the more severe ones. The longest matching target
// decides wherever it stands in the list: with "moxel::ai::sse=off,moxel=info", a message from
// moxel::ai::sse is dropped although the broader directive comes later. A filter with no matching
// directive logs nothing, not even errors.
TEST(LogFilter, TheMostSpecificMatchingDirectiveDecides) {
    const FilterCase cases[] = {
        {"warn", LogLevel::warn, "moxel::ai", true},
        {"warn", LogLevel::error, "anything", true},
        {"warn", LogLevel::info, "moxel::ai", false},
        {"WARN", LogLevel::warn, "x", true},
        {"Debug", LogLevel::debug, "x", true},
        {"trace", LogLevel::trace, "x", true},
        {"off", LogLevel::error, "x", false},
        {"info,off", LogLevel::error, "x", false},  // equally specific: the later wins
        {"off,info", LogLevel::info, "x", true},
        {"moxel::ai=debug", LogLevel::debug, "moxel::ai", true},
        {"moxel::ai=debug", LogLevel::debug, "moxel::ai::sse", true},
        {"moxel::ai=debug", LogLevel::debug, "moxel::aim", false},    // whole segments only
        {"moxel::ai=debug", LogLevel::error, "moxel::agent", false},  // no directive matches
        {"moxel::ai=debug", LogLevel::error, "moxel", false},
        {"moxel=info,moxel::ai::sse=off", LogLevel::error, "moxel::ai::sse::split", false},
        {"moxel=info,moxel::ai::sse=off", LogLevel::info, "moxel::ai::openai", true},
        {"moxel::ai::sse=off,moxel=info", LogLevel::info, "moxel::ai::sse", false},
        {"error,moxel::tui=trace", LogLevel::trace, "moxel::tui::render", true},
        {"error,moxel::tui=trace", LogLevel::warn, "moxel::ai", false},
        {"moxel::cli", LogLevel::trace, "moxel::cli", true},      // a bare target: every level
        {" info , moxel::ai=debug ", LogLevel::info, "x", true},  // blanks around pieces
        {"info,moxel::ai = debug", LogLevel::info, "x", false},   // but not around "=": warn
        {"warn,,", LogLevel::warn, "x", true},
        // A span selector parses but matches nothing.
        {"moxel::ai[request]=trace", LogLevel::error, "moxel::ai", false},
        {"warn,moxel::ai[request{id=7}]=trace", LogLevel::debug, "moxel::ai", false},
        {"warn,moxel::ai[request{id=7}]=trace", LogLevel::warn, "moxel::ai", true},
        {"warn,[{id}]=trace", LogLevel::info, "moxel::ai", false},
        {"", LogLevel::error, "x", false},
        {",", LogLevel::error, "x", false},
    };
    for (const FilterCase& test : cases) {
        const LogFilter filter = log_filter_from_env(test.filter);
        EXPECT_EQ(filter.enabled(test.level, test.target), test.enabled)
            << "'" << test.filter << "' " << log_level_name(test.level) << " " << test.target;
    }
}

// One bad piece discards the whole value, including its valid pieces. Both levels are checked
// because warn passing alone would also fit a more verbose filter.
TEST(LogFilter, AnythingThatDoesNotParseMeansWarn) {
    for (std::string_view value :
         {"verbose=", "=debug", "moxel::ai=loud", "a=b=c", "x[y", "x[y]z=debug", "x]=debug",
          "warn,moxel=5", "x{y}=info", "x[y{a=1,b=2}]=debug", "moxel ai"}) {
        EXPECT_FALSE(parse_log_filter(value).has_value()) << value;
        const LogFilter filter = log_filter_from_env(value);
        EXPECT_TRUE(filter.enabled(LogLevel::warn, "moxel::ai")) << value;
        EXPECT_FALSE(filter.enabled(LogLevel::info, "moxel::ai")) << value;
    }
    // The valid "debug" before the bad byte must not survive, or info would be enabled.
    const LogFilter not_utf8 = log_filter_from_env("debug,moxel\xff");
    EXPECT_FALSE(not_utf8.enabled(LogLevel::info, "x"));
    EXPECT_TRUE(not_utf8.enabled(LogLevel::warn, "x"));
    const LogFilter unset = log_filter_from_env(std::nullopt);
    EXPECT_TRUE(unset.enabled(LogLevel::error, "x"));
    EXPECT_TRUE(unset.enabled(LogLevel::warn, "x"));
    EXPECT_FALSE(unset.enabled(LogLevel::info, "x"));
}

// Directives keep the order of the text, which the rule for equally specific ones depends on. A
// level alone has an empty target, a target alone gets trace, and the flag marks a span selector,
// whose own text is not kept.
TEST(LogFilter, ParsesDirectivesIntoTheirParts) {
    const Result<LogFilter> filter = parse_log_filter("info,moxel::ai=TRACE,moxel::x[s]=off,tgt");
    ASSERT_TRUE(filter.has_value()) << filter.error();
    const std::vector<LogDirective> expected{
        {"", LogLevel::info, false},
        {"moxel::ai", LogLevel::trace, false},
        {"moxel::x", LogLevel::off, true},
        {"tgt", LogLevel::trace, false},
    };
    EXPECT_EQ(filter->directives(), expected);
}

}  // namespace
}  // namespace moxel
