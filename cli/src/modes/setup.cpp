/*
 * Gathers what a mode needs to build its agent and returns it as one SetupResult. The steps of
 * run_setup depend on each other: the configuration folder gives the settings, the settings and
 * arguments give the model and the built-in tools, and the loaded tools give the system prompt its
 * lines. The extension tools are loaded after the built-in ones because their loader takes those
 * as input. One key resolver serves both the key stored in the agent's configuration and the
 * stream function, which asks it again for each request.
 */
#include "cli/src/modes/setup.h"

#include <set>

#include "ai/src/provider_keys.h"
#include "cli/src/modes/extension_tools.h"
#include "cli/src/modes/system_prompt.h"
#include "cli/src/permissions.h"
#include "cli/src/startup_model.h"
#include "config/src/config_dir.h"
#include "config/src/settings.h"
#include "platform/src/unicode_space.h"
#include "skills/src/skills.h"
#include "tool-sources/src/packages/resource_dirs.h"
#include "tools/src/builtin_tool_set.h"

namespace moxel {
namespace {

// Keeps "no list given" apart from an empty list: the first stays nullopt, the second becomes an
// empty set.
std::optional<std::set<std::string>> as_set(const std::optional<std::vector<std::string>>& names) {
    if (!names) return std::nullopt;
    return std::set<std::string>(names->begin(), names->end());
}

// Wraps the request path so that every request carries the key of its own model's provider.
// The request starts when its stream is read: the turn loop then runs it on its own thread.
StreamFn keyed_stream_fn(ApiKeyResolver keys) {
    return [keys = std::move(keys)](Model model, StreamContext context, StreamOptions options) {
        // Replaces whatever key the options carried, so that after a switch to another provider's
        // model the request does not go out with the former provider's key.
        options.api_key = keys(model.provider);
        return deferred_stream_response(std::move(model), std::move(context), std::move(options));
    };
}

}  // namespace

std::filesystem::path working_folder() {
    std::error_code error;
    // The overload with an error code does not throw when the folder has been deleted or cannot be
    // read.
    auto cwd = std::filesystem::current_path(error);
    return error ? std::filesystem::path(".") : cwd;
}

Result<SetupResult> run_setup(const CliArgs& args, const std::filesystem::path& cwd,
                              const CancelToken* stop, std::chrono::system_clock::time_point now) {
    // The start-up refuses to run without a configuration folder; never borrow the project's
    // .moxel for it, or the project's plugins would pass for the user's own.
    const std::optional<std::filesystem::path> found_config = config_dir();
    if (!found_config) return fail("cannot find a home folder; set MOXEL_CONFIG_DIR");
    const std::filesystem::path& config_folder = *found_config;
    LoadedSettings loaded_settings = read_settings(cwd, config_folder);
    report_settings_warnings(loaded_settings);
    const Settings& settings = loaded_settings.settings;

    auto resolved = startup_model_choice(args, settings);
    if (!resolved) return fail(resolved.error());
    auto [model, thinking_level] = std::move(*resolved);
    // The built-in tools get the same handle that the result carries, while result.model and
    // config.model are separate copies of the start-up model.
    ModelHandle current_model = std::make_shared<SharedModel>(model);

    // The argument's list replaces the one in the settings and is not merged with it: settings
    // with read and bash, and an argument with read, allow read alone.
    auto allow = args.tools ? as_set(args.tools) : as_set(settings.tools);
    auto builtins = builtin_tool_set(cwd, allow, as_set(args.exclude_tools),
                                     args.no_tools || args.no_builtin_tools, current_model);
    // Taken from the tools that were really built, after the allow and exclude lists. Extension
    // tools do not count, whatever their names.
    bool has_read = false, has_bash = false, has_search = false;
    for (const auto& entry : builtins) {
        std::string_view name = entry.tool->name();
        has_read |= name == "read";
        has_bash |= name == "bash";
        has_search |= name == "grep" || name == "find" || name == "ls";
    }

    PackageResourceDirs packages = package_resource_dirs(config_folder, cwd);
    std::vector<ToolPtr> extensions;
    if (!args.no_tools)
        extensions = load_extension_tools(
            {args, cwd, config_folder, loaded_settings, packages, stop}, builtins);
    // A cancelled load may have returned only some of the tools, so the setup ends here before a
    // prompt is built from them.
    if (stop && stop->is_cancelled()) return fail("stopped");

    SystemPromptInputs prompt;
    prompt.base_replacement = args.system_prompt;
    std::set<std::string> seen_guidelines;
    for (const auto& entry : builtins) {
        prompt.tool_lines.emplace_back(std::string(entry.tool->name()), entry.summary);
        // Guidelines are trimmed before they are compared, so two tools whose texts differ only in
        // outer spaces add one line. The first tool to bring a guideline sets its place.
        for (const auto& guideline : entry.tool->prompt_guidelines()) {
            std::string trimmed(trim_unicode_space(guideline));
            if (!trimmed.empty() && seen_guidelines.insert(trimmed).second)
                prompt.guidelines.push_back(trimmed);
        }
    }
    for (const auto& tool : extensions)
        prompt.tool_lines.emplace_back(std::string(tool->name()), std::string(tool->description()));
    // With bash and read the line is given; as soon as grep, find or ls is there too, it is left
    // out.
    prompt.bash_line = has_bash && !has_search;
    prompt.appended_prompts = args.append_system_prompt;
    if (!args.no_context_files) prompt.context_files = discover_context_files(cwd);
    // The prompt tells the model to open the documentation with the read tool, so without that
    // tool docs_dir and skills_block stay unset and build_system_prompt leaves both sections out.
    if (has_read) {
        prompt.docs_dir = docs_dir(config_folder);
        std::vector<std::filesystem::path> skill_paths = packages.skills;
        for (const auto& path : args.skill) skill_paths.emplace_back(path);
        std::vector<Skill> skills;
        // The package folders come before the paths from the arguments. A skill that disables
        // model invocation is kept out of the prompt only; nothing else changes for it here.
        for (auto& skill : discover_skills(cwd, config_folder, skill_paths, args.no_skills))
            if (!skill.disable_model_invocation) skills.push_back(std::move(skill));
        prompt.skills_block = skills_prompt_block(skills);
    }
    prompt.cwd = cwd;
    prompt.now = now;

    SetupResult result;
    result.model = model;
    result.settings = settings;
    result.current_model = current_model;
    ApiKeyResolver stored = stored_key_resolver(config_folder);
    const std::string startup_provider = model.provider;
    // The key from the command line belongs to the start-up provider alone. If the run starts on
    // provider A and later asks for B, B's key comes from the stored sources.
    result.keys = [stored, startup_provider, cli_key = args.api_key](const std::string& provider) {
        if (cli_key && provider == startup_provider) return cli_key;
        return stored(provider);
    };

    AgentConfig& config = result.config;
    config.model = model;
    // This moves the tools out of `builtins`, so the loops that read their names and guidelines
    // have to run before it. The prompt built below uses its own copies of those texts.
    for (auto& entry : builtins) config.tools.push_back(std::move(entry.tool));
    for (auto& tool : extensions) config.tools.push_back(std::move(tool));
    config.system_prompt = build_system_prompt(prompt);
    config.api_key = result.keys(model.provider);
    config.stream_fn = keyed_stream_fn(result.keys);
    config.before_tool_call = bash_permission_gate(settings.denyBash);
    config.thinking_level = thinking_level;
    return result;
}

}  // namespace moxel
