#pragma once
// Skills: markdown files whose front matter names a task-specific set of instructions. Their
// names, descriptions and locations are listed in the system prompt; the model reads a file with
// the read tool when a task matches.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace moxel {

struct Skill {
    std::string name;
    std::string description;
    // The path as discovery built it: the scanned folder joined with the entry names.
    std::filesystem::path location;
    bool disable_model_invocation = false;

    bool operator==(const Skill&) const = default;
};

// The skills of the configuration folder's "skills", then of the project's ".moxel/skills"
// (both left out when `no_default_dirs`), then of each extra path (a skill file or a folder), in
// that order; a later skill with a name already seen is dropped.
std::vector<Skill> discover_skills(const std::filesystem::path& cwd,
                                   const std::filesystem::path& config_dir,
                                   const std::vector<std::filesystem::path>& extra_paths,
                                   bool no_default_dirs);

// Appends the skills of one folder: its own SKILL.md, the SKILL.md of each sub-folder and every
// other *.md file, one level deep. Entries are taken in name order; hidden ones are skipped.
void scan_skill_dir(const std::filesystem::path& dir, std::vector<Skill>& skills);

// The skill of one file, or nothing when it cannot be read or its front matter does not make a
// valid skill. `default_name` stands in when the front matter has no name.
std::optional<Skill> load_skill_file(const std::filesystem::path& path,
                                     const std::string& default_name);

// The <available_skills> block of the system prompt for the skills the model may invoke, or
// nothing when there are none.
std::optional<std::string> skills_prompt_block(const std::vector<Skill>& skills);

}  // namespace moxel
