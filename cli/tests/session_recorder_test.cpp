#include "cli/src/modes/session_recorder.h"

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

AgentEvent result_end(const std::string& call_id) {
    AgentEvent event =
        AgentEvent::tool_execution_end(call_id, "sleepy", Json("done"), "done", false, {});
    event.message = tool_result(call_id);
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
        const Message& message = entry.as<MessageEntry>()->message;
        if (const auto* user = message.as_user()) words.push_back(join_text_blocks(user->content));
        if (const auto* answer = message.as_assistant())
            words.push_back(std::string(stop_reason_name(answer->stop_reason)));
        if (const auto* result = message.as_tool_result()) words.push_back(result->tool_call_id);
    }
    return words;
}

using Words = std::vector<std::string>;

// Each message is written as it ends; results in call order, whichever tool ends first.
TEST(SessionRecorder, WritesEachMessageAsItEndsAndResultsInCallOrder) {
    TempDir dir;
    SessionFile session = SessionFile::create(dir.path(), dir.path());
    SessionRecorder recorder;
    recorder.start_run({user_message_from_text("go")});
    auto answer =
        assistant({tool_call("a", "sleepy"), tool_call("b", "sleepy")}, StopReason::ToolUse);
    recorder.observe(&session, AgentEvent::message_end(answer));
    EXPECT_EQ(recorded(session), (Words{"go", "toolUse"}));
    recorder.observe(&session, result_end("b"));
    EXPECT_EQ(recorded(session), (Words{"go", "toolUse"})) << "b waits for a";
    recorder.observe(&session, result_end("a"));
    EXPECT_EQ(recorded(session), (Words{"go", "toolUse", "a", "b"}));
    EXPECT_EQ(recorder.saved_count(), 4u);
    EXPECT_EQ(recorder.unsaved_count(), 0u);
}

// A failed request is left to the caller's save (an overflow is retried without it): nothing of
// the run is written, not even the prompt; an aborted answer is handed back to be added.
TEST(SessionRecorder, FailedAndAbortedAnswersWaitForTheCaller) {
    TempDir dir;
    SessionFile session = SessionFile::create(dir.path(), dir.path());
    SessionRecorder recorder;
    recorder.start_run({user_message_from_text("go")});
    recorder.observe(&session, AgentEvent::message_end(assistant({}, StopReason::Error)));
    recorder.observe(&session, AgentEvent::message_end(assistant({}, StopReason::Aborted)));
    EXPECT_FALSE(session.persisted());
    EXPECT_EQ(recorder.saved_count(), 0u);
    auto cut_short = recorder.take_cut_short();
    ASSERT_TRUE(cut_short);
    EXPECT_EQ(cut_short->stop_reason, StopReason::Aborted);
    EXPECT_FALSE(recorder.take_cut_short());
}

// A new session whose first write fails: the file lacks the prompt it holds in memory too. The
// failure is told once; the next save, with the disk back, writes everything in order.
TEST(SessionRecorder, AFailedFirstWriteCountsWhatTheDiskLacksAndTheNextSaveCatchesUp) {
    TempDir dir;
    const auto blocked = dir.write("base", "a file where the session folder would go");
    SessionFile session = SessionFile::create(blocked, dir.path());
    SessionRecorder recorder;
    recorder.start_run({user_message_from_text("go")});
    recorder.observe(&session, AgentEvent::message_end(assistant({ContentBlock::text("hi")})));
    EXPECT_EQ(recorder.unsaved_count(), 2u);
    EXPECT_TRUE(recorder.take_failure());
    const std::vector<Message> context{user_message_from_text("go"),
                                       assistant({ContentBlock::text("hi")}),
                                       user_message_from_text("more")};
    auto tail = [&] {
        return std::vector<Message>(context.begin() + recorder.saved_count(), context.end());
    };
    EXPECT_FALSE(recorder.save(&session, tail()));
    EXPECT_EQ(recorder.unsaved_count(), 3u);
    EXPECT_FALSE(recorder.take_failure()) << "told once for a row of failures";
    EXPECT_TRUE(recorder.last_error());

    std::filesystem::remove(blocked);
    EXPECT_TRUE(recorder.save(&session, tail()));
    EXPECT_EQ(recorder.unsaved_count(), 0u);
    EXPECT_EQ(recorder.saved_count(), 3u);
    EXPECT_EQ(recorded(session), (Words{"go", "stop", "more"}));
}

}  // namespace
}  // namespace moxel
