#pragma once
// The key or token to send for a provider: a stored credential, else the provider's environment
// variable, else the apiKey of its models.json block. Expired Anthropic subscription tokens are
// refreshed and expired Copilot tokens exchanged anew, and the new token set is written back.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "auth/src/oauth/anthropic_token.h"
#include "auth/src/oauth/copilot_token_exchange.h"
#include "platform/src/cancel.h"

namespace moxel {

// Where refreshes are sent. Only tests point them elsewhere.
struct TokenEndpoints {
    std::string anthropic_token_url{kAnthropicTokenUrl};
    std::string github_api_base{kGitHubApiBase};
};

// Never fails: none means no source had a key. Blocks while a refresh runs. A refresh holds
// auth.json's lock from the re-read to the write-back, so processes that find a token expired at
// the same moment spend the single-use refresh token once; within the process, refreshes of one
// provider also wait for each other. Aborting ends a refresh in flight (its lock is released).
std::optional<std::string> get_api_key(const std::filesystem::path& config_folder,
                                       std::string_view provider,
                                       const CancelToken& abort = CancelToken());
std::optional<std::string> get_api_key(const std::filesystem::path& config_folder,
                                       std::string_view provider, const TokenEndpoints& endpoints,
                                       const CancelToken& abort);

}  // namespace moxel
