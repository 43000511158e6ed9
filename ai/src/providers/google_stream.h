#pragma once
// Reading the Google Generative AI (Gemini) event stream into the message under construction
// and events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/event_stream.h"
#include "ai/src/model.h"
#include "platform/src/json.h"

namespace moxel {

// The token counts of "usageMetadata", 0 for each one missing.
struct GoogleUsage {
    std::uint64_t prompt = 0;      // promptTokenCount
    std::uint64_t cached = 0;      // cachedContentTokenCount
    std::uint64_t candidates = 0;  // candidatesTokenCount
    std::uint64_t thoughts = 0;    // thoughtsTokenCount
};

// A chunk whose first candidate holds only text parts: their texts, its finish reason, and the
// chunk's usage.
struct GoogleTextChunk {
    std::vector<std::string> texts;
    std::optional<std::string> finish_reason;
    std::optional<GoogleUsage> usage;
};

// The chunk read straight from its text when it is of that plain shape (nearly every chunk of a
// long answer); nothing for any other chunk (function calls, a blocked prompt, members not known
// here), which the general reader then takes whole.
std::optional<GoogleTextChunk> scan_google_text_chunk(std::string_view payload);

class GoogleStreamReader {
  public:
    GoogleStreamReader(AssistantMessage& message, const AssistantEventSender& sender)
        : message_(message), sender_(sender) {}

    void handle_payload(std::string_view payload);
    // The same for a payload already parsed: the general way, taken for all but the text chunks.
    void handle_chunk(const Json& chunk);
    // A finish reason came: the answer's last chunk, at most its usage follows.
    bool closed() const { return finish_seen_; }

    // The body ended without a failure: ends the open text, sets the stop reason and cost, and
    // pushes done; a blocked prompt, or a body that ended before any finish reason (cut short),
    // ends with an error instead.
    void finish(const Model& model);

  private:
    void push(AssistantMessageEvent event) const { sender_.push(std::move(event), message_); }
    void push_delta(AssistantEventKind kind, std::uint64_t index, std::string delta) const {
        sender_.push_delta(kind, index, std::move(delta), message_);
    }
    void handle_part(const Json& part);
    void handle_text(std::string text);
    void handle_finish_reason(std::string_view reason) {
        finish_seen_ = true;
        length_mark_ = reason == "MAX_TOKENS";
    }
    void handle_usage(const GoogleUsage& usage);

    AssistantMessage& message_;
    const AssistantEventSender& sender_;
    std::optional<std::size_t> open_text_;
    bool length_mark_ = false;
    bool tool_mark_ = false;
    bool finish_seen_ = false;                 // the answer's last chunk carries a finish reason
    std::optional<std::string> block_reason_;  // the prompt was refused before any answer
};

}  // namespace moxel
