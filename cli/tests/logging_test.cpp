/*
 * Checks logging from configuration to output: text values become a filter and a colour choice, a
 * record becomes one line of text, and whatever passes the filter reaches an installed sink or a
 * redirect file. The last two tests install a logger that outlives their local objects, so both
 * finish by installing an empty filter with a null sink. The redirect test goes through the real
 * environment variable and the file system, while the others pass their values in directly.
 */
#include "cli/src/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/src/fs.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

// A log argument that counts how often it is turned into text. It holds a pointer, so every copy
// made on the way to the formatter raises the same counter.
struct CountsFormatting {
    int* count;
};

template <>
struct fmt::formatter<CountsFormatting> : fmt::formatter<std::string_view> {
    auto format(const CountsFormatting& value, fmt::format_context& context) const {
        // The value is const here, but the int behind its pointer is not, so a const format call
        // can still count.
        ++*value.count;
        return fmt::formatter<std::string_view>::format("counted", context);
    }
};

namespace moxel {
namespace {

TEST(Logging, ColourOnlyOnATerminalAndNeverWithANonEmptyNoColor) {
    struct Case {
        std::optional<std::string_view> no_color;
        bool terminal;
        bool colour;
    };
    // Only emptiness of the variable matters, not its value: "0" turns colour off just as "1"
    // does, and "" behaves like unset.
    const Case cases[] = {
        {std::nullopt, true, true},   {"", true, true},   {"1", true, false}, {"0", true, false},
        {std::nullopt, false, false}, {"", false, false},
    };
    for (const Case& c : cases) {
        // The placeholder keeps an unset variable apart from an empty one in a failure message.
        SCOPED_TRACE(::testing::Message() << c.no_color.value_or("(unset)") << " " << c.terminal);
        EXPECT_EQ(logging_config_from_env(std::nullopt, c.no_color, c.terminal).colour, c.colour);
    }
}

TEST(Logging, TheFilterComesFromMoxelLog) {
    const auto enabled = [](std::optional<std::string_view> value, LogLevel level) {
        return logging_config_from_env(value, std::nullopt, false)
            .filter.enabled(level, "moxel::cli");
    };
    EXPECT_TRUE(enabled(std::nullopt, LogLevel::warn));
    EXPECT_FALSE(enabled(std::nullopt, LogLevel::info));
    EXPECT_TRUE(enabled("debug", LogLevel::debug));
    // Unset and empty differ: unset lets warnings through, while an empty value silences even
    // errors.
    EXPECT_FALSE(enabled("", LogLevel::error));
    // One malformed part discards the whole value. "debug" alone would let info through, but here
    // the result matches the unset case: warn passes and info does not.
    EXPECT_TRUE(enabled("debug,=nonsense", LogLevel::warn));
    EXPECT_FALSE(enabled("debug,=nonsense", LogLevel::info));
}

TEST(Logging, LinesCarryLevelTargetMessageAndFields) {
    const LogField fields[] = {{"server", "files"}, {"code", "2"}};
    const LogRecord record{LogLevel::warn, "moxel::tool_sources::mcp",
                           "MCP server failed to start; skipping", fields};
    // The level is padded on the left to five characters, so WARN starts with a space and ERROR
    // does not.
    EXPECT_EQ(format_log_record(record, false),
              " WARN moxel::tool_sources::mcp: MCP server failed to start; skipping server=files "
              "code=2");
    const std::string coloured = format_log_record(record, true);
    // The colour codes enclose the padding space as well as the level name.
    EXPECT_NE(coloured.find("\x1b[33m WARN\x1b[0m"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("MCP server failed to start; skipping"), std::string::npos);
    EXPECT_EQ(format_log_record(LogRecord{LogLevel::error, "t", "m", {}}, false), "ERROR t: m");
}

TEST(Logging, DisabledEventsAreNeverFormatted) {
    std::vector<std::string> written;
    // The sink refers to the local vector, so the logger must be replaced before this test
    // returns.
    install_logger(log_filter_from_env("moxel::ai=debug"), [&](const LogRecord& record) {
        written.push_back(std::string(record.message));
    });
    int formatted = 0;
    log_format(LogLevel::debug, "moxel::agent", "{}", CountsFormatting{&formatted});
    // The filter covers targets below moxel::ai, so moxel::ai::sse passes. Further down,
    // moxel::aim shares the letters but is a different path segment and is dropped, and trace is
    // more detailed than the debug limit.
    log_format(LogLevel::debug, "moxel::ai::sse", "chunk {}", CountsFormatting{&formatted});
    log_event(LogLevel::trace, "moxel::ai", "too verbose");
    log_event(LogLevel::info, "moxel::aim", "other target");
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(written, (std::vector<std::string>{"chunk counted"}));
    install_logger(LogFilter(), nullptr);
}

// While the interactive mode draws, lines go to a private file without colour; a link planted at
// its name is not followed (the lines are dropped instead).
TEST(Logging, RedirectedLinesGoToAPrivateFileNeverThroughALink) {
    testing::TempDir dir;
    testing::ScopedEnv env;
    env.set("MOXEL_LOG", "warn");
    install_logging();
    const auto file = dir.path() / "new-folder" / "moxel.log";
    {
        // The redirect lasts for this block, and the file is read only after it has ended.
        LogFileRedirect redirect(file);
        log_event(LogLevel::warn, "moxel::test", "into the file", {{"key", "value"}});
        log_event(LogLevel::info, "moxel::test", "filtered out");
    }
    const std::string written = read_file(file).value_or("");
    EXPECT_NE(written.find(" WARN moxel::test: into the file key=value\n"), std::string::npos)
        << written;
    EXPECT_EQ(written.find("filtered out"), std::string::npos);
    EXPECT_EQ(written.find('\x1b'), std::string::npos);
    struct stat facts {};
    ASSERT_EQ(::stat(file.c_str(), &facts), 0);
    // The mask removes the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(facts.st_mode & 0777, 0600u);

    const auto victim = dir.write("victim", "untouched");
    std::filesystem::create_symlink(victim, dir.path() / "linked.log");
    {
        LogFileRedirect redirect(dir.path() / "linked.log");
        log_event(LogLevel::warn, "moxel::test", "must not arrive");
    }
    // Unchanged content shows that the target was neither appended to nor truncated through the
    // link.
    EXPECT_EQ(read_file(victim).value_or(""), "untouched");
    install_logger(LogFilter(), nullptr);
}

}  // namespace
}  // namespace moxel
