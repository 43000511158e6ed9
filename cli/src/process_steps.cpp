/*
 * Connects the parsed command line to the code that does the work: subcommands, login and logout,
 * one-shot flags, and the run modes. Each step picks a handler and mostly passes its exit code on;
 * the configuration report is the one that is put together here. Whatever has no handler ends in
 * the same "not available yet" line with exit code 1. Steps that lead to network requests set up
 * libcurl first where that is done here.
 */
#include "cli/src/process_steps.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string_view>

#include "ai/src/custom_models.h"
#include "cli/src/login/credential_flags.h"
#include "cli/src/manual_pages.h"
#include "cli/src/modes/print_mode.h"
#include "cli/src/modes/rpc_mode.h"
#include "cli/src/oneshot/credential_one_shot.h"
#include "cli/src/oneshot/session_one_shot.h"
#include "cli/src/package_subcommands.h"
#include "config/src/config_dir.h"
#include "config/src/mcp_servers_in_force.h"
#include "config/src/settings.h"
#include "platform/src/curl_library.h"
#include "tools/src/builtin_tool_set.h"

namespace moxel {
namespace {

int not_available_yet(std::string_view what) {
    const std::string line = fmt::format("moxel: {} is not available yet\n", what);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

std::string_view subcommand_word(Subcommand kind) {
    switch (kind) {
        case Subcommand::install:
            return "install";
        case Subcommand::remove:
            return "remove";
        case Subcommand::list:
            return "list";
        case Subcommand::config:
            return "config";
        case Subcommand::changelog:
            return "changelog";
        case Subcommand::update:
            return "update";
        case Subcommand::none:
            break;
    }
    return "";
}

// Like subcommand_word, the switch has no default, so a compiler can warn when a new enumerator
// lacks its word. The empty string covers a value outside the enumeration.
std::string_view one_shot_option(OneShotFlag flag) {
    switch (flag) {
        case OneShotFlag::list_models:
            return "--list-models";
        case OneShotFlag::list_sessions:
            return "--list-sessions";
        case OneShotFlag::tree:
            return "--tree";
        case OneShotFlag::navigate:
            return "--navigate";
        case OneShotFlag::share:
            return "--share";
        case OneShotFlag::export_path:
            return "--export";
        case OneShotFlag::name:
            return "--name";
        case OneShotFlag::set_key:
            return "--set-key";
        case OneShotFlag::auth_status:
            return "--auth-status";
    }
    return "";
}

}  // namespace

// The qualified name is needed: inside the class, a plain config_dir() would find this member and
// call itself without end. The same holds for install_manual_pages below.
std::optional<std::filesystem::path> ProcessSteps::config_dir() { return moxel::config_dir(); }

int ProcessSteps::run_subcommand(const CliArgs& args) {
    std::error_code error;
    // The overload with an error code does not throw, so a working folder that was deleted or
    // cannot be read gives "." instead of ending the process. Without a configuration folder,
    // ".moxel" under that path is used.
    std::filesystem::path cwd = std::filesystem::current_path(error);
    if (error) cwd = ".";
    std::filesystem::path folder = moxel::config_dir().value_or(cwd / ".moxel");
    // An empty result means the subcommand is not about packages; `config` is then handled below,
    // and the rest falls to the last line.
    if (auto code = run_package_subcommand(args, SubcommandContext{folder, cwd})) return *code;
    if (args.subcommand.kind == Subcommand::config) {
        // The report resolves the model as a run does, whose catalog holds the custom models.
        register_custom_models(folder);
        LoadedSettings loaded = read_settings(cwd, folder);
        report_settings_warnings(loaded);
        // A copy, so that `loaded` stays as it was read for mcp_servers_in_force while the servers
        // in the copy are replaced for the report.
        Settings settings = loaded.settings;
        // The servers a run here would start, not the merged entries.
        settings.mcpServers = mcp_servers_in_force(loaded, cwd).servers;
        // An absent "tools" list and an empty one stay distinct: the first passes no set at all,
        // the second an empty set.
        std::optional<std::set<std::string>> allow;
        if (settings.tools)
            allow = std::set<std::string>(settings.tools->begin(), settings.tools->end());
        std::vector<std::string> enabled;
        for (const auto& entry : builtin_tool_set(cwd, allow, std::nullopt, false, nullptr))
            enabled.emplace_back(entry.tool->name());
        std::string report = config_report_text(settings, folder, cwd, enabled);
        std::fwrite(report.data(), 1, report.size(), stdout);
        return 0;
    }
    return not_available_yet(
        fmt::format("the {} subcommand", subcommand_word(args.subcommand.kind)));
}

int ProcessSteps::run_login(const CliArgs& args) {
    curl_library();  // libcurl's global set-up belongs on the main thread, before any request
    return run_login_flag(args);
}

int ProcessSteps::run_logout(const CliArgs& args) { return run_logout_flag(args); }

void ProcessSteps::register_custom_models(const std::filesystem::path& config_folder) {
    load_custom_models_from(config_folder / "models.json");
}

int ProcessSteps::run_one_shot(OneShotFlag flag, const CliArgs& args) {
    switch (flag) {
        case OneShotFlag::list_models:
        case OneShotFlag::set_key:
        case OneShotFlag::auth_status:
            return run_credential_one_shot(flag, args);
        case OneShotFlag::navigate:
            curl_library();  // the branch summary is a request
            return run_session_one_shot(flag, args);
        case OneShotFlag::list_sessions:
        case OneShotFlag::tree:
        case OneShotFlag::share:
        case OneShotFlag::export_path:
        case OneShotFlag::name:
            return run_session_one_shot(flag, args);
    }
    // The cases above cover the named flags and all return, so this line is reached by a value
    // outside the enumeration.
    return not_available_yet(one_shot_option(flag));
}

void ProcessSteps::install_manual_pages(const std::filesystem::path& config_folder) {
    moxel::install_manual_pages(docs_dir(config_folder));
}

int ProcessSteps::run_mode(const CliArgs& args) {
    // The order decides which setting wins: rpc and json come before --print and the terminal
    // checks, so `--mode json` with --print still prints JSON. Without a mode, input from a pipe
    // or file selects text output even when --print is absent.
    if (args.mode == "rpc") return run_rpc_mode(args);
    if (args.mode == "json") return run_print_mode(args, true);
    if (args.mode == "text" || args.print || !::isatty(STDIN_FILENO))
        return run_print_mode(args, false);
    // Standard input is a terminal here but standard output is not, as in `moxel > file`. The run
    // goes on in print mode after the notice, and its exit code is that of print mode.
    if (!::isatty(STDOUT_FILENO)) {
        std::fputs("moxel: interactive mode requires a TTY; use -p \"...\" for headless\n", stderr);
        return run_print_mode(args, false);
    }
    // Reached when both ends are terminals. The handler is a member that may be empty, and this
    // test must precede the call.
    if (!run_interactive_) return not_available_yet("the interactive mode");
    return run_interactive_(args);
}

}  // namespace moxel
