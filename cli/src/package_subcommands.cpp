/*
 * Carries out the package subcommands on two things that must agree: the manifest in the working
 * folder and the packages on disk. run_package_subcommand picks the function; install and remove
 * change the disk first and the manifest last, so a step that fails on the way leaves the declared
 * packages as they were. Both read the manifest a second time just before changing it. Results go
 * to `out`, errors to `err`, and the return value is the exit code. The second half builds the
 * text of the configuration report and prints nothing itself.
 */
#include "cli/src/package_subcommands.h"

#include <fmt/format.h>

#include "ai/src/resolve_model.h"
#include "cli/src/startup_model.h"
#include "platform/src/utf8.h"
#include "tool-sources/src/packages/installation.h"
#include "tool-sources/src/packages/manifest.h"
#include "tool-sources/src/packages/package_commands.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// The flush makes a progress line visible before a slow step such as fetching a package, and keeps
// lines of the two streams in order when both end up in the same place.
void print(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// "moxel: {message}" on standard error; the exit code of a failed operation.
int report_failure(const SubcommandContext& context, std::string_view message) {
    print(context.err, fmt::format("moxel: {}\n", message));
    return 1;
}

// A path may hold bytes that are not valid UTF-8; the lossy decoding makes it printable. The
// result is for reading and must not be used to open the file again.
std::string display(const fs::path& path) { return decode_utf8_lossy(path.native()); }

std::string not_declared(std::string_view name) {
    return fmt::format("package '{}' is not in {}", name, kManifestFileName);
}

}  // namespace

int run_install_subcommand(std::string_view source, const SubcommandContext& context) {
    // A missing operand reaches this point as an empty string from run_package_subcommand. Exit
    // code 2 marks wrong usage, as against 1 for an operation that failed.
    if (source.empty()) {
        print(context.err, "moxel: install requires a <source>\n");
        return 2;
    }
    const InstallRequest request = install_request_from_source(source);
    print(context.out, fmt::format("moxel: installing {} from {}...\n", request.name, source));

    // Checked before cloning, so that a clone never lands in another package's folder.
    const auto declared = read_manifest(context.cwd);
    if (!declared) return report_failure(context, declared.error());
    if (auto free = check_install_conflicts(context.config_dir, *declared, request.name,
                                            request.dependency);
        !free) {
        return report_failure(context, "install failed: " + free.error());
    }

    // This comes before the manifest is written, so a package that cannot be fetched is never
    // declared by this run.
    const auto root = ensure_package(context.config_dir, context.cwd, request.dependency);
    if (!root) return report_failure(context, "install failed: " + root.error());

    // The manifest is read afresh instead of reusing `declared`, since fetching can take long and
    // an edit made meanwhile would otherwise be overwritten. insert_or_assign replaces an entry of
    // the same name, so installing a name again from another source updates its declaration if the
    // conflict check lets it through.
    auto manifest = read_manifest(context.cwd);
    if (!manifest) return report_failure(context, manifest.error());
    manifest->dependencies.insert_or_assign(request.name, request.dependency);
    if (auto written = write_manifest(context.cwd, *manifest); !written) {
        return report_failure(context, written.error());
    }
    print(context.out, fmt::format("moxel: installed {} -> {}\n", request.name, display(*root)));
    return 0;
}

int run_remove_subcommand(std::string_view name, const SubcommandContext& context) {
    if (name.empty()) {
        print(context.err, "moxel: remove requires a <name>\n");
        return 2;
    }
    const auto manifest = read_manifest(context.cwd);
    if (!manifest) return report_failure(context, manifest.error());
    // A name that is not declared ends here with exit code 1, before anything on disk is touched.
    if (!manifest->dependencies.contains(std::string(name))) {
        return report_failure(context, not_declared(name));
    }
    // The clone goes first, while the manifest still names the package: if this fails, the entry
    // stays and the same command can be run again.
    if (auto removed = remove_package_clone(context.config_dir, context.cwd, *manifest, name);
        !removed) {
        return report_failure(context, removed.error());
    }

    auto current = read_manifest(context.cwd);
    if (!current) return report_failure(context, current.error());
    // The entry may have vanished since the first read. Then erase returns 0, nothing is written,
    // and the removal still counts as done.
    if (current->dependencies.erase(std::string(name)) > 0) {
        if (auto written = write_manifest(context.cwd, *current); !written) {
            return report_failure(context, written.error());
        }
    }
    print(context.out, fmt::format("moxel: removed {}\n", name));
    return 0;
}

int run_list_subcommand(const SubcommandContext& context) {
    const auto manifest = read_manifest(context.cwd);
    if (!manifest) return report_failure(context, manifest.error());
    print(context.out,
          package_list_text(list_packages(context.config_dir, context.cwd, *manifest)));
    return 0;
}

int run_update_subcommand(const std::optional<std::string>& target,
                          const SubcommandContext& context) {
    // These words are taken before the manifest is read, so they work in a folder without one, and
    // a package with one of these names cannot be updated by naming it. An absent target equals
    // none of them.
    if (target == "self" || target == "qo" || target == "moxel") {
        print(context.out,
              "moxel: self-update is not supported; update moxel with your package manager (e.g. "
              // A checkout updates by pulling and rebuilding; the build has no install target.
              "git pull && scripts/run --version / your distro). Run `moxel update` to refresh "
              "packages.\n");
        return 0;
    }
    const auto manifest = read_manifest(context.cwd);
    if (!manifest) return report_failure(context, manifest.error());
    const std::vector<PackageUpdate> updates =
        update_packages(context.config_dir, context.cwd, *manifest, target);
    // An empty result has two meanings: with a target, the name is not declared, which is an
    // error; without one, there is nothing to update, which is a success.
    if (updates.empty()) {
        if (target) return report_failure(context, not_declared(*target));
        print(context.out, fmt::format("(no packages declared in {})\n", kManifestFileName));
        return 0;
    }

    // One failed package does not stop the report on the others. The code is never set back to 0,
    // so failed followed by updated still returns 1.
    int code = 0;
    for (const PackageUpdate& update : updates) {
        switch (update.result) {
            case PackageUpdateResult::updated:
                print(context.out, fmt::format("moxel: updated {}\n", update.name));
                break;
            case PackageUpdateResult::installed:
                print(context.out, fmt::format("moxel: installed {}\n", update.name));
                break;
            case PackageUpdateResult::path:
                print(context.out,
                      fmt::format("moxel: {} (path source, nothing to fetch)\n", update.name));
                break;
            case PackageUpdateResult::failed:
                print(context.err,
                      fmt::format("moxel: update {} failed: {}\n", update.name, update.error));
                code = 1;
                break;
        }
    }
    return code;
}

std::optional<int> run_package_subcommand(const CliArgs& args, const SubcommandContext& context) {
    // Install and remove treat an absent operand as an empty one and reject it. Update is handed
    // the optional itself, because there an absent operand is valid and differs from an empty
    // name.
    const std::string operand = args.subcommand.operand.value_or(std::string());
    switch (args.subcommand.kind) {
        case Subcommand::install:
            return run_install_subcommand(operand, context);
        case Subcommand::remove:
            return run_remove_subcommand(operand, context);
        case Subcommand::list:
            return run_list_subcommand(context);
        case Subcommand::update:
            return run_update_subcommand(args.subcommand.operand, context);
        case Subcommand::none:
        case Subcommand::config:
        case Subcommand::changelog:
            break;
    }
    return std::nullopt;
}

namespace {

// The level a run takes from these settings, fitted to their model; "(default)" marks the
// default level when nothing asked for one. A model that does not resolve runs nothing, so the
// level asked for is shown as it is.
std::string thinking_in_force_text(const Settings& settings) {
    const auto asked = named_thinking_level(settings.defaultModel, settings.defaultThinkingLevel);
    const auto choice = startup_model_choice(CliArgs{}, settings);
    const ThinkingLevel level = choice ? choice->second : asked.value_or(kDefaultThinkingLevel);
    std::string text(thinking_level_name(level));
    // If nothing was asked for but fitting to the model gave a level other than the default, the
    // mark is left off, since the level shown is then not the default one.
    if (!asked && level == kDefaultThinkingLevel) text += " (default)";
    return text;
}

}  // namespace

std::string config_report_text(const Settings& settings, const fs::path& config_dir,
                               const fs::path& cwd, const std::vector<std::string>& enabled_tools) {
    std::string out = "moxel configuration\n===================\n\n";
    // Two spaces and a label padded to 16 put the values at the 19th character. The longest label,
    // "project config", has 14 characters; one of 16 or more would run into its value.
    const auto line = [&](std::string_view label, std::string_view value) {
        out += fmt::format("  {:<16}{}\n", label, value);
    };

    out += "Model\n";
    line("provider", settings.defaultProvider.value_or("anthropic (default)"));
    line("model", settings.defaultModel.value_or("(provider default)"));
    line("thinking", thinking_in_force_text(settings));
    line("theme", settings.theme.value_or("dark (default)"));
    out += "\nTools\n";
    if (enabled_tools.empty()) {
        out += "  (none)\n";
    } else {
        line("enabled", fmt::format("{}", fmt::join(enabled_tools, ", ")));
    }
    out += "\nCompaction\n";
    line("enabled", settings.compaction.enabled ? "yes" : "no");
    line("reserveTokens", std::to_string(settings.compaction.reserveTokens));
    line("keepRecent", std::to_string(settings.compaction.keepRecentTokens));
    out += "\nMCP servers\n";
    if (settings.mcpServers.empty()) out += "  (none configured)\n";
    for (const auto& [name, server] : settings.mcpServers) {
        // A name padded to 15 plus a fixed space reaches the same column as `line`, and the space
        // still parts a longer name from its command.
        out += fmt::format("  {:<15} {}", name, server.command);
        if (!server.args.empty()) out += fmt::format(" {}", fmt::join(server.args, " "));
        out += '\n';
    }
    out += "\nPermissions\n";
    // The user's patterns add to the built-in checks and do not replace them: check_bash_command
    // runs its fixed checks first, whatever this list holds.
    line("denyBash", settings.denyBash.empty()
                         ? std::string("(catastrophic-command denylist only)")
                         : fmt::format("{}", fmt::join(settings.denyBash, ", ")));
    out += "\nPaths\n";
    line("config dir", display(config_dir));
    line("settings", display(global_settings_path(config_dir)));
    line("auth", display(config_dir / "auth.json"));
    line("sessions", display(config_dir / "sessions"));
    line("project config", display(project_settings_path(cwd)));
    return out;
}

}  // namespace moxel
