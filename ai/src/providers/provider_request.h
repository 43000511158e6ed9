#pragma once
// The life cycle every provider client shares: post one JSON request on the shared HTTP client,
// check the status, cut the streamed body into server-sent-event payloads for the client, and end
// with exactly one terminal event.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ai/src/event_stream.h"
#include "ai/src/model.h"
#include "ai/src/stream_request.h"
#include "platform/src/http_client.h"

namespace moxel {

struct ProviderRequestTexts {
    std::string_view aborted;  // "request aborted" or "aborted"
    // Builds the text of a response whose status is outside 200-299; default "HTTP {}: {}".
    std::function<std::string(int status, const std::string& body)> http_error;
};

// Handles one data payload; false when the client ended the stream itself (error event sent).
using PayloadHandler = std::function<bool(std::string_view payload)>;

// What one streamed response may hold, so that a provider that never stops, or sends one endless
// line, ends with an error that names the limit instead of filling memory. Both are far above
// any real answer: the largest, 128k output tokens from the Responses API, sends about 35 MB of
// payloads, and its longest line repeats the whole answer once.
struct StreamLimits {
    std::size_t line_bytes = std::size_t{16} << 20;      // one event-stream line
    std::size_t payload_bytes = std::size_t{128} << 20;  // all data payloads together
};

// Sends `request`, pushes start once accepted, feeds every payload to `on_payload` and calls
// `on_end` when the body ended normally (the client then pushes done). Failures and aborts end
// the stream through emit_stream_error with the texts above; so does a body past `limits`, and a
// body that held no data payload at all (an HTML page or a JSON document under status 200),
// whose content type and first bytes the error then shows. Once `closed` holds (the provider's
// closing event was read), the rest of the body is read as it comes, without frame waits.
void run_provider_request(HttpRequest request, const StreamOptions& options,
                          AssistantMessage& message, const AssistantEventSender& sender,
                          const ProviderRequestTexts& texts, const PayloadHandler& on_payload,
                          const std::function<void()>& on_end, const StreamLimits& limits = {},
                          const std::function<bool()>& closed = {});

// The error of a body that ended cleanly before the provider's closing event (`closing_event`,
// such as "message_stop"): the answer was cut short, so its tool calls must not run.
std::string stream_cut_short_text(std::string_view closing_event);

// "HTTP 429 Too Many Requests: {body}".
std::string default_http_error_text(int status, const std::string& body);

// The base address without trailing "/".
std::string trim_trailing_slashes(std::string base);

// The thinking level asked for, with Off meaning none: the request then carries no reasoning part.
std::optional<ThinkingLevel> requested_thinking(const StreamOptions& options);

// The value of `key` in the model's compat object when it is a JSON string.
std::optional<std::string_view> model_compat_str(const Model& model, std::string_view key);
// The same as an owned text.
std::optional<std::string> model_compat_string(const Model& model, std::string_view key);

}  // namespace moxel
