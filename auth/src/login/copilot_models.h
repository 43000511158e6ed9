#pragma once
// The Copilot API of an account: its base address, the switching on of the catalog's Copilot
// models for the account, and the cache of the models that the account is offered.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/cancel.h"
#include "platform/src/json.h"
#include "platform/src/result.h"

namespace moxel {

// The base for individual accounts, used when the token names no proxy host.
inline constexpr std::string_view kCopilotIndividualBase =
    "https://api.individual.githubcopilot.com";

// The base that the token names, else `default_base`.
std::string copilot_api_base_url(std::optional<std::string_view> token,
                                 std::string_view default_base = kCopilotIndividualBase);

// POSTs {"state": "enabled"} to "{base}/models/{id}/policy", the id percent-encoded as one path
// segment; true for a 2xx answer, false for any other answer or a transport failure.
bool enable_copilot_model(std::string_view token, std::string_view base, std::string_view model_id,
                          const CancelToken& abort = CancelToken());

// The ids of "{base}/models", in the answer's order. Fails with the HTTP client's text,
// "Copilot models request failed: {status}" or the JSON reader's text.
Result<std::vector<std::string>> fetch_copilot_model_ids(std::string_view token,
                                                         std::string_view base,
                                                         const CancelToken& abort = CancelToken());

// The "id" text of the next element from `position` on that has one, skipping the others;
// `position` ends after it. None at the end.
std::optional<std::string> next_model_id(const Json& items, std::size_t& position);

// The folder joined with "copilot_models.json".
std::filesystem::path copilot_models_path(const std::filesystem::path& config_folder);

// {"models": [ids]}, pretty, no final line feed, mode 0600 in a folder of mode 0700. Failures
// leave no new file and are not reported.
void write_copilot_models_cache(const std::filesystem::path& config_folder,
                                const std::vector<std::string>& ids);

// The last stage of the Copilot login: enables every id at once, waits for all of them, then
// caches the account's model list. Nothing here can fail the login.
void enable_copilot_models(std::string_view token, const std::filesystem::path& config_folder,
                           const std::vector<std::string>& catalog_ids,
                           std::string_view default_base = kCopilotIndividualBase,
                           const CancelToken& abort = CancelToken());

}  // namespace moxel
