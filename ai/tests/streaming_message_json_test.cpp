/*
 * Drives StreamingMessageJson through messages that change one step at a time and compares its
 * output with JSON serialised from scratch. Each entry of kCases is a script of mutations; the
 * first test applies it to one message and one writer, so whatever the writer kept from earlier
 * steps is tested again by the later ones. Steps build on those before them, since they index
 * blocks pushed earlier, and cannot be reordered freely. The second test reuses one writer for
 * another message.
 */
#include "ai/src/streaming_message_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ai/src/message_json.h"

namespace moxel {
namespace {

// The reference answer: it starts from an empty string on each call, so nothing from an earlier
// state can leak into it.
std::string whole_json(const AssistantMessage& message) {
    std::string out;
    serialize_assistant_bare(message, out);
    return out;
}

// Messages from here share all their metadata, so in the reuse test only the content tells the two
// answers apart.
AssistantMessage started() {
    AssistantMessage m;
    m.api = "anthropic-messages";
    m.provider = "p";
    m.model = "m";
    m.timestamp = 17;
    return m;
}

// The caller must know that block i exists and holds text, as the pointer is not checked.
TextContent& text_of(AssistantMessage& m, std::size_t i) { return *m.content[i].as_text(); }
ThinkingContent& thinking_of(AssistantMessage& m, std::size_t i) {
    return *m.content[i].as_thinking();
}

// A message as a provider client builds it, one step at a time; after every step the kept JSON
// must be the whole JSON of the message. The texts grow in place as they do while streaming
// (copies share their buffer), and the bytes cover every escape, non-ASCII text, a character
// split over two deltas and bytes that are not UTF-8.
struct Case {
    const char* name;
    // Run in order on the same message, with the output compared after each one.
    std::vector<std::function<void(AssistantMessage&)>> steps;
};

// Appends in place instead of assigning a new text, which is the growth that a writer can follow
// by adding only the new bytes.
void grow_text(AssistantMessage& m, std::size_t i, std::string_view more) {
    text_of(m, i).text.append(more);
}

const Case kCases[] = {
    {"text deltas of every kind of byte",
     {[](auto& m) { m.content.push_back(ContentBlock::text("")); },
      [](auto& m) { grow_text(m, 0, "plain "); },
      [](auto& m) { grow_text(m, 0, "\"quoted\" \\ back\n\t\r\b\f\x01\x1f\x7f"); },
      [](auto& m) { grow_text(m, 0, "\xc2\x85 C1 \xc2\xa0 é 日本 😀"); },
      [](auto& m) { grow_text(m, 0, "split \xc3"); },
      [](auto& m) { grow_text(m, 0, "\xa9 done \xff\xfe lone"); },
      [](auto& m) { grow_text(m, 0, ""); }}},
    {"a text moved to a larger buffer, then replaced",
     {[](auto& m) { m.content.push_back(ContentBlock::text("abc")); },
      [](auto& m) {
          // Both texts start as "abc" in one buffer. The block's own text takes the place after it
          // with "d", so the older copy has to move when it grows to abcd"e.
          SharedText older = text_of(m, 0).text;  // the copy that moves when appended to
          text_of(m, 0).text.append("d");
          older.append("d\"e");
          // The block now holds abcd"e, which still begins with the "abc" written last but lies in
          // another buffer. The next steps replace it with a text that shares only "ab", then with
          // the bare prefix "ab", then with an unrelated one, so neither length nor a common start
          // is enough to assume growth.
          text_of(m, 0).text = older;
      },
      [](auto& m) { text_of(m, 0).text = SharedText("abX\"e"); },
      [](auto& m) { text_of(m, 0).text = SharedText("ab"); },
      [](auto& m) { text_of(m, 0).text = SharedText("other text"); }}},
    {"thinking with a signature and a redaction that come later",
     {[](auto& m) { m.content.push_back(ThinkingContent{}); },
      [](auto& m) { thinking_of(m, 0).thinking.append("let me\nthink"); },
      [](auto& m) { thinking_of(m, 0).thinking_signature = "sig\x01"; },
      [](auto& m) { thinking_of(m, 0).thinking_signature->append("more"); },
      [](auto& m) { thinking_of(m, 0).thinking.append(" again"); },
      [](auto& m) { thinking_of(m, 0).redacted = false; },
      [](auto& m) { thinking_of(m, 0).redacted = true; }}},
    {"blocks that grow out of order, and a tool call",
     {[](auto& m) {
          m.content.push_back(ThinkingContent{SharedText("t"), {}, {}});
      },
      [](auto& m) { m.content.push_back(ContentBlock::text("x")); },
      [](auto& m) { thinking_of(m, 0).thinking.append("\"first\""); },
      [](auto& m) {
          // Two blocks grow between updates, the earlier one included, so looking only at the last
          // block would miss a change.
          thinking_of(m, 0).thinking.append("both");
          grow_text(m, 1, "\\grew");
      },
      [](auto& m) {
          m.content.push_back(ToolCall{"call_1", "read", Json::object(), {}});
      },
      [](auto& m) {
          m.content[2].as_tool_call()->arguments = Json::parse(R"({"path":"a\u0001"})");
      },
      [](auto& m) { grow_text(m, 1, " after the call"); },
      [](auto& m) { m.content[2].as_tool_call()->arguments = Json::parse(R"({"path":"a.txt"})"); },
      [](auto& m) { m.content[2].as_tool_call()->thought_signature = "ts"; },
      [](auto& m) { m.content[2].as_tool_call()->id = "call_2"; },
      [](auto& m) { grow_text(m, 1, "!"); }}},
    {"a block that changes kind, an image, and blocks that go",
     {[](auto& m) { m.content.push_back(ContentBlock::text("one")); },
      [](auto& m) {
          // The text stays "one" while the kind changes, so comparing the texts alone would find
          // nothing new.
          m.content[0] = ThinkingContent{SharedText("one"), {}, {}};
      },
      [](auto& m) {
          m.content.push_back(ImageContent{"QUJD", "image/png"});
      },
      [](auto& m) { m.content[1].as_image()->data = "QUJDRA=="; },
      [](auto& m) { m.content.pop_back(); }, [](auto& m) { m.content.clear(); }}},
    {"the fields after the content as the answer ends",
     {[](auto& m) { m.content.push_back(ContentBlock::text("a")); },
      [](auto& m) {
          // An id that is present but empty differs from an absent one; the reset further down
          // covers the other state.
          m.response_model = "served";
          m.response_id = "";
      },
      [](auto& m) { grow_text(m, 0, "b"); },
      [](auto& m) {
          // The counts add up to 37. The cost 0.30000000000000004 is what 0.1 + 0.2 gives in
          // doubles and shows up any rounding, while 1e-9 covers a very small number.
          m.usage = {10, 20, 3, 4, 37, {0.1, 0.2, 0.30000000000000004, 1e-9, 0.6}};
          m.diagnostics = std::vector<AssistantMessageDiagnostic>{{"note", "low"}};
      },
      [](auto& m) { grow_text(m, 0, "c"); },
      [](auto& m) {
          m.stop_reason = StopReason::Error;
          m.error_message = "cut \"short\"";
          // A field written in earlier steps has to vanish again, not just change.
          m.response_id.reset();
      },
      [](auto& m) { m.timestamp = -3; }}},
};

TEST(StreamingMessageJson, EveryStateIsWrittenAsTheWholeMessageIs) {
    for (const Case& c : kCases) {
        AssistantMessage message = started();
        StreamingMessageJson kept;
        // Compared before any step too, so a message with no content is covered.
        EXPECT_EQ(kept.update(message), whole_json(message)) << c.name << ", at the start";
        for (std::size_t step = 0; step < c.steps.size(); ++step) {
            c.steps[step](message);
            // Twice: the second update finds nothing changed.
            EXPECT_EQ(kept.update(message), whole_json(message)) << c.name << ", step " << step;
            EXPECT_EQ(kept.update(message), whole_json(message)) << c.name << ", step " << step;
        }
    }
}

// One writer for a run of answers: the next message shares nothing with the one before, and a
// cleared writer starts again.
TEST(StreamingMessageJson, TheNextMessageReplacesTheLast) {
    StreamingMessageJson kept;
    AssistantMessage first = started();
    // The second answer is a prefix of this text, so anything left over from the first would show
    // up as a stray " answer".
    first.content.push_back(ContentBlock::text("first answer"));
    EXPECT_EQ(kept.update(first), whole_json(first));
    AssistantMessage second = started();
    second.content.push_back(ContentBlock::text("first"));  // shorter, not grown
    EXPECT_EQ(kept.update(second), whole_json(second));
    kept.clear();
    // The message also grows after the clear, so the update must write the block seen before as
    // well as the new one.
    second.content.push_back(ContentBlock::text("more"));
    EXPECT_EQ(kept.update(second), whole_json(second));
}

}  // namespace
}  // namespace moxel
