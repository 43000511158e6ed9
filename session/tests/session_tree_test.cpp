/*
 * Checks the one-line preview of an entry, the steps that walk a flat entry list, and the building
 * of a nested tree from it. The tree builder works from three maps prepared beforehand: entries by
 * id, labels by id and child ids by parent. The entry map holds pointers, so the entries must stay
 * in place while a tree is built. The later tests push the builder with a very deep chain, a cycle
 * and an inconsistent map.
 */
#include "session/src/session_tree.h"

#include <gtest/gtest.h>

#include "session_test_support.h"

namespace moxel {
namespace {

using testing::assistant_text;
using testing::user_text;

// Empty braces for the parent make a root entry. The default timestamp serves tests in which time
// plays no part.
EntryBase base(std::string id, std::optional<std::string> parent,
               std::string timestamp = "2026-01-01T00:00:00.000Z") {
    return EntryBase{std::move(id), std::move(parent), std::move(timestamp)};
}

TEST(EntryPreviewLineTest, OneLineOfAtMostSixtyCharactersByKind) {
    AssistantMessage tool_only;
    // Tool calls add nothing to a preview, so this message gives an empty line, and in the next
    // one the two texts meet directly: "one " and "two" become "one two".
    tool_only.content = {ToolCall{"c1", "read", Json{{"path", "a"}}, std::nullopt}};
    AssistantMessage two_texts;
    two_texts.content = {ContentBlock::text("one "),
                         ToolCall{"c1", "read", Json::object(), std::nullopt},
                         ContentBlock::text("two")};
    // For a user message the first text block alone is shown, unlike the joined texts of an
    // assistant.
    UserMessage image_then_texts{{ImageContent{"AAAA", "image/png"}, ContentBlock::text("first"),
                                  ContentBlock::text("second")},
                                 1};
    const std::string long_text(200, 'x');
    // Non-ASCII characters count as one each: 59 letters and an arrow fit, the rest is cut.
    const std::string accented = std::string(59, 'e') + "\u2192\u00e9\u00e9";

    struct Case {
        SessionEntry entry;
        std::string preview;
    };
    // Runs of whitespace, including line breaks and the wide space U+2003, shrink to one space and
    // vanish at both ends. A tool result has an empty preview despite its text, as do entries
    // whose optional name or target is unset.
    const Case cases[] = {
        {MessageEntry{base("a", {}), user_text("two words\n\n   third\t")}, "two words third"},
        {MessageEntry{base("a", {}), image_then_texts}, "first"},
        {MessageEntry{base("a", {}), assistant_text(long_text)}, std::string(60, 'x')},
        {MessageEntry{base("a", {}), assistant_text(accented)}, std::string(59, 'e') + "\u2192"},
        {MessageEntry{base("a", {}), tool_only}, ""},
        {MessageEntry{base("a", {}), two_texts}, "one two"},
        {MessageEntry{base("a", {}),
                      ToolResultMessage{"c1", "read", {ContentBlock::text("out")}, {}, false, 3}},
         ""},
        {ModelChangeEntry{base("a", {}), "anthropic", "claude-sonnet-4-6"},
         "anthropic/claude-sonnet-4-6"},
        {ThinkingLevelChangeEntry{base("a", {}), "high"}, "high"},
        {CompactionEntry{base("a", {}), "  the\u2003summary ", "b", 9}, "the summary"},
        {BranchSummaryEntry{base("a", {}), "b", "branch"}, "branch"},
        {SessionInfoEntry{base("a", {}), std::nullopt}, ""},
        {SessionInfoEntry{base("a", {}), "my name"}, "my name"},
        {LabelEntry{base("a", {}), "b", "checkpoint"}, "checkpoint"},
        {LeafEntry{base("a", {}), "3f2a"}, "-> 3f2a"},
        {LeafEntry{base("a", {}), std::nullopt}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entry_preview_line(c.entry), c.preview) << c.entry.type_name();
}

TEST(SessionTreeTest, RootAndChildStepsWalkInFileOrder) {
    // The list mixes the levels on purpose: c2 follows r2 but belongs to r1. The parent of x does
    // not exist, and that doesn't turn x into a root.
    const std::vector<SessionEntry> entries{ThinkingLevelChangeEntry{base("r1", {}), "low"},
                                            ThinkingLevelChangeEntry{base("c1", "r1"), "low"},
                                            ThinkingLevelChangeEntry{base("r2", {}), "low"},
                                            ThinkingLevelChangeEntry{base("c2", "r1"), "low"},
                                            ThinkingLevelChangeEntry{base("x", "gone"), "low"}};
    std::vector<std::string> roots, children;
    // The position carries the progress from call to call, and a null result ends the walk. It has
    // to be reset to 0 before the children are searched from the start.
    std::size_t position = 0;
    while (const SessionEntry* entry = next_root_entry(entries, position))
        roots.push_back(entry->id());
    position = 0;
    while (const SessionEntry* entry = next_child_entry(entries, position, "r1"))
        children.push_back(entry->id());
    EXPECT_EQ(roots, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(children, (std::vector<std::string>{"c1", "c2"}));
}

TEST(SessionTreeTest, NodesCarryLabelsAndChildrenByTimestamp) {
    const std::vector<SessionEntry> entries{
        ThinkingLevelChangeEntry{base("root", {}, "2026-01-01T12:00:00.000Z"), "low"},
        ThinkingLevelChangeEntry{base("b", "root", "2026-01-01T12:00:02.000Z"), "low"},
        ThinkingLevelChangeEntry{base("a", "root", "2026-01-01T12:00:01.000Z"), "low"},
        ThinkingLevelChangeEntry{base("c", "root", "2026-01-01T12:00:03.000Z"), "low"},
        ThinkingLevelChangeEntry{base("same1", "a", "2026-01-01T12:00:05.000Z"), "low"},
        ThinkingLevelChangeEntry{base("same2", "a", "2026-01-01T12:00:05.000Z"), "low"}};
    EntriesById by_id;
    for (const auto& entry : entries) by_id[entry.id()] = &entry;
    const LabelsById labels{{"a", EntryLabel{"here", "2026-01-01T13:00:00.000Z"}}};
    // The ids are listed as b, a, c to show that the builder sorts by timestamp and doesn't keep
    // the map's order. The equal times of same1 and same2 test the tie, where the given order has
    // to remain.
    const ChildIdsById children{{"root", {"b", "a", "c"}}, {"a", {"same1", "same2"}}};

    const SessionTreeNode root = build_tree_node("root", by_id, labels, children);
    EXPECT_EQ(root.entry, entries[0]);
    // A label belongs to its own entry: the one set on a must not appear on the parent.
    EXPECT_FALSE(root.label);
    EXPECT_FALSE(root.label_timestamp);
    ASSERT_EQ(root.children.size(), 3u);
    EXPECT_EQ(root.children[0].entry.id(), "a");
    EXPECT_EQ(root.children[1].entry.id(), "b");
    EXPECT_EQ(root.children[2].entry.id(), "c");
    EXPECT_EQ(root.children[0].label, "here");
    EXPECT_EQ(root.children[0].label_timestamp, "2026-01-01T13:00:00.000Z");
    ASSERT_EQ(root.children[0].children.size(), 2u);
    EXPECT_EQ(root.children[0].children[0].entry.id(), "same1");
    EXPECT_EQ(root.children[0].children[1].entry.id(), "same2");
}

TEST(SessionTreeTest, DeepChainsAndCyclesNeitherOverflowNorLoop) {
    // A conversation of 100,000 entries is one chain of that many levels.
    constexpr std::size_t kDepth = 100000;
    std::vector<SessionEntry> entries;
    entries.reserve(kDepth);
    ChildIdsById children;
    for (std::size_t i = 0; i < kDepth; ++i) {
        std::optional<std::string> parent = i ? std::optional(std::to_string(i - 1)) : std::nullopt;
        entries.push_back(ThinkingLevelChangeEntry{base(std::to_string(i), parent), "low"});
        if (i) children[std::to_string(i - 1)].push_back(std::to_string(i));
    }
    // Entry 5 now has the children 6 and 2, and 2 is already one of its ancestors. The builder has
    // to leave out this second visit, or it would never finish.
    children["5"].push_back("2");  // an edited file's cycle back up the chain
    EntriesById by_id;
    // The pointers are taken after the last push_back, since growing the vector could move the
    // entries.
    for (const auto& entry : entries) by_id[entry.id()] = &entry;

    // The root is also destroyed when the test ends, so taking down 100,000 nested levels has to
    // fit the stack just as building them does.
    const SessionTreeNode root = build_tree_node("0", by_id, {}, children);
    std::size_t depth = 1;
    // Walks down in a loop, so the check itself needs no deep recursion. One child per node proves
    // that the cycle's extra 2 is gone; starting from 1 for the root, 99,999 steps reach the full
    // depth.
    for (const SessionTreeNode* node = &root; !node->children.empty();
         node = &node->children.front()) {
        ASSERT_EQ(node->children.size(), 1u) << node->entry.id();
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
}

// A child id without an entry breaks the agreement between the maps, and the builder ends the
// process instead of skipping it. EXPECT_DEATH runs the call in a child process and looks for the
// text in its error output.
TEST(SessionTreeDeathTest, AChildIdMissingFromTheEntryMapIsFatal) {
    const SessionEntry root = ThinkingLevelChangeEntry{base("root", {}), "low"};
    const EntriesById by_id{{"root", &root}};
    const ChildIdsById children{{"root", {"ghost"}}};
    EXPECT_DEATH(build_tree_node("root", by_id, {}, children), "id is known");
}

}  // namespace
}  // namespace moxel
