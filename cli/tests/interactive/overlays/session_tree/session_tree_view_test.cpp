// The session tree overlay: construction order, rows, layout, folding and drawing.
#include "cli/src/modes/interactive/overlays/session_tree/session_tree_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/tests/interactive/plain_text.h"
#include "platform/testing/temp_dir.h"
#include "session/src/session_file.h"

namespace moxel {
namespace {

using testing::TempDir;

Message assistant_text(std::string text, StopReason reason = StopReason::Stop) {
    AssistantMessage message;
    if (!text.empty()) message.content.push_back(ContentBlock::text(text));
    message.provider = "fake";
    message.model = "fake-model";
    message.stop_reason = reason;
    return message;
}

Message assistant_call(std::string id, std::string tool, Json arguments) {
    AssistantMessage message;
    message.content.push_back(
        ToolCall{std::move(id), std::move(tool), SharedJson(std::move(arguments)), {}});
    message.stop_reason = StopReason::ToolUse;
    return message;
}

Message tool_result(std::string id, std::string tool) {
    ToolResultMessage result;
    result.tool_call_id = std::move(id);
    result.tool_name = std::move(tool);
    result.content.push_back(ContentBlock::text("out"));
    return result;
}

std::string add(SessionFile& session, Message message) {
    return *session.append_message(std::move(message));
}

// One row per visible node: indentation by depth, "+" for a connector, the entry's kind and text.
std::vector<std::string> rows(const SessionTreeView& view) {
    std::vector<std::string> shown;
    for (std::size_t index : view.visible) {
        const TreeViewNode& node = view.nodes[index];
        std::string line(node.depth * 2, ' ');
        if (node.connector) line += node.is_last ? "`" : "+";
        if (const auto* message = node.entry.as<MessageEntry>()) {
            if (const auto* user = message->message.as_user())
                line += "u:" + join_text_blocks(user->content);
            else if (const auto* assistant = message->message.as_assistant())
                line += "a:" + join_text_blocks(assistant->content);
            else
                line += "t";
        } else {
            line += std::string(node.entry.type_name());
        }
        shown.push_back(line);
    }
    return shown;
}

struct TreeFixture : ::testing::Test {
    TempDir folder;
    SessionFile session = SessionFile::create(folder.path(), folder.path());

    SessionTreeView view(TreeFilter filter = TreeFilter::Default) {
        return build_tree_view(build_session_tree(session), filter, session.leaf());
    }
};

TEST_F(TreeFixture, LinearChainStaysInOneColumnAndForksIndentWithTheLeafBranchFirst) {
    const std::string u1 = add(session, user_message_from_text("one"));
    add(session, assistant_text("first answer"));
    add(session, user_message_from_text("old branch"));
    ASSERT_TRUE(session.navigate_to(u1));
    add(session, assistant_text("second answer"));
    add(session, user_message_from_text("new branch"));

    SessionTreeView tree = view();
    // The leaf's branch first, although it was written later; leaf entries are hidden by default.
    // A branch's children move right with connectors; the chain below continues under the text.
    EXPECT_EQ(rows(tree),
              (std::vector<std::string>{"u:one", "  +a:second answer", "    u:new branch",
                                        "  `a:first answer", "    u:old branch"}));
    EXPECT_EQ(tree_selected_id(tree), session.leaf());
    EXPECT_EQ(tree.active_path.size(), 3u);

    set_tree_filter(tree, TreeFilter::All);
    EXPECT_EQ(rows(tree).size(), 6u);
    set_tree_filter(tree, TreeFilter::UserOnly);
    EXPECT_EQ(rows(tree),
              (std::vector<std::string>{"u:one", "  +u:new branch", "  `u:old branch"}));
    toggle_tree_filter(tree, TreeFilter::UserOnly);
    EXPECT_EQ(tree.filter, TreeFilter::Default);
}

TEST_F(TreeFixture, ToolOnlyAnswersAreHiddenUnlessTheyEndedBadlyOrAreTheLeaf) {
    add(session, user_message_from_text("run it"));
    add(session, assistant_call("c1", "bash", Json{{"command", "ls"}}));
    add(session, tool_result("c1", "bash"));
    add(session, assistant_text("", StopReason::Aborted));
    add(session, assistant_call("c2", "read", Json{{"path", "/x"}}));
    SessionTreeView tree = view();
    EXPECT_EQ(rows(tree), (std::vector<std::string>{"u:run it", "t", "a:", "a:"}));
    set_tree_filter(tree, TreeFilter::NoTools);
    EXPECT_EQ(rows(tree), (std::vector<std::string>{"u:run it", "a:", "a:"}));
    // Labels only, and search over the kind words.
    set_tree_filter(tree, TreeFilter::LabeledOnly);
    EXPECT_TRUE(rows(tree).empty());
    set_tree_filter(tree, TreeFilter::Default);
    tree.query = "toolresult bash";
    rebuild_tree_rows(tree);
    EXPECT_EQ(rows(tree), (std::vector<std::string>{"t"}));
}

TEST_F(TreeFixture, FoldingABranchHidesItsSubtreeAndTheSelectionFallsBackToAnAncestor) {
    const std::string u1 = add(session, user_message_from_text("root"));
    const std::string a1 = add(session, assistant_text("answer"));
    const std::string u2 = add(session, user_message_from_text("left"));
    add(session, assistant_text("left answer"));
    ASSERT_TRUE(session.navigate_to(a1));
    add(session, user_message_from_text("right"));
    add(session, assistant_text("right answer"));
    SessionTreeView tree = view();
    ASSERT_EQ(rows(tree).size(), 6u);

    // A row inside a chain is not foldable; a branch start is.
    EXPECT_FALSE(tree_row_foldable(tree, tree.node_of_id.at(a1)));
    EXPECT_TRUE(tree_row_foldable(tree, tree.node_of_id.at(u1)));  // top-level
    const std::size_t left = tree.node_of_id.at(u2);
    EXPECT_TRUE(tree_row_foldable(tree, left));
    tree.folded.insert(u2);
    rebuild_tree_rows(tree);
    EXPECT_EQ(rows(tree), (std::vector<std::string>{"u:root", "a:answer", "  +u:right",
                                                    "    a:right answer", "  `u:left"}));
    // Filtering away the selected entry selects its nearest visible ancestor.
    tree.selected = 3;  // "right answer"
    set_tree_filter(tree, TreeFilter::UserOnly);
    EXPECT_EQ(rows(tree)[tree.selected], "  +u:right");

    // Moving: up to the branch point, down along the chain.
    set_tree_filter(tree, TreeFilter::Default);
    tree.selected = 3;
    move_up_to_branch(tree);
    EXPECT_EQ(tree.selected, 1u);  // "answer" branches
    tree.selected = 0;
    move_down_chain(tree);
    EXPECT_EQ(tree.selected, 2u);  // the first child of the branch point
}

TEST_F(TreeFixture, ThousandsOfLevelsBuildWithoutRecursion) {
    for (int i = 0; i < 20000; ++i)
        add(session, i % 2 ? assistant_text("a") : user_message_from_text("u"));
    SessionTreeView tree = view();
    EXPECT_EQ(tree.visible.size(), 20000u);
    EXPECT_EQ(tree.selected, 19999u);
}

TEST(TreeRendering, RowsShowToolCallsCompactionsAndConnectors) {
    TempDir folder;
    SessionFile session = SessionFile::create(folder.path(), folder.path());
    const std::string u1 = add(session, user_message_from_text("line\tone\nline two\x1b[31m"));
    add(session,
        assistant_call("r1", "read", Json{{"path", "/etc/hosts"}, {"offset", 10}, {"limit", 5}}));
    add(session, tool_result("r1", "read"));
    add(session, assistant_call("b1", "bash", Json{{"command", std::string(51, 'x')}}));
    add(session, tool_result("b1", "bash"));
    add(session, tool_result("gone", "grep"));
    CompactionEntry compaction{session.next_entry_base(), "summary", u1, 1500};
    ASSERT_TRUE(session.append_entry(compaction));
    SessionTreeView tree =
        build_tree_view(build_session_tree(session), TreeFilter::Default, session.leaf());

    // A label set in another year shows that year in two digits.
    TreeViewNode& first = tree.nodes[tree.node_of_id.at(u1)];
    first.label = "start";
    first.label_time = "2020-03-09T14:05:00.000Z";
    tree.show_label_time = true;

    InteractiveApp app;
    app.theme = builtin_dark_theme();
    std::vector<std::string> lines;
    for (const auto& line : session_tree_lines(app, tree, 120, 40)) lines.push_back(plain(line));
    auto has = [&](std::string_view text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    // Control characters are shown, never sent; TAB and line feed become blanks.
    EXPECT_TRUE(has("user: line one line two\u241b[31m")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("[read: /etc/hosts:10-14]"));
    EXPECT_TRUE(has("[bash: " + std::string(50, 'x') + "...]"));
    EXPECT_TRUE(has("[grep]"));
    EXPECT_TRUE(has("\u2022 [compaction: 2k tokens]"));
    EXPECT_TRUE(has("(5/5) [+label time]"));
    EXPECT_TRUE(has("[start] 20/3/9 14:05 user: "));
}

// Some providers number each answer's calls afresh: a result shows the call of its own answer.
TEST(TreeRendering, AResultShowsTheCallOfItsOwnAnswerWhenIdsRepeat) {
    TempDir folder;
    SessionFile session = SessionFile::create(folder.path(), folder.path());
    add(session, user_message_from_text("go"));
    add(session, assistant_call("call_1", "bash", Json{{"command", "echo one"}}));
    add(session, tool_result("call_1", "bash"));
    add(session, assistant_call("call_1", "bash", Json{{"command", "echo two"}}));
    add(session, tool_result("call_1", "bash"));
    SessionTreeView tree =
        build_tree_view(build_session_tree(session), TreeFilter::All, session.leaf());
    InteractiveApp app;
    std::vector<std::string> results;
    for (const auto& line : plain_lines(session_tree_lines(app, tree, 120, 40)))
        if (line.find("[bash: ") != std::string::npos)
            results.push_back(line.substr(line.find('[')));
    EXPECT_EQ(results, (std::vector<std::string>{"[bash: echo one]", "[bash: echo two]"}));
}

// A path that forks at every step: each question has the next question and a side answer below
// it, so every level adds a gutter column.
struct ForkingPath : TreeFixture {
    std::vector<std::string> path;

    void grow(int levels) {
        path.push_back(add(session, user_message_from_text("q0")));
        for (int level = 1; level <= levels; ++level) {
            EntryBase side = session.next_entry_base();
            ASSERT_TRUE(session.append_entry(
                MessageEntry{side, assistant_text("side " + std::to_string(level))}));
            EntryBase next = session.next_entry_base();
            next.parent_id = path.back();
            path.push_back(*session.append_entry(
                MessageEntry{next, user_message_from_text("q" + std::to_string(level))}));
        }
    }
    // The window of rows as drawn, without styles: the lines above the position line "(n/m)".
    static std::vector<std::string> drawn_rows(const SessionTreeView& tree, std::size_t width) {
        InteractiveApp app;
        const auto lines = plain_lines(session_tree_lines(app, tree, width, 40));
        const auto position = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("  (");
        });
        const auto shown =
            static_cast<std::ptrdiff_t>(std::min<std::size_t>(tree.visible.size(), 12));
        return {position - shown, position};
    }
};

TEST_F(ForkingPath, EveryLevelAddsAGutterColumn) {
    grow(4);
    SessionTreeView tree = view();
    tree.selected = 0;
    EXPECT_EQ(
        drawn_rows(tree, 60),
        (std::vector<std::string>{"› • user: q0", "  ├⊟ • user: q1", "  │  ├⊟ • user: q2",
                                  "  │  │  ├⊟ • user: q3", "  │  │  │  ├─ • user: q4",
                                  "  │  │  │  └─ assistant: side 4", "  │  │  └─ assistant: side 3",
                                  "  │  └─ assistant: side 2", "  └─ assistant: side 1"}));
    // A folded branch start shows its mark, and the rows below it are gone.
    tree.folded.insert(path[2]);
    rebuild_tree_rows(tree);
    EXPECT_EQ(drawn_rows(tree, 60)[2], "  │  ├⊞ • user: q2");
}

// Rows deeper than the screen is wide are cut at its width; their gutters still show which
// branches go on below them.
TEST_F(ForkingPath, RowsDeeperThanTheWidthAreCutThere) {
    grow(300);
    SessionTreeView tree = view();
    const auto bars = [](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += "│  ";
        return text;
    };
    // Around the leaf, 300 levels down: every row is gutter to the edge (one column a character).
    std::vector<std::string> expected;
    for (std::size_t row = 0; row < 12; ++row)
        expected.push_back(first_characters((row == 6 ? "› " : "  ") + bars(20), 40));
    EXPECT_EQ(drawn_rows(tree, 40), expected);
    // At the bottom, the side answers of the first levels.
    tree.selected = tree.visible.size() - 1;
    expected.clear();
    for (std::size_t level = 12; level >= 1; --level)
        expected.push_back(first_characters((level == 1 ? "› " : "  ") + bars(level - 1) +
                                                "└─ assistant: side " + std::to_string(level),
                                            40));
    EXPECT_EQ(drawn_rows(tree, 40), expected);
}

// The tree kept between openings serves only the session as it was when the tree was built.
TEST_F(TreeFixture, AKeptTreeServesOnlyTheUnchangedSession) {
    const std::string u1 = add(session, user_message_from_text("one"));
    add(session, assistant_text("answer"));
    const auto tree = build_session_tree(session);
    EXPECT_TRUE(session_tree_is_current(*tree, session));
    ASSERT_TRUE(session.navigate_to(u1));
    EXPECT_FALSE(session_tree_is_current(*tree, session));
    const auto rebuilt = build_session_tree(session);
    EXPECT_TRUE(session_tree_is_current(*rebuilt, session));
    // Another session in the same place, with as many entries, is another tree.
    TempDir other_folder;
    SessionFile other = SessionFile::create(other_folder.path(), other_folder.path());
    add(other, user_message_from_text("one"));
    add(other, assistant_text("answer"));
    ASSERT_TRUE(other.navigate_to(other.entries().front().id()));
    session = std::move(other);
    EXPECT_FALSE(session_tree_is_current(*rebuilt, session));
    EXPECT_EQ(
        rows(build_tree_view(build_session_tree(session), TreeFilter::Default, session.leaf())),
        (std::vector<std::string>{"u:one", "a:answer"}));
}

TEST(TreeFilterSetting, ExactWordsOnly) {
    const std::pair<std::optional<std::string>, TreeFilter> cases[] = {
        {"no-tools", TreeFilter::NoTools},         {"user-only", TreeFilter::UserOnly},
        {"labeled-only", TreeFilter::LabeledOnly}, {"all", TreeFilter::All},
        {"User-Only", TreeFilter::Default},        {std::nullopt, TreeFilter::Default},
    };
    for (const auto& [mode, filter] : cases) EXPECT_EQ(tree_filter_from_setting(mode), filter);
}

}  // namespace
}  // namespace moxel
