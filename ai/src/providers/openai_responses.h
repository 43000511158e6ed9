#pragma once
// The OpenAI Responses client. Its core also serves Azure OpenAI, which differs only in the
// address and the credential header.
#include <string>

#include "ai/src/stream_request.h"
#include "platform/src/json.h"

namespace moxel {

// The provider task for "openai-responses" models.
void stream_openai_responses(Model model, StreamContext context, StreamOptions options,
                             AssistantEventSender sender);

// Builds the body, posts it to `url` with the given credential header and turns the stream into
// events, ending with exactly one done or error event.
void run_responses_stream(const Model& model, const StreamContext& context,
                          const StreamOptions& options, const AssistantEventSender& sender,
                          const std::string& url, const std::string& credential_header,
                          const std::string& credential_value);

// "OpenAI Responses API error (429 Too Many Requests): {body}".
std::string responses_http_error_text(int status, const std::string& body);

// The request body; the context's messages are adapted to the model first.
Json build_responses_body(const Model& model, const StreamContext& context,
                          const StreamOptions& options);

}  // namespace moxel
