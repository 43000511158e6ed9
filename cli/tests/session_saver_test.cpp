#include "cli/src/modes/session_saver.h"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/tests/scripted_stream.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using testing::assistant;
using testing::TempDir;
using testing::tool_call;

Message tool_result(const std::string& call_id) {
    ToolResultMessage result;
    result.tool_call_id = call_id;
    result.tool_name = "sleepy";
    result.content = {ContentBlock::text("done " + call_id)};
    return result;
}

AgentEvent result_end(const std::string& call_id, std::optional<std::size_t> index = std::nullopt,
                      std::optional<Message> result = std::nullopt) {
    AgentEvent event =
        AgentEvent::tool_execution_end(call_id, "sleepy", Json("done"), "done", false, {});
    event.message = result ? std::move(*result) : tool_result(call_id);
    event.tool_call_index = index;
    return event;
}

// What the session's messages are, as the file holds them: one word per entry, with each
// entry's parent checked to be the entry before it.
std::vector<std::string> recorded(const SessionFile& session) {
    auto reopened = SessionFile::open(session.path());
    if (!reopened) return {"(no file)"};
    std::vector<std::string> words;
    std::optional<std::string> parent;
    for (const auto& entry : reopened->entries()) {
        EXPECT_EQ(entry.base().parent_id, parent) << entry.id();
        parent = entry.id();
        const auto* held = entry.as<MessageEntry>();
        if (!held) {
            words.emplace_back(entry.type_name());
            continue;
        }
        const Message& message = held->message;
        if (const auto* user = message.as_user()) words.push_back(join_text_blocks(user->content));
        if (const auto* answer = message.as_assistant())
            words.push_back(std::string(stop_reason_name(answer->stop_reason)));
        if (const auto* result = message.as_tool_result())
            words.push_back(result->tool_call_id + ":" + join_text_blocks(result->content));
    }
    return words;
}

using Words = std::vector<std::string>;

// Each message is written as it ends; results in call order, whichever tool ends first.
TEST(SessionSaver, WritesEachMessageAsItEndsAndResultsInCallOrder) {
    TempDir dir;
    SessionFile session = SessionFile::create(dir.path(), dir.path());
    SessionSaver saver;
    saver.start_run({user_message_from_text("go")});
    auto answer =
        assistant({tool_call("a", "sleepy"), tool_call("b", "sleepy")}, StopReason::ToolUse);
    saver.observe(&session, AgentEvent::message_end(answer));
    EXPECT_EQ(recorded(session), (Words{"go", "toolUse"}));
    saver.observe(&session, result_end("b"));
    EXPECT_EQ(recorded(session), (Words{"go", "toolUse"})) << "b waits for a";
    saver.observe(&session, result_end("a"));
    EXPECT_EQ(recorded(session), (Words{"go", "toolUse", "a:done a", "b:done b"}));
    EXPECT_EQ(saver.saved_count(), 4u);
    EXPECT_EQ(saver.unsaved_count(), 0u);
}

// A failed request is left to the caller's save (an overflow is retried without it): nothing of
// the run is written, not even the prompt; an aborted answer is handed back to be added.
TEST(SessionSaver, FailedAndAbortedAnswersWaitForTheCaller) {
    TempDir dir;
    SessionFile session = SessionFile::create(dir.path(), dir.path());
    SessionSaver saver;
    saver.start_run({user_message_from_text("go")});
    saver.observe(&session, AgentEvent::message_end(assistant({}, StopReason::Error)));
    saver.observe(&session, AgentEvent::message_end(assistant({}, StopReason::Aborted)));
    EXPECT_FALSE(session.persisted());
    EXPECT_EQ(saver.saved_count(), 0u);
    auto cut_short = saver.take_cut_short();
    ASSERT_TRUE(cut_short);
    EXPECT_EQ(cut_short->stop_reason, StopReason::Aborted);
    EXPECT_FALSE(saver.take_cut_short());
}

// A new session whose first write fails: the file lacks the prompt it holds in memory too. The
// failure is told once; the next save, with the disk back, writes everything in order.
TEST(SessionSaver, AFailedFirstWriteCountsWhatTheDiskLacksAndTheNextSaveCatchesUp) {
    TempDir dir;
    const auto blocked = dir.write("base", "a file where the session folder would go");
    SessionFile session = SessionFile::create(blocked, dir.path());
    SessionSaver saver;
    saver.start_run({user_message_from_text("go")});
    saver.observe(&session, AgentEvent::message_end(assistant({ContentBlock::text("hi")})));
    EXPECT_EQ(saver.unsaved_count(), 2u);
    EXPECT_TRUE(saver.take_failure());
    const std::vector<Message> context{user_message_from_text("go"),
                                       assistant({ContentBlock::text("hi")}),
                                       user_message_from_text("more")};
    auto tail = [&] {
        return std::vector<Message>(context.begin() + saver.saved_count(), context.end());
    };
    EXPECT_FALSE(saver.save(&session, tail()));
    EXPECT_EQ(saver.unsaved_count(), 3u);
    EXPECT_FALSE(saver.take_failure()) << "told once for a row of failures";
    EXPECT_TRUE(saver.last_error());

    std::filesystem::remove(blocked);
    EXPECT_TRUE(saver.save(&session, tail()));
    EXPECT_EQ(saver.unsaved_count(), 0u);
    EXPECT_EQ(saver.saved_count(), 3u);
    EXPECT_EQ(recorded(session), (Words{"go", "stop", "more"}));
}

Message result_saying(const std::string& call_id, const std::string& text) {
    ToolResultMessage result;
    result.tool_call_id = call_id;
    result.tool_name = "bash";
    result.content = {ContentBlock::text(text)};
    return result;
}

// Two calls with one id: each result goes where its call is, whichever ends first; a result
// without a position takes the first call with its id that has none. A tool that sent no end
// has its result written when the turn ends, in call order.
TEST(SessionSaver, ResultsArePlacedByTheirCallsPosition) {
    struct Case {
        const char* name;
        std::vector<AgentEvent> ends;
        std::vector<std::string> turn_results;
        Words written;
    };
    const Words asked{"go", "toolUse"};
    const std::vector<Case> cases = {
        {"positions",
         {result_end("dup", 1, result_saying("dup", "fast")),
          result_end("dup", 0, result_saying("dup", "slow"))},
         {"slow", "fast"},
         {"go", "toolUse", "dup:slow", "dup:fast"}},
        {"ids only",
         {result_end("dup", std::nullopt, result_saying("dup", "first")),
          result_end("dup", std::nullopt, result_saying("dup", "second"))},
         {"first", "second"},
         {"go", "toolUse", "dup:first", "dup:second"}},
        {"no end for the first call",
         {result_end("dup", 1, result_saying("dup", "fast"))},
         {"slow", "fast"},
         {"go", "toolUse", "dup:slow", "dup:fast"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SessionFile session = SessionFile::create(dir.path(), dir.path());
        SessionSaver saver;
        saver.start_run({user_message_from_text("go")});
        auto answer =
            assistant({tool_call("dup", "bash"), tool_call("dup", "bash")}, StopReason::ToolUse);
        saver.observe(&session, AgentEvent::message_end(answer));
        for (const auto& end : c.ends) saver.observe(&session, end);
        std::vector<ToolResultMessage> results;
        for (const auto& text : c.turn_results)
            results.push_back(*result_saying("dup", text).as_tool_result());
        saver.observe(&session, AgentEvent::turn_end(answer, results));
        EXPECT_EQ(recorded(session), c.written);
        EXPECT_EQ(saver.saved_count(), 4u);
    }
}

// While the disk fails, an entry waits behind the messages it was made after, and a compaction
// is refused with what is missing; once the disk is back, the save before a compaction writes
// everything in the order it was made, and the compaction may run.
TEST(SessionSaver, EntriesAndCompactionWaitForTheMessagesTheFileLacks) {
    TempDir dir;
    const auto blocked = dir.write("base", "a file where the session folder would go");
    SessionFile session = SessionFile::create(blocked, dir.path());
    SessionSaver saver;
    saver.start_run({user_message_from_text("go")});
    const Message answer = assistant({ContentBlock::text("hi")});
    saver.observe(&session, AgentEvent::message_end(answer));
    ASSERT_EQ(saver.unsaved_count(), 2u);
    EXPECT_TRUE(saver.take_failure());

    auto named = saver.append_in_order(session, session_info_entry(session.next_entry_base(), "n"));
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(saver.unsaved_count(), 2u);
    const std::vector<Message> context{user_message_from_text("go"), answer};
    auto tail = [&] {
        return std::vector<Message>(context.begin() + saver.saved_count(), context.end());
    };
    auto refused = saver.save_before_compaction(&session, tail());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "2 unsaved messages");
    EXPECT_FALSE(saver.take_failure()) << "the refusal tells it";
    EXPECT_FALSE(saver.append_now(session, session_info_entry(session.next_entry_base(), "x")));

    std::filesystem::remove(blocked);
    EXPECT_TRUE(saver.save_before_compaction(&session, tail()));
    EXPECT_EQ(saver.unsaved_count(), 0u);
    EXPECT_FALSE(saver.lacks_any());
    EXPECT_EQ(recorded(session), (Words{"go", "stop", "session_info"}));
    ASSERT_TRUE(saver.append_in_order(session, session_info_entry(session.next_entry_base(), "m")));
    EXPECT_EQ(recorded(session), (Words{"go", "stop", "session_info", "session_info"}));
}

}  // namespace
}  // namespace moxel
