#pragma once
// The one-shot flags that store or show credentials, and the dispatch of the credential and
// catalog one-shots: --set-key, --auth-status and --list-models. Each returns the exit code.
#include <string_view>

#include "cli/src/args.h"
#include "cli/src/login/credential_flags.h"
#include "cli/src/startup.h"

namespace moxel {

int run_set_key_flag(std::string_view value, const CredentialFlagContext& context);
int run_auth_status_flag(const CredentialFlagContext& context);

// The entry point for the start-up: list_models, set_key and auth_status with the configuration
// folder of the process, stdin, stdout and stderr.
int run_credential_one_shot(OneShotFlag flag, const CliArgs& args);

}  // namespace moxel
