/*
 * Creates text blocks and user messages, maps message roles and stop reasons to their JSON names,
 * and joins text blocks into one string. Name lookup and parsing share one switch, so the two
 * directions agree.
 */
#include "ai/src/message.h"

#include <chrono>

namespace moxel {

ContentBlock ContentBlock::text(std::string_view text) {
    return TextContent{SharedText(text), std::nullopt};
}

std::string_view stop_reason_name(StopReason reason) {
    switch (reason) {
        case StopReason::Stop:
            return "stop";
        case StopReason::Length:
            return "length";
        case StopReason::ToolUse:
            return "toolUse";
        case StopReason::Error:
            return "error";
        case StopReason::Aborted:
            return "aborted";
    }
    // Reached only by a value outside the enumerators, which is then named like a normal stop.
    return "stop";
}

// Exact, case-sensitive match: "toolUse" gives ToolUse, "tooluse" gives nullopt. A new enumerator
// must join this list as well as the switch above.
std::optional<StopReason> parse_stop_reason(std::string_view name) {
    for (auto reason : {StopReason::Stop, StopReason::Length, StopReason::ToolUse,
                        StopReason::Error, StopReason::Aborted})
        if (stop_reason_name(reason) == name) return reason;
    return std::nullopt;
}

std::string_view Message::role() const {
    // The numbers follow the order of the variant's alternatives, so reordering those changes the
    // roles.
    switch (index()) {
        case 0:
            return "user";
        case 1:
            return "assistant";
        default:
            return "toolResult";
    }
}

std::int64_t now_millis() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // Only the part below a second is left here: 12.3456 s gives 12 and 345600000 ns, hence 12345,
    // with the rest cut off.
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return seconds.count() * 1000 + nanos.count() / 1'000'000;
}

Message user_message_from_text(std::string_view text) {
    return UserMessage{{ContentBlock::text(text)}, now_millis()};
}

std::string join_text_blocks(const std::vector<ContentBlock>& content) {
    std::string joined;
    for (const auto& block : content)
        if (auto* text = block.as_text()) joined.append(text->text.view());
    return joined;
}

}  // namespace moxel
