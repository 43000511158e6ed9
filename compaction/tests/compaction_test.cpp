#include "compaction/src/compaction.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/testing/fake_http_server.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using testing::FakeHttpServer;

// A summary as the Anthropic API streams it.
testing::FakeResponse summary_response(const std::string& text) {
    return testing::sse_response(
        "data: "
        "{\"type\":\"message_start\",\"message\":{\"id\":\"s\",\"usage\":{\"input_tokens\":1,"
        "\"output_tokens\":1}}}\n\n"
        "data: "
        "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\"}}\n\n"
        "data: "
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
        "\"" +
        text +
        "\"}}\n\n"
        "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n"
        "data: {\"type\":\"message_stop\"}\n\n");
}

Model model_at(const std::string& url, std::uint64_t window) {
    Model m;
    m.id = "claude-test";
    m.api = "anthropic-messages";
    m.provider = "anthropic";
    m.base_url = url;
    m.context_window = window;
    m.max_tokens = 1000;
    return m;
}

AssistantMessage answer(std::string text) {
    AssistantMessage m = new_assistant_output("anthropic-messages", "anthropic", "claude-test");
    m.content.push_back(ContentBlock::text(text));
    return m;
}

// Four turns of 40 characters each way: every message is estimated at 10 tokens.
SessionFile four_turns(const std::filesystem::path& dir) {
    SessionFile session = SessionFile::create(dir, dir);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(
            session.append_message(UserMessage{{ContentBlock::text(std::string(40, 'u'))}, 1}));
        EXPECT_TRUE(session.append_message(answer(std::string(40, 'a'))));
    }
    return session;
}

TEST(Compaction, EstimatesAndEnvironmentCounts) {
    EXPECT_EQ(estimate_message_tokens(
                  UserMessage{{ContentBlock::text("hello"), ImageContent{"A", "image/png"}}, 1}),
              1202u);
    testing::ScopedEnv env;
    env.set("MOXEL_TEST_COUNT", "+42");
    EXPECT_EQ(parse_env_token_count("MOXEL_TEST_COUNT", 7), 42u);
    for (const char* bad : {" 42", "-1", "", "4 2", "99999999999999999999"}) {
        env.set("MOXEL_TEST_COUNT", bad);
        EXPECT_EQ(parse_env_token_count("MOXEL_TEST_COUNT", 7), 7u) << bad;
    }
}

TEST(Compaction, AutomaticThresholdAndCut) {
    testing::TempDir dir;
    FakeHttpServer server;
    server.respond(summary_response("SUM"));
    testing::ScopedEnv env;
    env.set("ANTHROPIC_API_KEY", "k").unset("MOXEL_COMPACT_RESERVE").unset("MOXEL_COMPACT_KEEP");
    SessionFile session = four_turns(dir.path());
    CompactionSettings settings{true, 20, 25};
    // 80 estimated tokens: exactly the window minus reserve is not compacted.
    EXPECT_FALSE(auto_compact_if_needed("k", session, model_at(server.url(), 100), settings));
    EXPECT_EQ(server.requests().size(), 0u);
    // One token less of window: compacted, keeping the last two user turns (30 tokens >= 25 from
    // index 5).
    ASSERT_TRUE(auto_compact_if_needed("k", session, model_at(server.url(), 99), settings));
    auto context = session.build_context();
    ASSERT_EQ(context.messages.size(), 5u);
    EXPECT_TRUE(join_text_blocks(context.messages[0].as_user()->content).find("SUM") !=
                std::string::npos);
    EXPECT_EQ(session.last_compaction_summary(), "SUM");
    // The request carried the older part and the summarizer's system prompt.
    auto body = parse_json(server.requests().at(0).body);
    EXPECT_EQ((*body)["max_tokens"], 16);  // min(maxTokens, reserve * 0.8)

    settings.keepRecentTokens = 1000;
    EXPECT_FALSE(auto_compact_if_needed("k", session, model_at(server.url(), 10), settings));
}

TEST(Compaction, OverflowCompactsEmitsEventsAndRefillsTheAgent) {
    testing::TempDir dir;
    FakeHttpServer server;
    server.respond(summary_response("OVER"));
    server.respond({.status = 500, .headers = {}, .body = "down"});
    SessionFile session = four_turns(dir.path());
    Agent agent{AgentConfig{}};
    std::vector<std::string> events;
    agent.subscribe([&](const AgentEvent& e) { events.push_back(*serialize_agent_event(e)); });
    ASSERT_TRUE(compact_on_overflow("k", agent, session, model_at(server.url(), 50)));
    EXPECT_EQ(agent.messages.size(), 3u);  // summary, last user turn, last answer
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], R"({"type":"compaction_start","reason":"context overflow"})");
    EXPECT_TRUE(events[1].starts_with(
        R"({"type":"compaction_end","summary":"[Earlier conversation compacted (80 tokens))"))
        << events[1];

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(compact_now("k", session, model_at(server.url(), 50), std::nullopt), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "moxel: compaction failed: HTTP 500 Internal Server Error: down\n");
}

// Where /compact cuts is found by walking the context; the plan is made from the context's
// messages wherever they are held, as planning from the session makes it.
TEST(Compaction, TheCutIsFoundWithoutTheContextAndPlannedFromItsMessages) {
    testing::TempDir dir;
    SessionFile session = four_turns(dir.path());
    auto cut = find_compaction_cut(session);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->index, 6u);
    EXPECT_EQ(cut->context_size, 8u);
    EXPECT_EQ(cut->first_kept_entry_id, session.entries()[6].id());
    EXPECT_FALSE(cut->previous_summary);
    const std::vector<Message> messages = session.build_context().messages;
    const CompactionPlan plan = plan_at_cut(*cut, messages);
    EXPECT_EQ(plan.tokens_before, 80u);
    EXPECT_EQ(plan.older, std::vector<Message>(messages.begin(), messages.begin() + 6));

    // After a compaction the summary leads the context: it is no cut point, and it is the plan's
    // earlier summary.
    ASSERT_TRUE(append_compaction_entry(session, "the summary", session.entries()[4].id(), 80));
    ASSERT_TRUE(session.append_message(UserMessage{{ContentBlock::text(std::string(40, 'u'))}, 2}));
    cut = find_compaction_cut(session);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->context_size, 6u);  // the summary, two turns, the new prompt
    EXPECT_EQ(cut->index, 5u);
    EXPECT_EQ(cut->previous_summary, "the summary");
    const auto whole = plan_compaction(session);
    ASSERT_TRUE(whole);
    const CompactionPlan from_messages = plan_at_cut(*cut, session.build_context().messages);
    // Every context made has its own summary message (timestamped when made): its text counts.
    ASSERT_EQ(from_messages.older.size(), whole->older.size());
    ASSERT_EQ(from_messages.older.size(), 5u);
    EXPECT_EQ(join_text_blocks(from_messages.older[0].as_user()->content),
              join_text_blocks(whole->older[0].as_user()->content));
    EXPECT_TRUE(std::equal(from_messages.older.begin() + 1, from_messages.older.end(),
                           whole->older.begin() + 1));
    EXPECT_EQ(from_messages.first_kept_entry_id, whole->first_kept_entry_id);
    EXPECT_EQ(from_messages.tokens_before, whole->tokens_before);
    EXPECT_EQ(from_messages.previous_summary, whole->previous_summary);

    // A context without a user message after its first has no cut.
    SessionFile short_one = SessionFile::create(dir.path(), dir.path());
    ASSERT_TRUE(short_one.append_message(UserMessage{{ContentBlock::text("only")}, 1}));
    ASSERT_TRUE(short_one.append_message(answer("a")));
    EXPECT_FALSE(find_compaction_cut(short_one));
}

TEST(Compaction, OnlyTheFirstMessageIsAUserMessage) {
    testing::TempDir dir;
    SessionFile session = SessionFile::create(dir.path(), dir.path());
    ASSERT_TRUE(session.append_message(UserMessage{{ContentBlock::text("only")}, 1}));
    ASSERT_TRUE(session.append_message(answer("a")));
    EXPECT_EQ(compact_now("k", session, model_at("http://127.0.0.1:9", 10), std::nullopt), 0u);
    EXPECT_FALSE(auto_compact_if_needed("k", session, model_at("http://127.0.0.1:9", 1),
                                        CompactionSettings{true, 0, 0}));
}

}  // namespace
}  // namespace moxel
