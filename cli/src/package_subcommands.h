#pragma once
// The subcommands install, remove (uninstall), list and update, and the text of the `config`
// report. Each subcommand prints its lines to `out` and `err` and returns the exit code.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/args.h"
#include "config/src/settings.h"

namespace moxel {

struct SubcommandContext {
    std::filesystem::path config_dir;
    // The working folder ("." when it cannot be determined).
    std::filesystem::path cwd;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

int run_install_subcommand(std::string_view source, const SubcommandContext& context);
int run_remove_subcommand(std::string_view name, const SubcommandContext& context);
int run_list_subcommand(const SubcommandContext& context);
int run_update_subcommand(const std::optional<std::string>& target,
                          const SubcommandContext& context);

// Runs install, remove, list or update as the command line names it; nothing for any other
// subcommand.
std::optional<int> run_package_subcommand(const CliArgs& args, const SubcommandContext& context);

// The report of `moxel config`. `enabled_tools` are the names of the built-in tools that the
// settings' "tools" list enables, in tool order.
std::string config_report_text(const Settings& settings, const std::filesystem::path& config_dir,
                               const std::filesystem::path& cwd,
                               const std::vector<std::string>& enabled_tools);

}  // namespace moxel
