/*
 * Builds the prompt text from the command line. The words, or a piped stdin when there are none,
 * give the first piece, and each readable @file adds another. A file that fails at_file_piece
 * becomes a line in skipped_files instead of ending the run, so the caller gets the text and the
 * reasons together.
 */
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
#include "tools/src/read_image.h"

namespace moxel {
namespace {

std::string_view trim_end(std::string_view text) {
    std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return {};
    // Only the end is cut: for "  hi \n" the trimmed view starts at offset 2 and is 2 long, so the
    // first 4 bytes, "  hi", stay.
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// The piece an @file adds to the prompt, or why it adds none. Text is valid UTF-8 without NUL
// bytes; anything else would reach the model as noise (and be billed as such).
Result<std::string> at_file_piece(const std::string& file, const std::filesystem::path& cwd) {
    auto bytes = read_file(resolve_user_path(cwd, file));
    if (!bytes) return fail(std::move(bytes.error()));
    if (!is_valid_utf8(*bytes) || bytes->find('\0') != std::string::npos) {
        // Runs only on bytes already refused, to give a clearer reason.
        if (auto image = sniff_image_type(*bytes))
            return fail("an image (" + std::string(*image) + "), not text");
        return fail("not UTF-8 text");
    }
    // A file name may hold any bytes, so the heading takes a decoded copy.
    return "Contents of " + decode_utf8_lossy(file) + ":\n" + *bytes;
}

}  // namespace

std::vector<std::filesystem::path> prompt_template_paths(
    const CliArgs& args, const std::filesystem::path& cwd,
    const std::filesystem::path& config_folder) {
    std::vector<std::filesystem::path> paths = package_resource_dirs(config_folder, cwd).prompts;
    for (const auto& path : args.prompt_template) paths.emplace_back(path);
    return paths;
}

AssembledPrompt assemble_prompt(const CliArgs& args, const std::filesystem::path& cwd,
                                const std::filesystem::path& config_folder) {
    AssembledPrompt assembled;
    std::vector<std::string> pieces;
    // Words win over stdin: when there are any, a pipe is left unread.
    if (!args.messages.empty()) {
        std::string words;
        for (const auto& word : args.messages) words += (words.empty() ? "" : " ") + word;
        const auto template_paths = prompt_template_paths(args, cwd, config_folder);
        if (auto expanded = expand_prompt_template(words, cwd, config_folder, template_paths,
                                                   args.no_prompt_templates))
            words = std::move(*expanded);
        pieces.push_back(std::move(words));
    } else if (!::isatty(STDIN_FILENO)) {
        // Reads to the end of input, so this waits until the writer closes the pipe.
        std::string input((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
        input = decode_utf8_lossy(input);
        // Blank input adds no piece, so the file blocks do not start after an empty one.
        if (!trim_unicode_space(input).empty()) pieces.emplace_back(trim_end(input));
    }
    for (const auto& file : args.files) {
        auto piece = at_file_piece(file, cwd);
        if (piece) {
            pieces.push_back(std::move(*piece));
        } else {
            assembled.skipped_files.push_back("skipping @" + decode_utf8_lossy(file) + ": " +
                                              piece.error());
        }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) assembled.text += (i ? "\n\n" : "") + pieces[i];
    return assembled;
}

}  // namespace moxel
