/*
 * Runs a command-line program to completion under a time limit, either capturing its output or
 * feeding it input, and builds the text copy on top of that. A program that cannot run, exits with
 * a failure or runs out of time gives an empty result or false, so a caller can simply try the
 * next program. The MIME helpers start nothing: they only choose from a listing that was captured
 * before.
 */
#include "cli/src/modes/interactive/operations/clipboard.h"

#include <array>
#include <thread>

#include "platform/src/process.h"
#include "platform/src/time_limit.h"
#include "platform/src/unicode_space.h"

namespace moxel {

std::optional<std::string> run_capture(std::string_view program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit, const CancelToken* cancel) {
    SpawnOptions options;
    options.program = std::string(program);
    options.args = args;
    options.stdin_mode = StdioMode::Null;
    options.stdout_mode = StdioMode::Pipe;
    options.stderr_mode = StdioMode::Null;
    // In our session as before, but its own group, so that the limit also ends whatever the
    // program started.
    options.terminal = TerminalAccess::Shared;
    options.new_process_group = true;
    options.kill_on_drop = KillOnDrop::Group;
    // Its token ends the run at the limit or on a cancel of `cancel`, whichever comes first, so
    // this object has to live until run_to_completion returns.
    const TimeLimit time_limit(limit, cancel);
    auto completed = run_to_completion(options, {}, &time_limit.token());
    if (!completed || !completed->status.success()) return std::nullopt;
    return std::move(completed->stdout_text);
}

bool pipe_to_command(std::string_view program, const std::vector<std::string>& args,
                     std::string_view bytes, std::chrono::milliseconds limit) {
    SpawnOptions options;
    options.program = std::string(program);
    options.args = args;
    options.stdin_mode = StdioMode::Pipe;
    options.stdout_mode = StdioMode::Null;
    options.stderr_mode = StdioMode::Null;
    // In our session as before, but its own group, so that the limit also ends whatever the
    // program started.
    options.terminal = TerminalAccess::Shared;
    options.new_process_group = true;
    options.kill_on_drop = KillOnDrop::Group;
    const TimeLimit time_limit(limit, nullptr);
    auto completed = run_to_completion(options, bytes, &time_limit.token());
    // A program that stopped reading early has not taken the text, whatever its status.
    return completed && completed->input_written && completed->status.success();
}

std::string_view mime_base(std::string_view text) {
    // Without a ";" find gives npos and substr keeps the whole text, so "image/png" and
    // "image/png;a=b" both give "image/png". The result is a view into `text`, which must outlive
    // it.
    return trim_unicode_space(text.substr(0, text.find(';')));
}

std::optional<std::string> pick_image_mime(std::string_view listing) {
    std::vector<std::string_view> lines;
    // The last line ends at listing.size(), which moves start to one past the size and ends the
    // loop. A final newline only yields one more empty line, and empty lines are dropped.
    for (std::size_t start = 0; start <= listing.size();) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string_view::npos) end = listing.size();
        const std::string_view line = trim_unicode_space(listing.substr(start, end - start));
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    constexpr std::array<std::string_view, 4> preferred = {"image/png", "image/jpeg", "image/webp",
                                                           "image/gif"};
    // The preferences are the outer loop, so the order of the listing does not matter: "image/gif"
    // listed before "image/png" still gives PNG.
    for (const std::string_view type : preferred)
        for (const std::string_view line : lines)
            if (mime_base(line) == type) return std::string(line);
    for (const std::string_view line : lines)
        if (mime_base(line).starts_with("image/")) return std::string(line);
    return std::nullopt;
}

bool copy_to_clipboard(std::string_view text) {
    // xclip starts only after wl-copy has failed, so the call can block for up to two time limits,
    // about 10 seconds.
    return pipe_to_command("wl-copy", {}, text) ||
           pipe_to_command("xclip", {"-selection", "clipboard"}, text);
}

}  // namespace moxel
