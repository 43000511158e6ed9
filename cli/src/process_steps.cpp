#include "cli/src/process_steps.h"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>

#include "cli/src/manual_pages.h"
#include "config/src/config_dir.h"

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

std::optional<std::filesystem::path> ProcessSteps::config_dir() { return moxel::config_dir(); }

int ProcessSteps::run_subcommand(const CliArgs& args) {
    return not_available_yet(
        fmt::format("the {} subcommand", subcommand_word(args.subcommand.kind)));
}

int ProcessSteps::run_login(const CliArgs&) { return not_available_yet("--login"); }

int ProcessSteps::run_logout(const CliArgs&) { return not_available_yet("--logout"); }

void ProcessSteps::register_custom_models(const std::filesystem::path&) {
    // Custom models from models.json join the catalog here once the catalog takes them.
}

int ProcessSteps::run_one_shot(OneShotFlag flag, const CliArgs&) {
    return not_available_yet(one_shot_option(flag));
}

void ProcessSteps::install_manual_pages(const std::filesystem::path& config_folder) {
    moxel::install_manual_pages(docs_dir(config_folder));
}

int ProcessSteps::run_mode(const CliArgs& args) {
    if (args.mode == "rpc") return not_available_yet("RPC mode");
    if (args.mode == "json") return not_available_yet("JSON mode");
    return not_available_yet("running a conversation");
}

}  // namespace moxel
