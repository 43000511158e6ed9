#pragma once
// The command-line flags that do one credential or catalog job and end the process: --login,
// --logout, --set-key, --auth-status and --list-models. Each returns the exit code.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/model.h"
#include "auth/src/auth_store.h"
#include "auth/src/login/anthropic_login.h"
#include "cli/src/args.h"
#include "cli/src/startup.h"

namespace moxel {

struct CredentialFlagContext {
    std::filesystem::path config_dir;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::FILE* in = stdin;
    AnthropicLoginEndpoints endpoints;
    EnvKeyLookup key_from_env;  // api_key_from_env when empty
};

// The browser login of "anthropic": the loopback callback or a code pasted on `in`, whichever
// comes first; when the callback fails, one fallback to a pasted code. Exit 2 for any other
// provider.
int run_login_flag(const CliArgs& args, const CredentialFlagContext& context);
int run_logout_flag(const CliArgs& args, const CredentialFlagContext& context);
int run_set_key_flag(std::string_view value, const CredentialFlagContext& context);
int run_auth_status_flag(const CredentialFlagContext& context);

// The (provider, id) pair that the model listing sorts by, and the order it gives.
std::pair<std::string_view, std::string_view> model_sort_key(const Model& model);
bool compare_models_by_key(const Model& left, const Model& right);

// "200K", "1M": whole thousands up to 999999, whole millions above.
std::string context_window_label(std::uint64_t tokens);

// The header and one line per model matching `search` (lower-cased substring of id or name),
// sorted by provider and id.
std::string model_listing_text(std::vector<Model> models, const std::optional<std::string>& search);

// Entry points for the start-up: the configuration folder of the process, stdin, stdout and
// stderr. `run_credential_one_shot` answers list_models, set_key and auth_status.
int run_login_flag(const CliArgs& args);
int run_logout_flag(const CliArgs& args);
int run_credential_one_shot(OneShotFlag flag, const CliArgs& args);

}  // namespace moxel
