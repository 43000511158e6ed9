#pragma once
// The GitHub Copilot login: GitHub's device flow gives a GitHub token, which is exchanged for a
// Copilot token; then the account's Copilot models are switched on and cached.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "auth/src/login/copilot_models.h"
#include "auth/src/login/device_code_flow.h"
#include "auth/src/login/login_event.h"
#include "auth/src/oauth/copilot_token_exchange.h"

namespace moxel {

inline constexpr std::string_view kGitHubWebBase = "https://github.com";
// The Copilot OAuth app's public client identifier (device flow; there is no secret).
inline constexpr std::string_view kCopilotClientId = "Iv1.b507a08c87ecfe98";

// Where the login goes. Only tests point it elsewhere.
struct CopilotLoginEndpoints {
    std::string github_web_base{kGitHubWebBase};
    std::string github_api_base{kGitHubApiBase};
    std::string copilot_default_base{kCopilotIndividualBase};
};

// "/login/device/code" and "/login/oauth/access_token" on the web host, scope "read:user".
DeviceFlowConfig github_device_flow_config(std::string_view github_web_base = kGitHubWebBase);

// The ids of the catalog's "github-copilot" models.
std::vector<std::string> catalog_copilot_model_ids();

// The whole login; ends with the success event for "github-copilot" or the failure event
// ("Login cancelled" when `cancel` fired). Blocks the calling thread until then.
void run_copilot_login(const std::filesystem::path& config_folder, const LoginEventSender& events,
                       const CancelToken& cancel, const std::vector<std::string>& catalog_ids,
                       const CopilotLoginEndpoints& endpoints = {},
                       PollTimer& timer = system_poll_timer());

}  // namespace moxel
