#pragma once
// The command-line flags that log in to a provider or out of it and end the process: --login and
// --logout. Each returns the exit code. The context is shared with --set-key and --auth-status.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
// Runs `flag` with the configuration folder of the process, stdin, stdout, stderr and the real
// endpoints; without a folder it reports that and fails.
int run_with_process_context(const std::function<int(const CredentialFlagContext&)>& flag);

// Entry points for the start-up.
int run_login_flag(const CliArgs& args);
int run_logout_flag(const CliArgs& args);

}  // namespace moxel
