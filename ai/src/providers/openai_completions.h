#pragma once
// The OpenAI Chat Completions client, which also serves every compatible server that a user
// declares in models.json.
#include <string>
#include <vector>

#include "ai/src/stream_request.h"
#include "platform/src/json.h"

namespace moxel {

// The provider task for "openai-completions" models.
void stream_openai_completions(Model model, StreamContext context, StreamOptions options,
                               AssistantEventSender sender);

// `messages` are the context's messages already adapted to the model.
Json build_completions_body(const Model& model, const std::vector<Message>& messages,
                            const StreamContext& context, const StreamOptions& options,
                            const std::string& token_limit_key);

// The texts of all text blocks, joined with nothing between them.
std::string concat_text_blocks(const std::vector<ContentBlock>& content);

}  // namespace moxel
