#pragma once
// The start-up order: after logging and the command line, exactly one job runs (help, version,
// changelog, a subcommand, a login, a one-shot flag or a mode) and its code ends the process.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/src/args.h"

namespace moxel {

// The interactive mode lives in a library of its own above this one; the executable hands it in.
using InteractiveRunner = std::function<int(const CliArgs& args)>;

// The one-shot flags in the order in which they are tested: the first one given wins.
enum class OneShotFlag {
    list_models,
    list_sessions,
    tree,
    navigate,
    share,
    export_path,
    name,
    set_key,
    auth_status,
};

std::optional<OneShotFlag> first_one_shot_flag(const CliArgs& args);

// The jobs that the start-up hands to other parts of the program, so that the order can be
// tested apart from them. Each `int` result is the exit code of the process.
class StartupSteps {
  public:
    virtual ~StartupSteps() = default;

    // Absent when there is neither MOXEL_CONFIG_DIR nor a home folder.
    virtual std::optional<std::filesystem::path> config_dir() = 0;
    // install, remove, list, update and config (changelog is answered by the start-up).
    virtual int run_subcommand(const CliArgs& args) = 0;
    virtual int run_login(const CliArgs& args) = 0;
    virtual int run_logout(const CliArgs& args) = 0;
    // Reads the custom models.json into the catalog; never ends the run.
    virtual void register_custom_models(const std::filesystem::path& config_folder) = 0;
    virtual int run_one_shot(OneShotFlag flag, const CliArgs& args) = 0;
    // Never ends the run, never reports.
    virtual void install_manual_pages(const std::filesystem::path& config_folder) = 0;
    // Chooses RPC, JSON, print or interactive mode and runs it.
    virtual int run_mode(const CliArgs& args) = 0;
};

// Everything after the command line has been parsed. Absent when help, version or changelog
// was printed (the process then ends normally with 0); otherwise the exit code.
std::optional<int> run_startup(const CliArgs& args, StartupSteps& steps);

// The process arguments after the program name.
std::vector<std::string> process_arguments(int argc, char** argv);

// The process entry: logging, the command line, then `run_startup` with the real steps. Returns
// only after help, version or changelog; every other path exits the process with its code.
int run_runtime_main(int argc, char** argv, InteractiveRunner run_interactive);

}  // namespace moxel
