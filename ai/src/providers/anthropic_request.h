#pragma once
// The Anthropic Messages request: credential, URL, headers and the JSON body.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/message.h"
#include "ai/src/model.h"
#include "ai/src/stream_request.h"
#include "platform/src/http_client.h"
#include "platform/src/json.h"

namespace moxel {

// The first ten characters of the access tokens of the provider's subscription logins.
inline constexpr std::string_view kAnthropicOAuthTokenPrefix = "sk-ant-oat";
inline constexpr std::string_view kClaudeCodeSystemText =
    "You are Claude Code, Anthropic's official CLI for Claude.";

std::optional<Json> anthropic_cache_control(CacheRetention retention);
std::string anthropic_tool_id(std::string_view id);
Json anthropic_content_blocks(const std::vector<ContentBlock>& content);

// Everything the client sends for one request.
struct AnthropicRequest {
    std::string url;
    HttpHeaders headers;
    Json body;
};

// `messages` are the context's messages already adapted to the model.
AnthropicRequest build_anthropic_request(const Model& model, const StreamContext& context,
                                         const std::vector<Message>& messages,
                                         const StreamOptions& options,
                                         const std::string& credential);

}  // namespace moxel
