/*
 * Checks the built-in tools as a set: which entries come back for given allow and deny lists, in
 * what order, and what each entry and its tool report about themselves. The fixture supplies a
 * temporary directory and the full set, which the tests compare by position with a golden JSON
 * file and with literal tables. A tool that is added, moved or reworded therefore needs a matching
 * change here. No tool is run; only its descriptions and its argument preparation are called.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "platform/testing/temp_dir.h"
#include "tools/src/builtin_tool_set.h"

namespace moxel {
namespace {

using Names = std::set<std::string>;

// As a std::set this holds no useful order: the order of results comes from the tool table, not
// from the allow list.
const Names kAllSeven = {"read", "bash", "edit", "write", "grep", "find", "ls"};

std::vector<std::string> names_of(const std::vector<BuiltinToolEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.emplace_back(entry.tool->name());
    return names;
}

class BuiltinTools : public ::testing::Test {
  protected:
    // Names all seven explicitly, because without an allow list only the tools enabled by default
    // come back and grep, find and ls would go unchecked.
    std::vector<BuiltinToolEntry> all() {
        return builtin_tool_set(cwd_.path(), kAllSeven, std::nullopt, false, nullptr);
    }

    testing::TempDir cwd_;
};

// The definitions are what every provider receives: names, schemas, descriptions and key order.
TEST_F(BuiltinTools, DefinitionsMatchTheGoldenFile) {
    std::ifstream file(MOXEL_TEST_DATA_DIR "/data/builtin_tool_definitions.json");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    auto golden = parse_json(text);
    ASSERT_TRUE(golden) << golden.error();
    auto entries = all();
    // An assertion rather than an expectation, since the loop uses the same index on both lists.
    ASSERT_EQ(entries.size(), golden->size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ToolDefinition definition = entries[i].tool->definition();
        // The comparison is made on serialised text, so each golden entry must hold name,
        // description and parameters in exactly this order.
        Json actual = Json::object();
        actual["name"] = definition.name;
        actual["description"] = definition.description;
        actual["parameters"] = definition.parameters;
        EXPECT_EQ(to_json_text(actual), to_json_text((*golden)[i])) << definition.name;
    }
}

// An allow list replaces the default switches, and the deny list is then taken away from it:
// allowing bash and find while denying find leaves bash. Names are case-sensitive and unknown ones
// are dropped without an error. An empty allow list is not the same as none: it keeps nothing,
// while none keeps the four defaults.
TEST_F(BuiltinTools, SetFiltersByAllowAndDenyInTableOrder) {
    struct Case {
        std::optional<Names> allow;
        std::optional<Names> deny;
        // Wins over the allow list: with all seven allowed and this set, the result is still
        // empty.
        bool disabled;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, {"read", "bash", "edit", "write"}},
        {kAllSeven, std::nullopt, false, {"read", "bash", "edit", "write", "grep", "find", "ls"}},
        {Names{"ls", "grep", "unknown"}, std::nullopt, false, {"grep", "ls"}},
        {std::nullopt, Names{"bash"}, false, {"read", "edit", "write"}},
        {Names{"bash", "find"}, Names{"find"}, false, {"bash"}},
        {Names{"Read", "BASH"}, std::nullopt, false, {}},
        {Names{}, std::nullopt, false, {}},
        {kAllSeven, std::nullopt, true, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names_of(builtin_tool_set(cwd_.path(), c.allow, c.deny, c.disabled, nullptr)),
                  c.kept);
    }
}

TEST_F(BuiltinTools, SummariesAndDefaultSwitches) {
    // Listed in table order, one pair per tool. The three false values are the reason a set built
    // without an allow list has four entries.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"Read file contents", true},
        {"Execute bash commands (ls, grep, find, etc.)", true},
        {"Make precise file edits with exact text replacement, including multiple disjoint edits "
         "in one call",
         true},
        {"Create or overwrite files", true},
        {"Search file contents for patterns (respects .gitignore)", false},
        {"Find files by glob pattern (respects .gitignore)", false},
        {"List directory contents", false},
    };
    auto entries = all();
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].summary, expected[i].first);
        EXPECT_EQ(entries[i].enabled_by_default, expected[i].second);
    }
}

TEST_F(BuiltinTools, CommonOperations) {
    // Tools without an entry here must report no guidelines at all, so adding one to bash, for
    // example, fails the test until it is listed.
    const std::map<std::string, std::vector<std::string>> guidelines = {
        {"read", {"Use read to examine files instead of cat or sed."}},
        {"write", {"Use write only for new files or complete rewrites."}},
        {"edit",
         {"Use edit for precise changes (edits[].oldText must match exactly)",
          "When changing multiple separate locations in one file, use one edit call with multiple "
          "entries in "
          "edits[] instead of multiple edit calls",
          "Each edits[].oldText is matched against the original file, not after earlier edits are "
          "applied. Do "
          "not emit overlapping or nested edits. Merge nearby changes into one edit.",
          "Keep edits[].oldText as small as possible while still being unique in the file. Do not "
          "pad with "
          "large unchanged regions."}},
    };
    // Covers arguments that are not objects, and an object with the keys edit would rewrite. The
    // other tools must hand each of them back unchanged instead of failing or repairing it.
    const Json odd_arguments[] = {Json::object(), Json(nullptr), Json("text"), Json::array({1, 2}),
                                  Json{{"path", "a"}, {"oldText", "x"}, {"newText", "y"}}};
    for (const auto& entry : all()) {
        const Tool& tool = *entry.tool;
        std::string name(tool.name());
        EXPECT_EQ(tool.label(), name);
        EXPECT_FALSE(tool.requires_sequential()) << name;
        auto lines = guidelines.find(name);
        EXPECT_EQ(tool.prompt_guidelines(),
                  lines == guidelines.end() ? std::vector<std::string>{} : lines->second)
            << name;

        // Two definitions of the same tool must be equal yet independent. Clearing the properties
        // of the first shows this: if they shared the schema, the second would no longer equal the
        // tool's own parameters.
        ToolDefinition first = tool.definition();
        ToolDefinition second = tool.definition();
        EXPECT_EQ(first, second) << name;
        first.parameters["properties"].clear();
        EXPECT_EQ(second.parameters, tool.parameters()) << name;

        if (name == "edit") continue;  // edit rewrites its legacy argument form
        for (const Json& arguments : odd_arguments)
            EXPECT_EQ(tool.prepare_arguments(arguments), arguments) << name;
    }
}

}  // namespace
}  // namespace moxel
