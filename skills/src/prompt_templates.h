#pragma once
// Prompt templates: markdown files whose body becomes the prompt when a message is "/" followed by
// the template's name and arguments.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moxel {

// Template name -> file, in byte order of name. The first file found for a name is kept.
using PromptTemplateTable = std::map<std::string, std::filesystem::path>;

// The templates of the project's ".moxel/prompts", then of the configuration folder's "prompts"
// (both left out when `no_default_dirs`), then of each extra path (a template file of any
// extension, or a folder).
PromptTemplateTable discover_prompt_templates(const std::filesystem::path& cwd,
                                              const std::filesystem::path& config_dir,
                                              const std::vector<std::filesystem::path>& extra_paths,
                                              bool no_default_dirs);

// Enters the *.md files of one folder (not recursive), in name order.
void scan_prompt_dir(const std::filesystem::path& dir, PromptTemplateTable& table);

// The prompt that "/name args" expands to, or nothing when the message does not invoke a known,
// readable template (the caller then sends the message as typed). The templates are discovered
// again on every call.
std::optional<std::string> expand_prompt_template(
    std::string_view message, const std::filesystem::path& cwd,
    const std::filesystem::path& config_dir, const std::vector<std::filesystem::path>& extra_paths,
    bool no_default_dirs);

}  // namespace moxel
