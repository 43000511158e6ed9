#pragma once
// The set-up every mode runs before it builds its agent: settings, model, tools, system prompt,
// API key and the bash permission gate.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "agent/src/agent.h"
#include "ai/src/model_handle.h"
#include "cli/src/args.h"
#include "config/src/settings.h"
#include "platform/src/cancel.h"
#include "platform/src/result.h"

namespace moxel {

// The key for a provider, looked up afresh on every call (stored tokens may be refreshed).
using ApiKeyResolver = std::function<std::optional<std::string>(const std::string& provider)>;

struct SetupResult {
    AgentConfig config;
    Model model;
    ModelHandle current_model;
    // What compaction and later requests use: the --api-key for the start-up model's provider,
    // else the stored, environment or models.json key of the request's provider.
    ApiKeyResolver keys;
    // The settings the setup read (its warnings already written), for the modes' own use.
    Settings settings;
};

// The clock gives the date in the system prompt. When `stop` is cancelled (a signal ends the
// run), the MCP servers still starting are ended at once and the setup fails with "stopped".
Result<SetupResult> run_setup(
    const CliArgs& args, const std::filesystem::path& cwd, const CancelToken* stop = nullptr,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The process's current folder, or "." when it cannot be determined.
std::filesystem::path working_folder();

// The key sources of a configuration folder: stored credentials, environment, models.json.
ApiKeyResolver stored_key_resolver(const std::filesystem::path& config_folder);

}  // namespace moxel
