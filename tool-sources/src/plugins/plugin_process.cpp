/*
 * Runs one plugin as a child process and gathers its output in a single poll loop. Each pass
 * checks for the child's exit, then for the abort and the deadline, and then waits until a
 * descriptor is ready and moves data. Input and output are served together, so a plugin that
 * prints before it has read all its input does not deadlock with the caller. Once the child's exit
 * has been accepted, the abort and the deadline no longer count, and a drain window bounds how
 * long leftover output is collected.
 */
#include "tool-sources/src/plugins/plugin_process.h"

#include <fcntl.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <random>

#include "platform/src/cancel_fd.h"
#include "platform/src/system_error_text.h"

namespace moxel {
namespace {

using Clock = std::chrono::steady_clock;
using RunResult = std::expected<PluginRunOutput, PluginRunError>;

std::unexpected<PluginRunError> run_error(PluginRunError::Kind kind, std::string text = {}) {
    return std::unexpected(PluginRunError{kind, std::move(text)});
}

// Neither the child's end nor the abort is preferred when both are there at once.
bool coin_flip() {
    // One engine per thread, seeded on first use, so that no lock is needed.
    thread_local std::minstd_rand engine{std::random_device{}()};
    return (engine() & 1) != 0;
}

void make_non_blocking(const UniqueFd& fd) {
    // Needed because pump reads again after a full buffer: on a blocking pipe that read would
    // stall the loop, and the deadline and the abort with it. A stream without a pipe is skipped.
    if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

int milliseconds_until(Clock::time_point when, Clock::time_point now) {
    if (when <= now) return 0;
    // Rounded up, so that 0.4 ms left gives 1 and not 0, which would make the loop spin until the
    // deadline. The cap of 1 << 30 ms, about 12 days, keeps the value within an int; waking early
    // is harmless because the caller computes the rest anew.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Reads what is there; false once the pipe has ended or failed. The text may grow past the cap
// by one buffer; the caller checks it.
bool pump(const UniqueFd& fd, std::string& text) {
    std::array<char, 16384> buffer;
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(got));
            // A short read means the pipe is empty for now, which saves a further call. With
            // 40,000 bytes waiting the reads can give 16384, 16384 and 7232, and the last one
            // returns.
            if (static_cast<std::size_t>(got) < buffer.size()) return true;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // EAGAIN means no data yet and keeps the pipe open; a result of 0 is the end of the
        // stream.
        return got < 0 && errno == EAGAIN;
    }
}

}  // namespace

// A plugin that exits with a failure code is still a result here, not an error: the caller has to
// look at the status.
RunResult run_plugin_process(const std::filesystem::path& program, std::string_view argument,
                             std::optional<std::string_view> input, const PluginRunOptions& options,
                             const CancelToken* cancel) {
    SpawnOptions spawn;
    spawn.program = program.native();
    spawn.args = {std::string(argument)};
    spawn.stdin_mode = input ? StdioMode::Pipe : StdioMode::Null;
    spawn.stdout_mode = StdioMode::Pipe;
    spawn.stderr_mode = options.capture_stderr ? StdioMode::Pipe : StdioMode::Null;
    spawn.kill_on_drop = KillOnDrop::Group;
    // A bare name would be looked up in PATH; the plugin is the file at this path.
    if (spawn.program.find('/') == std::string::npos) spawn.program = "./" + spawn.program;
    auto spawned = ChildProcess::spawn(spawn);
    if (!spawned) return run_error(PluginRunError::Kind::spawn, spawned.error());
    ChildProcess& child = *spawned;

    UniqueFd& in = child.stdin_pipe();
    UniqueFd& out = child.stdout_pipe();
    UniqueFd& err = child.stderr_pipe();
    std::string_view pending_input = input.value_or(std::string_view());
    // Closing at once gives the child its end of input. Left open, the pipe would keep reporting
    // itself writable with nothing to write.
    if (in && pending_input.empty()) in.reset();
    make_non_blocking(in);
    make_non_blocking(out);
    make_non_blocking(err);

    std::optional<CancelFd> cancel_fd;
    if (cancel) {
        // Without the descriptor the token is still looked at on a short timer.
        if (auto watched = CancelFd::watch(*cancel)) cancel_fd = std::move(*watched);
    }

    std::optional<Clock::time_point> deadline;
    if (options.time_limit) deadline = Clock::now() + *options.time_limit;

    PluginRunOutput output;
    // For use while the child is not yet reaped. The whole group is killed first, so that the wait
    // which collects the child does not hang on a running plugin.
    auto give_up = [&](PluginRunError::Kind kind, std::string text = {}) {
        child.kill_group();
        (void)child.wait();
        return run_error(kind, std::move(text));
    };
    auto over_cap = [&] {
        // The cap holds for each stream separately, and output of exactly that size still passes.
        return output.stdout_bytes.size() > options.output_cap ||
               output.stderr_bytes.size() > options.output_cap;
    };

    std::optional<PipeDrainWindow> drain;
    // Starts true so that the first pass asks once; after that the exit descriptor sets it again.
    // Without that descriptor the child is asked on every pass.
    bool maybe_exited = true;
    for (;;) {
        if (!child.reaped() && (maybe_exited || child.exit_fd() < 0)) {
            auto exited = child.try_wait();
            if (!exited) return give_up(PluginRunError::Kind::wait, exited.error());
            maybe_exited = false;
            if (*exited) {
                if (cancel && cancel->is_cancelled() && coin_flip()) {
                    return run_error(PluginRunError::Kind::aborted);
                }
                output.status = **exited;
                // Whatever it started in the background may keep the pipes open.
                drain.emplace(Clock::now());
                in.reset();
            }
        }
        // While the child runs, an abort is reported ahead of a timeout. After it is reaped, the
        // loop ends when both output pipes have closed or the drain window is over; drain is set
        // by then, because accepting the exit fills it.
        if (!child.reaped()) {
            if (cancel && cancel->is_cancelled()) return give_up(PluginRunError::Kind::aborted);
            if (deadline && Clock::now() >= *deadline) {
                return give_up(PluginRunError::Kind::timed_out);
            }
        } else if ((!out && !err) || drain->over(Clock::now())) {
            break;
        }

        // Rebuilt on each pass because pipes close along the way. Five slots cover the three
        // pipes, the exit descriptor and the cancel descriptor.
        std::array<pollfd, 5> fds{};
        nfds_t count = 0;
        auto watch = [&](int fd, short events) {
            if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
        };
        watch(in.get(), POLLOUT);
        watch(out.get(), POLLIN);
        watch(err.get(), POLLIN);
        if (!child.reaped()) {
            watch(child.exit_fd(), POLLIN);
            watch(cancel_fd ? cancel_fd->get() : -1, POLLIN);
        }
        const Clock::time_point now = Clock::now();
        int timeout = -1;
        if (drain) {
            timeout = drain->poll_timeout(now);
        } else {
            if (deadline) timeout = milliseconds_until(*deadline, now);
            // Without process or cancel descriptors, look at the child and the token now and then.
            if (child.exit_fd() < 0 || (cancel && !cancel_fd)) {
                // With 2500 ms to the deadline the wait shrinks to 10 ms, and an unlimited wait
                // (-1) becomes 10 ms as well.
                timeout = timeout < 0 ? 10 : std::min(timeout, 10);
            }
        }
        if (::poll(fds.data(), count, timeout) < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // With the status already known, a failed poll merely ends the collecting, and what
            // was read so far is returned.
            if (child.reaped()) break;
            return give_up(PluginRunError::Kind::wait, system_error_text(error));
        }
        for (nfds_t i = 0; i < count; ++i) {
            // A hang-up or error flag counts as ready too, so that the read or write below meets
            // the condition and closes the pipe. The cancel descriptor matches none of the
            // branches: it wakes the poll, and the token is checked at the top of the next pass.
            if (fds[i].revents == 0) continue;
            const int fd = fds[i].fd;
            if (fd == child.exit_fd()) {
                maybe_exited = true;
            } else if (fd == in.get()) {
                ssize_t written = ::write(fd, pending_input.data(), pending_input.size());
                // A pipe may take part of the input; the rest waits for the next time it is
                // writable.
                if (written > 0) pending_input.remove_prefix(static_cast<std::size_t>(written));
                // A plugin may exit without reading its input: EPIPE is no failure of the call.
                if (pending_input.empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) {
                    in.reset();
                }
            } else if (fd == out.get() || fd == err.get()) {
                UniqueFd& pipe = fd == out.get() ? out : err;
                std::string& text = fd == out.get() ? output.stdout_bytes : output.stderr_bytes;
                const std::size_t before = text.size();
                if (!pump(pipe, text)) pipe.reset();
                // Reported only when the text has grown, so that the end of a stream does not
                // count as fresh data.
                if (drain && text.size() != before) drain->saw_data(Clock::now());
            }
        }
        if (over_cap()) {
            if (!child.reaped()) return give_up(PluginRunError::Kind::output_too_large);
            return run_error(PluginRunError::Kind::output_too_large);
        }
    }
    return output;
}

}  // namespace moxel
