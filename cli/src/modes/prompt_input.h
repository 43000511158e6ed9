#pragma once
// The prompt of a run from the command line: its words (expanded as a prompt template), else
// what a piped stdin holds, followed by the contents of every @file.
#include <filesystem>
#include <string>
#include <vector>

#include "cli/src/args.h"

namespace moxel {

struct AssembledPrompt {
    std::string text;
    // One line per @file left out ("skipping @{file}: {why}"), in command-line order, for the
    // mode to show: a prompt without a file the user named must not pass unnoticed.
    std::vector<std::string> skipped_files;
};

// The words joined by blanks and expanded; else stdin when it is not a terminal; then one
// "Contents of {file}:" block per @file that is UTF-8 text, all joined by blank lines. Files that
// are missing, unreadable, binary or images are left out. Empty text when the command line gives
// nothing.
AssembledPrompt assemble_prompt(const CliArgs& args, const std::filesystem::path& cwd,
                                const std::filesystem::path& config_folder);

// The template folders beyond the default ones: the packages' prompt folders, then the
// --prompt-template paths.
std::vector<std::filesystem::path> prompt_template_paths(
    const CliArgs& args, const std::filesystem::path& cwd,
    const std::filesystem::path& config_folder);

}  // namespace moxel
