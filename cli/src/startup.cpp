/*
 * Turns the command line into one job and an exit code. run_runtime_main prepares signals and
 * logging, parses the arguments, prints any warnings and calls run_startup with the real steps.
 * run_startup tests the choices in a fixed order and returns at the first that applies. An empty
 * result means that text was printed and main may return, while a number goes to exit_process.
 */
#include "cli/src/startup.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "cli/src/changelog.h"
#include "cli/src/help_text.h"
#include "cli/src/logging.h"
#include "cli/src/process_steps.h"
#include "platform/src/process_signals.h"

namespace moxel {
namespace {

void write_stdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// std::exit does not unwind the stack, so locals of the caller, such as `steps` in
// run_runtime_main, are not destroyed on this path.
[[noreturn]] void exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

}  // namespace

// The tests follow the order of the enum, so a new flag needs the same place in both. With --name
// and --share both given, share is returned.
std::optional<OneShotFlag> first_one_shot_flag(const CliArgs& args) {
    if (args.list_models) return OneShotFlag::list_models;
    if (args.list_sessions) return OneShotFlag::list_sessions;
    if (args.tree) return OneShotFlag::tree;
    if (args.navigate) return OneShotFlag::navigate;
    if (args.share) return OneShotFlag::share;
    if (args.export_path) return OneShotFlag::export_path;
    if (args.name) return OneShotFlag::name;
    if (args.set_key) return OneShotFlag::set_key;
    if (args.auth_status) return OneShotFlag::auth_status;
    return std::nullopt;
}

std::optional<int> run_startup(const CliArgs& args, StartupSteps& steps) {
    // Child processes inherit it; nothing in moxel itself reads it.
    if (args.offline) ::setenv("MOXEL_OFFLINE", "1", 1);

    // Tested before the subcommand: `moxel install --help` only prints the help.
    if (args.help) {
        write_stdout(help_text());
        return std::nullopt;
    }
    if (args.version) {
        write_stdout(fmt::format("{}\n", version_line));
        return std::nullopt;
    }
    if (args.changelog) {
        print_changelog();
        return std::nullopt;
    }

    // Past this point every path may read the configuration folder. Without a home folder there
    // is no safe default: the working folder could be a cloned repository.
    const std::optional<std::filesystem::path> config_folder = steps.config_dir();
    if (!config_folder) {
        std::fputs("moxel: cannot find a home folder; set MOXEL_CONFIG_DIR\n", stderr);
        return 1;
    }

    // Unlike --changelog above, the subcommand needs a configuration folder first and yields code
    // 0 instead of an empty result.
    if (args.subcommand.kind == Subcommand::changelog) {
        print_changelog();
        return 0;
    }
    if (args.subcommand.kind != Subcommand::none) return steps.run_subcommand(args);

    if (args.login) return steps.run_login(args);
    if (args.logout) return steps.run_logout(args);

    // Runs before the one-shot jobs and the modes, so that both find the custom models registered.
    // Subcommands, login and logout have already returned without them.
    steps.register_custom_models(*config_folder);

    if (const std::optional<OneShotFlag> flag = first_one_shot_flag(args)) {
        return steps.run_one_shot(*flag, args);
    }

    steps.install_manual_pages(*config_folder);
    return steps.run_mode(args);
}

std::vector<std::string> process_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

int run_runtime_main(int argc, char** argv, InteractiveRunner run_interactive) {
    set_up_process_signals();
    install_logging();

    const Result<CliArgs> args = parse_args(process_arguments(argc, argv));
    if (!args) {
        std::fputs(fmt::format("moxel: {}\n", args.error()).c_str(), stderr);
        // Code 2 marks a command line that did not parse; a missing configuration folder gives 1.
        exit_process(2);
    }
    for (const std::string& warning : command_line_warnings(*args))
        std::fputs(fmt::format("moxel: {}\n", warning).c_str(), stderr);

    ProcessSteps steps(std::move(run_interactive));
    if (const std::optional<int> code = run_startup(*args, steps)) exit_process(*code);
    return 0;
}

}  // namespace moxel
