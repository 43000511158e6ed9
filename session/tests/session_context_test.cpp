/*
 * Checks how a session's tree of entries is flattened into a SessionContext: the messages, the
 * entry id behind them, the model and the thinking level. Tests append entries, which attach to
 * the current leaf, then call build_context and compare the first text of the messages. The order
 * of appends is the real input, because a compaction or a model change acts by its place on the
 * path from the root to the leaf. Navigating back moves the leaf, so one session can be asked
 * about several branches.
 */
#include "session/src/session_context.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"
#include "session/src/session_file.h"
#include "session_test_support.h"

namespace moxel {
namespace {

using testing::assistant_text;
using testing::first_text;
using testing::TempDir;
using testing::user_text;

class SessionContextTest : public ::testing::Test {
  protected:
    // Yields the new entry's id, which tests keep to navigate to, to cut a compaction at, or to
    // compare with entry_ids.
    std::string add(Message message) { return session.append_message(std::move(message)).value(); }
    // The base is taken at the time of the call, so the compaction follows whatever was appended
    // last. The argument first_kept is the id of the oldest entry that stays beside the summary.
    std::string compact(std::string first_kept, std::uint64_t tokens, std::string summary) {
        return session
            .append_entry(CompactionEntry{session.next_entry_base(), std::move(summary),
                                          std::move(first_kept), tokens})
            .value();
    }
    std::vector<std::string> texts(const SessionContext& context) {
        std::vector<std::string> out;
        for (const auto& message : context.messages) out.push_back(first_text(message));
        return out;
    }

    // Must stay above session: members are initialised in declaration order and session's
    // initialiser reads base.path(). Destruction runs in reverse, so the folder outlives the
    // session.
    TempDir base;
    SessionFile session = SessionFile::create(base.path(), "/p");
};

TEST_F(SessionContextTest, EmptySessionGivesEmptyContext) {
    const auto context = session.build_context();
    EXPECT_TRUE(context.messages.empty());
    EXPECT_FALSE(context.model);
    EXPECT_FALSE(context.thinking_level);
    EXPECT_FALSE(session.last_compaction_summary());
}

TEST_F(SessionContextTest, MessagesModelAndThinkingLevelOfThePath) {
    const std::string u1 = add(user_text("u1"));
    add(assistant_text("a1", "p1", "m1"));
    ASSERT_TRUE(session.append_thinking_level_change("high"));
    const std::string u2 = add(user_text("u2"));
    const std::string a2 = add(assistant_text("a2", "p2", "m2"));
    auto context = session.build_context();
    // Five entries give four messages: the thinking level change sets a value but adds no text.
    EXPECT_EQ(texts(context), (std::vector<std::string>{"u1", "a1", "u2", "a2"}));
    EXPECT_EQ(context.entry_ids.front(), u1);
    EXPECT_EQ(context.entry_ids.back(), a2);
    EXPECT_EQ(context.model, (SessionModelRef{"p2", "m2"}));
    EXPECT_EQ(context.thinking_level, "high");

    // A model change after the last assistant message wins; an assistant message after it wins
    // back.
    ASSERT_TRUE(session.append_model_change("p3", "m3"));
    EXPECT_EQ(session.build_context().model, (SessionModelRef{"p3", "m3"}));
    add(assistant_text("a3", "p4", "m4"));
    EXPECT_EQ(session.build_context().model, (SessionModelRef{"p4", "m4"}));

    // After navigating back, the abandoned branch is gone from the context.
    ASSERT_TRUE(session.navigate_to(u2));
    context = session.build_context();
    EXPECT_EQ(texts(context), (std::vector<std::string>{"u1", "a1", "u2"}));
    // The path is now u1, a1, the level change, u2. The changes to m3 and m4 hang below a2, so a1
    // is the last entry that names a model.
    EXPECT_EQ(context.model, (SessionModelRef{"p1", "m1"}));
}

TEST_F(SessionContextTest, CompactionsReplaceTheHistoryBeforeTheirCut) {
    add(user_text("u1"));
    add(assistant_text("a1"));
    const std::string u2 = add(user_text("u2"));
    add(assistant_text("a2"));
    // The cut is at u2, so u1 and a1 give way to the summary while u2 and a2 stay after it.
    compact(u2, 900, "S");
    add(user_text("u3"));
    auto context = session.build_context();
    EXPECT_EQ(texts(context),
              (std::vector<std::string>{
                  "[Earlier conversation compacted (900 tokens). Summary:]\nS", "u2", "a2", "u3"}));
    // entry_ids runs parallel to messages. The compaction summary takes a slot there but holds no
    // id.
    EXPECT_FALSE(context.entry_ids[0]);
    EXPECT_EQ(context.entry_ids[1], u2);
    EXPECT_NE(context.messages[0].as_user()->timestamp, 0);

    // A second compaction: only its summary, and its own first kept entry decides.
    const std::string u4 = add(user_text("u4"));
    // The cut at u4 also drops u2, a2 and u3, which the first compaction had kept.
    compact(u4, 1200, "T");
    add(assistant_text("a4"));
    EXPECT_EQ(texts(session.build_context()),
              (std::vector<std::string>{
                  "[Earlier conversation compacted (1200 tokens). Summary:]\nT", "u4", "a4"}));
    EXPECT_EQ(session.last_compaction_summary(), "T");

    // A first kept entry that is not before the compaction keeps nothing of the earlier history.
    compact("missing", 5, "U");
    add(user_text("u5"));
    EXPECT_EQ(texts(session.build_context()),
              (std::vector<std::string>{"[Earlier conversation compacted (5 tokens). Summary:]\nU",
                                        "u5"}));
}

TEST_F(SessionContextTest, BranchSummariesAndEntriesThatAddNothing) {
    const std::string u1 = add(user_text("u1"));
    add(assistant_text("a1"));
    const std::string with_text =
        session.append_entry(BranchSummaryEntry{session.next_entry_base(), "x", "what was tried"})
            .value();
    // An empty summary, a label and a session name add no message, so seven entries give four.
    ASSERT_TRUE(session.append_entry(BranchSummaryEntry{session.next_entry_base(), "x", ""}));
    ASSERT_TRUE(session.append_entry(LabelEntry{session.next_entry_base(), u1, std::string("l")}));
    ASSERT_TRUE(session.append_session_info("name"));
    add(user_text("u2"));
    const auto context = session.build_context();
    EXPECT_EQ(texts(context),
              (std::vector<std::string>{"u1", "a1",
                                        "[Summary of an earlier branch:]\nwhat was tried", "u2"}));
    // Unlike a compaction summary, a branch summary carries the id of its own entry.
    EXPECT_EQ(context.entry_ids[2], with_text);
}

TEST_F(SessionContextTest, CompactionOnAnAbandonedBranchDoesNotCount) {
    const std::string u1 = add(user_text("u1"));
    add(assistant_text("a1"));
    compact(u1, 10, "old");
    // The compaction is a descendant of u1, so moving the leaf to u1 takes it off the path.
    ASSERT_TRUE(session.navigate_to(u1));
    EXPECT_FALSE(session.last_compaction_summary());
    EXPECT_EQ(texts(session.build_context()), (std::vector<std::string>{"u1"}));
}

TEST(AncestorIds, WalksUpToTheRoot) {
    TempDir base;
    SessionFile session = SessionFile::create(base.path(), "/p");
    const std::string a = session.append_message(user_text("a")).value();
    const std::string b = session.append_message(user_text("b")).value();
    const std::string c = session.append_message(user_text("c")).value();
    // The order is from the given entry up to the root, the reverse of path_to.
    EXPECT_EQ(ancestor_ids(session.entries(), c), (std::vector<std::string>{c, b, a}));
    EXPECT_TRUE(ancestor_ids(session.entries(), "zz").empty());
}

}  // namespace
}  // namespace moxel
