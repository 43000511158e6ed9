// The command table and what reads it: the parse of a submitted line, the test for a command
// word, and the table's own consistency.
#include "cli/src/modes/interactive/commands/slash_command.h"

#include <gtest/gtest.h>

#include <set>

#include "cli/src/modes/interactive/commands/slash_command_table.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using Kind = SlashCommand::Kind;

// Walks the table once and collects kinds and words in sets, where a failed insert means a
// duplicate. The words of all rows share one set, so an alias cannot belong to two commands.
TEST(SlashCommandTable, EveryCommandHasOneRowAndEveryWordOneCommand) {
    std::set<Kind> kinds;
    std::set<std::string_view> words;
    for (const auto& row : slash_command_rows()) {
        EXPECT_TRUE(kinds.insert(row.kind).second) << row.name();
        EXPECT_NE(row.run, nullptr) << row.name();
        for (const auto word : row.words) {
            // A row can have unused word slots, which are empty; counted as words, they would fail
            // the slash check and clash with each other.
            if (word.empty()) continue;
            EXPECT_TRUE(word.starts_with('/')) << word;
            EXPECT_TRUE(words.insert(word).second) << word;
        }
    }
    // Every kind but the two that name no command.
    EXPECT_EQ(kinds.size(), static_cast<std::size_t>(Kind::Reload) - 1);
    EXPECT_FALSE(kinds.contains(Kind::Empty));
    EXPECT_FALSE(kinds.contains(Kind::Prompt));

    std::vector<std::string_view> help;
    for (const auto* row : help_command_rows()) help.push_back(row->name());
    EXPECT_EQ(help,
              (std::vector<std::string_view>{"/help", "/new", "/compact", "/model", "/theme",
                                             "/thinking", "/resume", "/tree", "/login", "/quit"}));
}

TEST(SlashCommand, ParseReadsTheTable) {
    testing::TempDir folder;
    const StartupFacts facts{.cwd = folder.path() / "project",
                             .config_folder = folder.path() / "config"};
    // A command's word must match in full and in case, so "/QUIT" and "/quitter" become prompts.
    // Arguments are trimmed, and a blank one counts as none. The text is filled for prompts only.
    const struct {
        std::string_view line;
        Kind kind;
        std::optional<std::string> arg;
        std::string text;
    } cases[] = {
        {"   ", Kind::Empty, std::nullopt, ""},
        {"/q", Kind::Quit, std::nullopt, ""},
        {"/exit now", Kind::Quit, "now", ""},
        {"/?", Kind::Help, std::nullopt, ""},
        {"/model   gpt-x  ", Kind::Model, "gpt-x", ""},
        {"/model   ", Kind::Model, std::nullopt, ""},
        {"/compact keep the plan", Kind::Compact, "keep the plan", ""},
        {"/QUIT", Kind::Prompt, std::nullopt, "/QUIT"},
        {"/", Kind::Prompt, std::nullopt, "/"},
        {"/quitter", Kind::Prompt, std::nullopt, "/quitter"},
        {"  hello  ", Kind::Prompt, std::nullopt, "hello"},
    };
    for (const auto& c : cases) {
        const SlashCommand parsed = parse_slash_command(c.line, facts);
        EXPECT_EQ(parsed.kind, c.kind) << c.line;
        EXPECT_EQ(parsed.arg, c.arg) << c.line;
        EXPECT_EQ(parsed.text, c.text) << c.line;
    }
}

TEST(SlashCommand, IsAppCommandLineTakesTheTablesSpellingAndAliases) {
    // Only the first word decides, after outer spaces are dropped, and a tab ends it as a space
    // does. "/review" is not in the table, so it is no app command.
    const std::pair<std::string_view, bool> cases[] = {
        {"/quit", true},        {"  /q  ", true}, {"/? what", true},      {"/scoped-models", true},
        {"/theme\tdark", true}, {"/Quit", false}, {"/quits", false},      {"/", false},
        {"quit", false},        {"", false},      {"hello /quit", false}, {"/review src", false},
    };
    for (const auto& [line, wanted] : cases) EXPECT_EQ(is_app_command_line(line), wanted) << line;
}

}  // namespace
}  // namespace moxel
