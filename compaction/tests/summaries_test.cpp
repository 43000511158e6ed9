/*
 * Pins the exact text that compaction sends to a model and takes back, from the rendering of a
 * conversation to the finished request. The first tests call the text builders directly. The last
 * one drives summarize_messages with local stream functions in place of a provider, so it needs no
 * network, and inspects the request through a captured StreamContext.
 */
#include "compaction/src/summaries.h"

#include <gtest/gtest.h>

#include "platform/src/utf8.h"

namespace moxel {
namespace {

TEST(Summaries, PromptTextsHaveTheirLengths) {
    // The counts come from utf8_length, so an edit that lengthens or shortens a prompt must update
    // its number here.
    EXPECT_EQ(utf8_length(kSummarizationSystemPrompt), 317u);
    EXPECT_EQ(utf8_length(kSummaryBasePrompt), 879u);
    EXPECT_EQ(utf8_length(kSummaryUpdatePrompt), 1257u);
    EXPECT_EQ(utf8_length(kBranchSummaryPrompt), 689u);
}

TEST(Summaries, SerializeConversation) {
    AssistantMessage assistant;
    assistant.content = {ThinkingContent{SharedText("hmm"), std::nullopt, std::nullopt},
                         ContentBlock::text("ok"),
                         ToolCall{"1", "read", Json{{"path", "a.txt"}, {"limit", 3}}, std::nullopt},
                         ToolCall{"2", "ls", Json::array(), std::nullopt}};
    // One character more than the 2000 that the expected text keeps, so the note must count
    // exactly 1.
    std::string long_text(2001, 'x');
    // The image-only user message and the empty tool result must leave no trace in the expected
    // text, not even a label. The two text blocks "a" and "b" join without a separator.
    std::vector<Message> messages{
        UserMessage{{ImageContent{"AA==", "image/png"}}, 1},
        UserMessage{{ContentBlock::text("a"), ContentBlock::text("b")}, 2}, assistant,
        ToolResultMessage{"1", "read", {ContentBlock::text(long_text)}, std::nullopt, false, 3},
        ToolResultMessage{"2", "ls", {}, std::nullopt, false, 4}};
    EXPECT_EQ(serialize_conversation(messages),
              "[User]: ab\n\n[Assistant thinking]: hmm\n\n[Assistant]: ok\n\n"
              "[Assistant tool calls]: read(path=\"a.txt\"; limit=3); ls()\n\n[Tool result]: " +
                  std::string(2000, 'x') + "\n\n[... 1 more characters truncated]");
}

TEST(Summaries, FileOperationLists) {
    AssistantMessage assistant;
    // a.txt is both read and edited, so it must appear among the modified files only. The bash
    // call has a path argument too, yet its "x" must not be listed.
    assistant.content = {ToolCall{"1", "read", Json{{"path", "b.txt"}}, std::nullopt},
                         ToolCall{"2", "read", Json{{"path", "a.txt"}}, std::nullopt},
                         ToolCall{"3", "edit", Json{{"path", "a.txt"}}, std::nullopt},
                         ToolCall{"4", "write", Json{{"path", "c.txt"}}, std::nullopt},
                         ToolCall{"5", "bash", Json{{"path", "x"}}, std::nullopt}};
    std::string text = "S";
    format_file_operations(text, collect_file_operations({assistant}));
    EXPECT_EQ(text,
              "S\n\n<read-files>\nb.txt\n</read-files>\n\n<modified-files>\na.txt\nc.txt\n</"
              "modified-files>");
    std::string unchanged = "S";
    format_file_operations(unchanged, collect_file_operations({}));
    EXPECT_EQ(unchanged, "S");
}

TEST(Summaries, RequestTextAndFocus) {
    StreamContext seen;
    StreamFn fn = [&](Model, StreamContext context, StreamOptions options) {
        seen = context;
        EXPECT_EQ(options.max_tokens, 500u);
        // The final event is queued before the receiver is handed back, so the summarizer finds a
        // finished stream and no second thread is needed.
        auto [tx, rx] = make_assistant_event_stream();
        AssistantMessage done = new_assistant_output("a", "p", "m");
        done.content.push_back(ContentBlock::text("SUMMARY"));
        tx.push(AssistantMessageEvent::done("stop", done));
        // A structured binding is not moved implicitly on return, hence the explicit move.
        return std::move(rx);
    };
    std::vector<Message> messages{UserMessage{{ContentBlock::text("hi")}, 1}};
    auto summary = summarize_messages(Model{}, "k", fn, messages, std::string("  tests  "),
                                      std::string("OLD"), 500);
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, "SUMMARY");
    EXPECT_EQ(*seen.system_prompt, kSummarizationSystemPrompt);
    // Refers into `seen`, which the next request overwrites; the later check therefore looks the
    // text up again.
    const auto& text = seen.messages[0].as_user()->content[0].as_text()->text;
    EXPECT_EQ(text,
              "<conversation>\n[User]: "
              "hi\n</conversation>\n\n<previous-summary>\nOLD\n</previous-summary>\n\n" +
                  std::string(kSummaryUpdatePrompt) + "\n\nAdditional focus: tests");
    // A focus of blanks counts as none, and without an earlier summary the base prompt is used
    // instead of the update prompt.
    summary = summarize_messages(Model{}, "k", fn, messages, std::string("   "), std::nullopt, 500);
    EXPECT_EQ(seen.messages[0].as_user()->content[0].as_text()->text,
              wrap_conversation_prompt("[User]: hi", kSummaryBasePrompt));

    StreamFn failing = [](Model, StreamContext, StreamOptions) {
        auto [tx, rx] = make_assistant_event_stream();
        AssistantMessage failed = new_assistant_output("a", "p", "m");
        emit_stream_error(tx, failed, "error", "");
        return std::move(rx);
    };
    // An empty error text from the stream must still arrive as a failure, with the text left
    // empty.
    EXPECT_EQ(summarize_messages(Model{}, {}, failing, messages, {}, {}, 10).error(), "");
}

}  // namespace
}  // namespace moxel
