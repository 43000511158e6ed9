/*
 * Checks how transform_messages_for_model rewrites a history for the model that will read it next:
 * images it cannot take, tool calls without results, aborted turns, and ids, signatures and
 * thinking from elsewhere. The helpers build short histories whose assistant turns name a
 * provider, api and model. A turn that matches target() in all three is the model's own; the
 * others are foreign and get converted. The id rule is passed in as a function, so one history can
 * be run under several rules.
 */
#include "ai/src/transform_messages.h"

#include <gtest/gtest.h>

#include "ai/src/providers/anthropic_request.h"
#include "ai/src/providers/tool_call_id.h"

namespace moxel {
namespace {

// With the default api, a turn made by from("p", "anthropic-messages", "m", ...) counts as this
// model's own.
Model target(std::string api = "anthropic-messages", bool images = false) {
    Model m;
    m.api = api;
    m.provider = "p";
    m.id = "m";
    m.input = images ? std::vector<std::string>{"text", "image"} : std::vector<std::string>{"text"};
    return m;
}

AssistantMessage from(std::string provider, std::string api, std::string model,
                      std::vector<ContentBlock> content, StopReason reason = StopReason::ToolUse) {
    AssistantMessage m;
    m.provider = provider;
    m.api = api;
    m.model = model;
    m.content = std::move(content);
    m.stop_reason = reason;
    return m;
}

ContentBlock image() { return ImageContent{"AA==", "image/png"}; }
// Carries a signature so that a test can see whether the conversion drops it.
ContentBlock call(std::string id) {
    return ToolCall{id, "read", Json::object(), std::string("sig")};
}
// Marked as no error, which sets it apart from the results that the transform makes up.
ToolResultMessage result(std::string id) {
    return {id, "read", {ContentBlock::text("r")}, std::nullopt, false, 1};
}

// Flattens blocks to strings, so that a whole content list can be compared at once.
std::vector<std::string> texts(const std::vector<ContentBlock>& content) {
    std::vector<std::string> out;
    for (const auto& b : content)
        out.push_back(b.as_text() ? b.as_text()->text.str() : b.as_image() ? "<img>" : "?");
    return out;
}

TEST(TransformMessages, ImagesBecomeOnePlaceholderPerRun) {
    // The first message has a run of three images, a text and a single image, so five blocks
    // become three. In the second, the placeholder text already there absorbs the image after it,
    // which leaves one block and not two.
    std::vector<Message> in{
        UserMessage{{image(), image(), image(), ContentBlock::text("x"), image()}, 1},
        UserMessage{{ContentBlock::text(kImageOmitted), image()}, 2}};
    auto out = transform_messages_for_model(in, target(), anthropic_tool_id);
    EXPECT_EQ(
        texts(out[0].as_user()->content),
        (std::vector<std::string>{std::string(kImageOmitted), "x", std::string(kImageOmitted)}));
    EXPECT_EQ(texts(out[1].as_user()->content),
              std::vector<std::string>{std::string(kImageOmitted)});
    // A model that takes images gets all five blocks back.
    auto kept =
        transform_messages_for_model(in, target("anthropic-messages", true), anthropic_tool_id);
    EXPECT_EQ(kept[0].as_user()->content.size(), 5u);
}

TEST(TransformMessages, OrphanedCallsGetErrorResults) {
    // Only b is answered. The real result stays first, then a and c get made-up ones in call
    // order, ahead of the user message. The call d at the very end gets one too, so four messages
    // become seven.
    std::vector<Message> in{from("p", "anthropic-messages", "m", {call("a"), call("b"), call("c")}),
                            result("b"), UserMessage{{ContentBlock::text("next")}, 2},
                            from("p", "anthropic-messages", "m", {call("d")})};
    auto out = transform_messages_for_model(in, target(), anthropic_tool_id);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[1].as_tool_result()->tool_call_id, "b");
    EXPECT_EQ(out[2].as_tool_result()->tool_call_id, "a");
    EXPECT_EQ(out[3].as_tool_result()->tool_call_id, "c");
    EXPECT_TRUE(out[3].as_tool_result()->is_error);
    EXPECT_EQ(out[3].as_tool_result()->content[0].as_text()->text, "No result provided");
    EXPECT_TRUE(out[4].as_user());
    EXPECT_EQ(out[6].as_tool_result()->tool_call_id, "d");
}

TEST(TransformMessages, AbortedTurnDisappearsButItsResultsStay) {
    std::vector<Message> in{from("p", "anthropic-messages", "m", {call("a")}, StopReason::Aborted),
                            result("a")};
    auto out = transform_messages_for_model(in, target(), anthropic_tool_id);
    // The aborted turn goes, the real result stays, and no error result is made up for the dropped
    // call.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].as_tool_result());
}

TEST(TransformMessages, ForeignIdsAreReshapedAndResultsFollow) {
    std::string id = "ab12_:/\xC3\xA9";
    std::vector<Message> in{from("other", "openai-responses", "x", {call(id)}), result(id)};
    auto out = transform_messages_for_model(in, target(), anthropic_tool_id);
    auto* converted = out[0].as_assistant()->content[0].as_tool_call();
    // The colon, the slash and the é each become one underscore after the one already there; é
    // counts once although it is two bytes long.
    EXPECT_EQ(converted->id, "ab12____");
    EXPECT_FALSE(converted->thought_signature);
    // The result must take the same new id, or it would no longer answer its call.
    EXPECT_EQ(out[1].as_tool_result()->tool_call_id, "ab12____");

    // Only the length can be at fault here, so the two checks below show the id rule at work: 50
    // characters are cut to 40 by one and kept by the other.
    std::string long_id(50, 'x');
    std::vector<Message> long_in{from("other", "anthropic-messages", "x", {call(long_id)})};
    EXPECT_EQ(
        transform_messages_for_model(long_in, target("openai-completions"), openai_tool_call_id)[0]
            .as_assistant()
            ->content[0]
            .as_tool_call()
            ->id.size(),
        40u);
    EXPECT_EQ(transform_messages_for_model(long_in, target("google-generative-ai"),
                                           unchanged_tool_call_id)[0]
                  .as_assistant()
                  ->content[0]
                  .as_tool_call()
                  ->id.size(),
              50u);
}

TEST(TransformMessages, ForeignThinkingBecomesTextAndSignaturesGo) {
    std::vector<ContentBlock> content{
        TextContent{SharedText("t"), std::string("ts")},
        ThinkingContent{SharedText("deep"), std::string("s"), std::nullopt},
        ThinkingContent{SharedText("  "), std::string("s"), std::nullopt},
        ThinkingContent{SharedText("hidden"), std::nullopt, true},
        ThinkingContent{SharedText(" \n"), std::nullopt, std::nullopt}};
    // Same provider and api, other model id: foreign.
    auto foreign = transform_messages_for_model(
        {from("p", "anthropic-messages", "other", content, StopReason::Stop)}, target(),
        anthropic_tool_id);
    const auto& out = foreign[0].as_assistant()->content;
    // Of the five blocks, the plain text and "deep" remain. Blank thinking goes even when signed,
    // and so does the redacted block.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].as_text()->text_signature);
    EXPECT_EQ(out[1].as_text()->text, "<thinking>deep</thinking>");
    auto own = transform_messages_for_model(
        {from("p", "anthropic-messages", "m", content, StopReason::Stop)}, target(),
        anthropic_tool_id);
    EXPECT_EQ(own[0].as_assistant()->content.size(), 4u);  // only the unsigned blank thinking goes
}

}  // namespace
}  // namespace moxel
