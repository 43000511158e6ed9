/*
 * Reaches the clipboard through outside programs, by collecting what one prints or by feeding it
 * text, and picks an image type out of a listing. Both ways of running put the program in its own
 * process group and under a time limit, so that a hanging one cannot hold up the app for good.
 * Failures come back as false or as no value, without a reason.
 */
#include "cli/src/modes/interactive/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/src/process.h"
#include "platform/src/time_limit.h"
#include "platform/src/unicode_space.h"
#include "platform/src/unique_fd.h"

namespace moxel {

// No value when the program could not start, ended with a failure, or was stopped by the limit or
// by cancel. A program that succeeds without printing gives an empty string instead.
std::optional<std::string> run_capture(std::string_view program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit, const CancelToken* cancel) {
    SpawnOptions options;
    options.program = std::string(program);
    options.args = args;
    options.stdin_mode = StdioMode::Null;
    options.stdout_mode = StdioMode::Pipe;
    options.stderr_mode = StdioMode::Null;
    // Its own group, so that the limit also ends whatever the program started.
    options.new_process_group = true;
    options.kill_on_drop = KillOnDrop::Group;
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
    options.new_process_group = true;
    // Whatever way this returns early, dropping the child kills its whole group.
    options.kill_on_drop = KillOnDrop::Group;
    auto child = ChildProcess::spawn(options);
    if (!child) return false;
    // One deadline covers both the writing and the wait for the exit; each step gets what the
    // earlier ones left over.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto time_left = [&] {
        // Rounded up, so that 0.4 ms left gives a wait of 1 ms and not of 0. The floor of 0
        // matters as well: a negative timeout would make poll wait without end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    };
    // Taken out of the child so that it can be closed below while the child still runs. It is set
    // not to block, since a large write into a full pipe would otherwise wait past the deadline.
    UniqueFd input = std::move(child->stdin_pipe());
    ::fcntl(input.get(), F_SETFL, O_NONBLOCK);
    bool written_fully = true;
    while (!bytes.empty()) {
        pollfd watch{input.get(), POLLOUT, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(time_left().count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;  // out of time
        const ssize_t written = ::write(input.get(), bytes.data(), bytes.size());
        if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (written < 0) {
            // A program that stopped reading has not taken the text.
            written_fully = false;
            break;
        }
        // A write may take only part of the text; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // A program that reads to the end of its input would otherwise wait until the limit.
    input.reset();  // the end of the input
    const auto status = child->wait_for(time_left());
    return written_fully && status && *status && (*status)->success();
}

// "image/png;q=1" gives "image/png"; a text without a semicolon is kept whole.
std::string_view mime_base(std::string_view text) {
    return trim_unicode_space(text.substr(0, text.find(';')));
}

std::optional<std::string> pick_image_mime(std::string_view listing) {
    std::vector<std::string_view> lines;
    // The bound includes size() so that a last line without a newline is read; start then becomes
    // size() + 1 and ends the loop.
    for (std::size_t start = 0; start <= listing.size();) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string_view::npos) end = listing.size();
        const std::string_view line = trim_unicode_space(listing.substr(start, end - start));
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    constexpr std::array<std::string_view, 4> preferred = {"image/png", "image/jpeg", "image/webp",
                                                           "image/gif"};
    // The order of preference outweighs that of the listing: of "image/gif" and then "image/png",
    // the second is chosen. The line is returned with its parameters, as the listing spells it.
    for (const std::string_view type : preferred)
        for (const std::string_view line : lines)
            if (mime_base(line) == type) return std::string(line);
    for (const std::string_view line : lines)
        if (mime_base(line).starts_with("image/")) return std::string(line);
    return std::nullopt;
}

bool copy_to_clipboard(std::string_view text) {
    // xclip runs only when wl-copy has failed.
    return pipe_to_command("wl-copy", {}, text) ||
           pipe_to_command("xclip", {"-selection", "clipboard"}, text);
}

}  // namespace moxel
