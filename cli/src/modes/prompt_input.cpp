#include "cli/src/modes/prompt_input.h"

#include <unistd.h>

#include <iostream>
#include <iterator>

#include "config/src/user_path.h"
#include "platform/src/fs.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"
#include "skills/src/prompt_templates.h"
#include "tool-sources/src/packages/resource_dirs.h"

namespace moxel {
namespace {

std::string_view trim_end(std::string_view text) {
    std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return {};
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

std::vector<std::filesystem::path> prompt_template_paths(
    const CliArgs& args, const std::filesystem::path& cwd,
    const std::filesystem::path& config_folder) {
    std::vector<std::filesystem::path> paths = package_resource_dirs(config_folder, cwd).prompts;
    for (const auto& path : args.prompt_template) paths.emplace_back(path);
    return paths;
}

std::string assemble_prompt(const CliArgs& args, const std::filesystem::path& cwd,
                            const std::filesystem::path& config_folder) {
    std::vector<std::string> pieces;
    if (!args.messages.empty()) {
        std::string words;
        for (const auto& word : args.messages) words += (words.empty() ? "" : " ") + word;
        const auto template_paths = prompt_template_paths(args, cwd, config_folder);
        if (auto expanded = expand_prompt_template(words, cwd, config_folder, template_paths,
                                                   args.no_prompt_templates))
            words = std::move(*expanded);
        pieces.push_back(std::move(words));
    } else if (!::isatty(STDIN_FILENO)) {
        std::string input((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
        input = decode_utf8_lossy(input);
        if (!trim_unicode_space(input).empty()) pieces.emplace_back(trim_end(input));
    }
    for (const auto& file : args.files) {
        auto text = read_file(resolve_user_path(cwd, file));
        if (!text) continue;
        pieces.push_back("Contents of " + file + ":\n" + decode_utf8_lossy(*text));
    }
    std::string prompt;
    for (std::size_t i = 0; i < pieces.size(); ++i) prompt += (i ? "\n\n" : "") + pieces[i];
    return prompt;
}

}  // namespace moxel
