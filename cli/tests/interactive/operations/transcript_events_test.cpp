// How agent events shape the transcript, the usage totals and the context gauge.
#include <gtest/gtest.h>

#include "cli/src/modes/interactive/frame.h"
#include "cli/src/modes/interactive/operations/agent_event_apply.h"

namespace moxel {
namespace {

// Fields other than the content keep their defaults. The gauge test relies on that: such a message
// carries no usage.
AssistantMessage assistant(std::vector<ContentBlock> content) {
    AssistantMessage message;
    message.content = std::move(content);
    return message;
}

ContentBlock thinking(std::string_view text) {
    return ThinkingContent{SharedText(text), std::nullopt, std::nullopt};
}

// The delta is empty and the block index is 0 whatever the message holds, so the shown text can
// come only from the partial message. Use text_delta below where the delta itself matters.
AgentEvent update(AssistantEventKind kind, AssistantMessage partial) {
    auto event = AssistantMessageEvent::block_delta(kind, 0, "", std::move(partial));
    return AgentEvent::message_update(std::move(event));
}

// Copies kind and text into plain pairs, so a later event cannot alter an earlier snapshot and
// tool data stays out of the comparison.
std::vector<std::pair<EntryKind, std::string>> shown(const InteractiveApp& app) {
    std::vector<std::pair<EntryKind, std::string>> entries;
    for (const auto& entry : app.view.transcript().entries())
        entries.emplace_back(entry.kind, entry.text.str());
    return entries;
}

using Shown = std::vector<std::pair<EntryKind, std::string>>;

TEST(TranscriptEvents, ThinkingStandsBeforeTheTextOfItsMessageAndEmptyEntriesGo) {
    InteractiveApp app;
    apply_agent_event(app, AgentEvent::message_start(assistant({})));
    apply_agent_event(app, update(AssistantEventKind::ThinkingStart, assistant({thinking("")})));
    // While the message is live its entries may be empty; they hold the order, with thinking above
    // the text that is still to come. Removal waits for the end of the message.
    EXPECT_EQ(shown(app), (Shown{{EntryKind::Thinking, ""}, {EntryKind::Assistant, ""}}));
    apply_agent_event(app,
                      update(AssistantEventKind::ThinkingDelta, assistant({thinking("plan")})));
    apply_agent_event(app, update(AssistantEventKind::TextDelta,
                                  assistant({thinking("plan"), ContentBlock::text("Hel")})));
    apply_agent_event(app, update(AssistantEventKind::TextDelta,
                                  assistant({thinking("plan"), ContentBlock::text("Hello")})));
    EXPECT_EQ(shown(app), (Shown{{EntryKind::Thinking, "plan"}, {EntryKind::Assistant, "Hello"}}));

    // A message of blank thinking and no text leaves nothing behind.
    apply_agent_event(app, AgentEvent::message_start(assistant({})));
    // A single space counts as blank once trimmed, so neither entry of this second message
    // survives its end and the list equals the one before it.
    apply_agent_event(app, update(AssistantEventKind::ThinkingStart, assistant({thinking(" ")})));
    apply_agent_event(app, AgentEvent::message_end(assistant({thinking(" ")})));
    EXPECT_EQ(shown(app), (Shown{{EntryKind::Thinking, "plan"}, {EntryKind::Assistant, "Hello"}}));
    // The live markers must be cleared together with the entries, or the next delta could be
    // applied to an entry that is gone.
    EXPECT_FALSE(app.view.transcript().live_text);
    EXPECT_FALSE(app.view.transcript().live_thinking);
}

// Unlike update, this carries the real delta and its block index beside the whole partial message,
// so both ways of bringing the entry up to date can be tried.
AgentEvent text_delta(std::uint64_t index, std::string delta, AssistantMessage partial) {
    auto event = AssistantMessageEvent::block_delta(AssistantEventKind::TextDelta, index,
                                                    std::move(delta), std::move(partial));
    return AgentEvent::message_update(std::move(event));
}

TEST(TranscriptEvents, TextDeltasExtendTheLiveEntryWhichAlwaysShowsTheWholeVisibleText) {
    InteractiveApp app;
    apply_agent_event(app, AgentEvent::message_start(assistant({})));
    // Taken after the message has started, so that the entry's creation does not count as a change
    // below.
    const std::uint64_t revision = app.view.transcript().revision();
    apply_agent_event(app, text_delta(0, "Hel", assistant({ContentBlock::text("Hel")})));
    apply_agent_event(app, text_delta(0, "lo", assistant({ContentBlock::text("Hello")})));
    EXPECT_EQ(shown(app), (Shown{{EntryKind::Assistant, "Hello"}}));
    // Taken as a growth at the end: the view need not compare the text.
    EXPECT_EQ(app.view.transcript().revision(), revision);

    // A delta into a text block that is not the last one.
    apply_agent_event(app, text_delta(2, " more",
                                      assistant({ContentBlock::text("Hello"), thinking("t"),
                                                 ContentBlock::text(" more")})));
    // The growth is in the middle of the visible text: appending the delta would show "Hello
    // more!" instead of "Hello! more". The entry has to be rewritten, and the revision moves to
    // tell the view so.
    apply_agent_event(app, text_delta(0, "!",
                                      assistant({ContentBlock::text("Hello!"), thinking("t"),
                                                 ContentBlock::text(" more")})));
    EXPECT_EQ(shown(app).back(), std::pair(EntryKind::Assistant, std::string("Hello! more")));
    EXPECT_NE(app.view.transcript().revision(), revision);

    // A delta that does not follow from the text shown (one was missed): the whole text again.
    apply_agent_event(app, text_delta(2, ".",
                                      assistant({ContentBlock::text("Hello!"), thinking("t"),
                                                 ContentBlock::text(" more lost.")})));
    EXPECT_EQ(shown(app).back(), std::pair(EntryKind::Assistant, std::string("Hello! more lost.")));
}

// Thinking deltas, white space among them, into two thinking blocks around a text block: after
// each one the entry shows the trimmed, joined thinking of the whole message.
TEST(TranscriptEvents, ThinkingDeltasKeepTheEntryEqualToTheWholeThinkingText) {
    struct Step {
        std::size_t block;  // 0 and 2 think, 1 is text
        std::string delta;
    };
    // Block 0 begins with blanks that show nothing, and the spaces after "it" stay hidden until
    // "now" makes them inner text. Block 2 adds its separator only with "more ". The late delta
    // into block 0 then grows the first part while the second is already shown.
    const Step steps[] = {{0, "  "},  {0, "\n"}, {0, " plan"}, {0, " it  "}, {0, "\n\n"},
                          {0, "now"}, {1, "Hi"}, {2, " "},     {2, "  "},    {2, "more "},
                          {2, " "},   {2, "x"},  {0, " late"}, {2, " end "}};
    InteractiveApp app;
    apply_agent_event(app, AgentEvent::message_start(assistant({})));
    std::string texts[3];
    // Captures the texts by reference, so each call builds the message as it stands at that
    // moment.
    const auto message = [&] {
        return assistant({thinking(texts[0]), ContentBlock::text(texts[1]), thinking(texts[2])});
    };
    // Opens the thinking entry before the first delta; front() below needs an entry even while the
    // thinking is still blank.
    apply_agent_event(app, update(AssistantEventKind::ThinkingStart, message()));
    for (const Step& step : steps) {
        // The text grows before the event is built, since the partial message of a delta already
        // includes that delta.
        texts[step.block] += step.delta;
        const auto kind =
            step.block == 1 ? AssistantEventKind::TextDelta : AssistantEventKind::ThinkingDelta;
        auto event = AssistantMessageEvent::block_delta(kind, step.block, step.delta, message());
        apply_agent_event(app, AgentEvent::message_update(std::move(event)));
        // The expected text is computed afresh from the whole message at each step. It is an
        // assertion because every later step builds on this one, so the first difference is the
        // useful one.
        ASSERT_EQ(shown(app).front(),
                  std::pair(EntryKind::Thinking, thinking_text(message().content)))
            << "after " << step.delta << " into block " << step.block;
    }
}

TEST(TranscriptEvents, ToolCallsAreFoundByIdAndUpdatedAlone) {
    InteractiveApp app;
    apply_agent_event(app, AgentEvent::tool_execution_start("a", "bash", Json{{"command", "ls"}}));
    apply_agent_event(app, AgentEvent::tool_execution_start("b", "read", Json{{"path", "x.txt"}}));
    apply_agent_event(
        app, AgentEvent::tool_execution_update("b", "read", Json::object(), Json("partial")));
    // A reference to the live list, so the checks after the last event see the new result without
    // fetching it again.
    const auto& entries = app.view.transcript().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "bash: ls");
    EXPECT_FALSE(entries[0].tool->result);
    EXPECT_EQ(entries[1].tool->result, ToolOutput(ToolTextOutput{"partial"}));
    apply_agent_event(app, AgentEvent::tool_execution_end("a", "bash", Json(""), "", false, {}));
    EXPECT_EQ(entries[0].tool->result, ToolOutput(ToolTextOutput{"(done \u00b7 ls)"}));
}

// A provider may number each answer's calls afresh, or give two calls of one answer the same id:
// a result goes to the first unfinished block of that id among the calls of its own answer.
TEST(TranscriptEvents, AReusedToolCallIdFindsItsBlockByAnswerAndPosition) {
    InteractiveApp app;
    // An empty answer leaves no entry, but it starts a new group of calls. The transcript
    // therefore holds tool blocks alone, one per start, and the index 2 used below is the call
    // "two".
    const auto answer = [&] {
        apply_agent_event(app, AgentEvent::message_start(assistant({})));
        apply_agent_event(app, AgentEvent::message_end(assistant({})));
    };
    const auto start = [&](std::string command) {
        apply_agent_event(
            app, AgentEvent::tool_execution_start("x", "bash", Json{{"command", command}}));
    };
    const auto end = [&](std::string text) {
        apply_agent_event(app,
                          AgentEvent::tool_execution_end("x", "bash", Json(text), text, false, {}));
    };
    answer();
    start("one");
    start("left unfinished");  // an aborted run ends no call after the first
    end("1");
    answer();
    start("two");
    // Block 1 has the same id and is still unfinished, but it belongs to the answer before, so the
    // partial output goes to block 2. That output does not finish the block: end("2") still finds
    // it and replaces the text.
    apply_agent_event(
        app, AgentEvent::tool_execution_update("x", "bash", Json::object(), Json("partial")));
    EXPECT_EQ(app.view.transcript().entries()[2].tool->result,
              ToolOutput(ToolTextOutput{"partial"}));
    end("2");
    answer();
    start("three");
    start("four");
    // Both calls of this answer are open under one id. The first result takes "three", which is
    // then finished, so the second falls to "four".
    end("3");
    end("4");

    std::vector<std::optional<ToolOutput>> results;
    for (const auto& entry : app.view.transcript().entries()) results.push_back(entry.tool->result);
    EXPECT_EQ(results, (std::vector<std::optional<ToolOutput>>{
                           ToolTextOutput{"1"}, std::nullopt, ToolTextOutput{"2"},
                           ToolTextOutput{"3"}, ToolTextOutput{"4"}}));
}

TEST(TranscriptEvents, ToolOutputs) {
    // The file ending is matched without regard to case: ".PNG" gives image/png, and the image
    // takes the place of the text "Read it".
    const ToolBlock png{"read", "shot.PNG", std::nullopt, false};
    EXPECT_EQ(tool_end_output(AgentEvent::tool_execution_end("i", "read", Json("Read it"),
                                                             "Read it", false, {}),
                              png),
              ToolOutput(ToolImageOutput{"shot.PNG", "image/png", std::nullopt}));
    const ToolBlock bare{"bash", "", std::nullopt, false};
    EXPECT_EQ(
        tool_end_output(AgentEvent::tool_execution_end("i", "bash", Json(""), "", false, {}), bare),
        ToolOutput(ToolTextOutput{"(done)"}));
    // A patch in the result's JSON is preferred to the plain text "Edited".
    const ToolBlock edit{"edit", "a.txt", std::nullopt, false};
    EXPECT_EQ(tool_end_output(AgentEvent::tool_execution_end(
                                  "i", "edit", Json{{"patch", "@@ -1 +1 @@"}}, "Edited", false, {}),
                              edit),
              ToolOutput(ToolDiffOutput{"@@ -1 +1 @@"}));
}

TEST(TranscriptEvents, ToolSummaries) {
    // Of 150 characters 99 are kept, and with the ellipsis the summary is 100 characters long. The
    // other cases: leading blank lines are skipped and the first line with text is trimmed; a path
    // that is not a string is passed over for the pattern; a command wins over a file path;
    // unknown keys and a value that is not an object give an empty summary.
    const std::string long_command(150, 'x');
    const struct {
        Json args;
        std::string summary;
    } cases[] = {
        {Json{{"command", long_command}}, std::string(99, 'x') + "\u2026"},
        {Json{{"command", "\n  \r\n  make test \r\nnext"}}, "make test"},
        {Json{{"path", 3}, {"pattern", "TODO"}}, "TODO"},
        {Json{{"file_path", "a.txt"}, {"command", "ls"}}, "ls"},
        {Json{{"other", "x"}}, ""},
        {Json("not an object"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_summary(c.args), c.summary) << to_json_text(c.args);
}

TEST(TranscriptEvents, AFailedRequestShowsItsErrorText) {
    InteractiveApp app;
    AssistantMessage failed = assistant({});
    failed.stop_reason = StopReason::Error;
    failed.error_message = "401 invalid x-api-key";
    // The failed message has no content, so the error is the one entry left: the empty answer goes
    // and the provider's text is shown unchanged.
    apply_agent_event(app, AgentEvent::message_start(failed));
    apply_agent_event(app, AgentEvent::message_end(failed));
    EXPECT_EQ(shown(app), (Shown{{EntryKind::Error, "401 invalid x-api-key"}}));
}

TEST(TranscriptEvents, TheGaugeMeasuresTheLatestAnswerNotTheSumOfAll) {
    InteractiveApp app;
    Model model;
    model.context_window = 10000;
    app.models.choose(model, ThinkingLevel::Off);
    AssistantMessage answer = assistant({ContentBlock::text("ok")});
    answer.usage.input = 3000;
    answer.usage.cache_read = 500;
    answer.usage.output = 500;
    // Each answer adds to the totals, 3 x 3000 = 9000 input tokens, but the gauge takes the last
    // one alone: 3000 + 500 + 500 = 4000 of 10000, or 40%. Summing all three would give 120%.
    for (int turn = 0; turn < 3; ++turn) apply_agent_event(app, AgentEvent::message_end(answer));
    EXPECT_EQ(app.usage_totals.input, 9000u);
    EXPECT_DOUBLE_EQ(context_percentage(app), 40.0);
    // A failed request reports no usage and leaves the gauge where it was.
    apply_agent_event(app, AgentEvent::message_end(assistant({})));
    EXPECT_DOUBLE_EQ(context_percentage(app), 40.0);
}

// The blank message adds no entry, "hi" adds one, and the last adds two, its thinking before its
// text. The thinking blocks are trimmed one by one and joined by a blank line; the empty block in
// the middle adds no second separator.
TEST(TranscriptEvents, LoadedMessages) {
    Transcript transcript;
    transcript.push_assistant_message(user_message_from_text("  "));
    transcript.push_assistant_message(user_message_from_text("hi"));
    transcript.push_assistant_message(
        assistant({thinking(" a "), thinking(""), thinking("b"), ContentBlock::text("yes")}));
    ASSERT_EQ(transcript.entries().size(), 3u);
    EXPECT_EQ(transcript.entries()[1].text, "a\n\nb");
    EXPECT_EQ(transcript.entries()[2].kind, EntryKind::Assistant);
}

}  // namespace
}  // namespace moxel
