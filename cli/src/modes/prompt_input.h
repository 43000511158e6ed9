#pragma once
// The prompt of a run from the command line: its words (expanded as a prompt template), else
// what a piped stdin holds, followed by the contents of every @file.
#include <filesystem>
#include <string>
#include <vector>

#include "cli/src/args.h"

namespace moxel {

// The words joined by blanks and expanded; else stdin when it is not a terminal; then one
// "Contents of {file}:" block per readable @file, all joined by blank lines. Empty when the
// command line gives nothing.
std::string assemble_prompt(const CliArgs& args, const std::filesystem::path& cwd,
                            const std::filesystem::path& config_folder);

// The template folders beyond the default ones: the packages' prompt folders, then the
// --prompt-template paths.
std::vector<std::filesystem::path> prompt_template_paths(
    const CliArgs& args, const std::filesystem::path& cwd,
    const std::filesystem::path& config_folder);

}  // namespace moxel
