#pragma once
// Which environment variables hold each provider's API key, and the cost of a response.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/message.h"
#include "ai/src/model.h"

namespace moxel {

// The variable's value when it is set, valid UTF-8 and not empty (untrimmed).
std::optional<std::string> env_var_nonempty(std::string_view name);
// The first of the names whose variable env_var_nonempty accepts (the name, not the value).
std::optional<std::string> first_set_env_var(const std::vector<std::string>& names);
// The provider's key from the environment, or nothing. amazon-bedrock and google-vertex
// authenticate by their own means and always answer a marker.
std::optional<std::string> api_key_from_env(std::string_view provider);
// For amazon-bedrock and google-vertex: whether one of the variables their own authentication
// reads is set (AWS_PROFILE, AWS_ACCESS_KEY_ID, AWS_BEARER_TOKEN_BEDROCK; or
// GOOGLE_APPLICATION_CREDENTIALS, GOOGLE_CLOUD_PROJECT). None for every other provider.
std::optional<bool> ambient_credentials_in_env(std::string_view provider);

// Fills usage.cost from the model's prices (per million tokens).
void calculate_cost(const Model& model, Usage& usage);

}  // namespace moxel
