#pragma once
// The Google Generative AI (Gemini) client. It sends no tool-call ids and no thinking content:
// a tool result carries only the tool's name, and thinking is asked for only as a token budget.
#include "ai/src/stream_request.h"
#include "platform/src/json.h"

namespace moxel {

// The provider task for "google-generative-ai" models.
void stream_google_generative_ai(Model model, StreamContext context, StreamOptions options,
                                 AssistantEventSender sender);

// The request body; the context's messages are adapted to the model first.
Json build_google_body(const Model& model, const StreamContext& context,
                       const StreamOptions& options);

// A copy of a tool's parameter schema without "additionalProperties" and "$schema" at any depth,
// which the API rejects.
Json clean_google_schema(const Json& schema);

}  // namespace moxel
