/*
 * Runs a shell command as a child process, merges its stdout and stderr and returns the end of
 * that output, or an error that carries it. BashTool::execute passes its arguments to run_bash,
 * whose poll loop moves pipe data into a CommandOutput, reports progress and watches for exit,
 * cancellation and the deadline. CommandOutput keeps the latest bytes in an OutputBuffer ring and,
 * when those would lose the start, writes the output to a file. finish() cuts the text and must
 * come last, after the pipes have been drained.
 */
#include "tools/src/bash.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <random>

#include "platform/src/cancel_fd.h"
#include "platform/src/process.h"
#include "platform/src/system_error_text.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"
#include "tools/src/read_only_tool_args.h"
#include "tools/src/truncate.h"

namespace moxel {
namespace {

using Clock = std::chrono::steady_clock;

// Also bounds the sleep in the main loop, so a cancellation is noticed within about this time even
// without a descriptor for it.
constexpr std::chrono::milliseconds kProgressPeriod{100};
// Together with kReadsPerWakeup this limits one wake-up to 16 * 8192 = 131072 bytes per pipe.
constexpr std::size_t kReadSize = 8192;
// Reads of one pipe per wake-up, so that a flood of output still lets the loop tick.
constexpr int kReadsPerWakeup = 16;

enum class Outcome { Running, Aborted, TimedOut, Exited };

// No value means no deadline. A timeout beyond the clock's range is treated that way, because
// adding it would overflow.
std::optional<Clock::time_point> deadline_after(std::uint64_t seconds, Clock::time_point now) {
    auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
    if (seconds > static_cast<std::uint64_t>(room.count())) return std::nullopt;
    return now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

// Rounds up: with 0.4 ms left, rounding down would give 0 and the loop would spin until the time
// is reached. The cap of 2^30 ms, about 12 days, keeps the value within int.
int milliseconds_until(Clock::time_point when, Clock::time_point now) {
    if (when <= now) return 0;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(left, 1 << 30));
}

// pump_pipe_output reads until nothing is left, so a blocking pipe would stall the loop. The old
// flags are fetched first, so that only O_NONBLOCK is added.
void make_non_blocking(const UniqueFd& fd) {
    if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

// Which of two ready ways out of the loop is tested first; neither may starve the other.
bool coin_flip() {
    // One generator per thread, so no lock is needed.
    thread_local std::minstd_rand generator(
        static_cast<std::uint32_t>(Clock::now().time_since_epoch().count()));
    return (generator() & 1) != 0;
}

// Sends the buffered output when it changed since the last update.
class ProgressReporter {
  public:
    // Keeps references only: the buffer and the callback must outlive the reporter.
    ProgressReporter(const OutputBuffer& buffer, const BashProgress& progress)
        : buffer_(buffer), progress_(progress) {}

    void tick() {
        if (buffer_.appended() == seen_appended_) return;  // nothing new: same snapshot
        seen_appended_ = buffer_.appended();
        std::string snapshot = snapshot_output(buffer_);
        // New bytes can still decode to the same text, for example when a full ring receives more
        // of one repeated character; that is not sent again.
        if (snapshot.empty() || snapshot == last_update_) return;
        if (progress_) progress_(snapshot);
        last_update_ = std::move(snapshot);
    }

  private:
    const OutputBuffer& buffer_;
    const BashProgress& progress_;
    std::uint64_t seen_appended_ = 0;
    std::string last_update_;
};

}  // namespace

// start_ is the index of the oldest kept byte, size_ the number of bytes kept, and appended_
// counts everything ever added, including what was overwritten since.
void OutputBuffer::append(std::string_view bytes) {
    appended_ += bytes.size();
    const std::size_t capacity = ring_.size();
    // Such a chunk replaces the whole ring with its own last bytes. Returning here also keeps a
    // ring of size zero away from the modulo below.
    if (bytes.size() >= capacity) {
        bytes.remove_prefix(bytes.size() - capacity);
        std::copy(bytes.begin(), bytes.end(), ring_.begin());
        start_ = 0;
        size_ = capacity;
        return;
    }
    // With capacity 8, start_ 0 and size_ 6, five new bytes begin at index 6: two fit before the
    // end and three wrap to the front. size_ would be 11, so start_ moves to 3 and size_ goes back
    // to 8.
    std::size_t write_at = (start_ + size_) % capacity;
    std::size_t first = std::min(bytes.size(), capacity - write_at);
    std::copy_n(bytes.begin(), first, ring_.begin() + static_cast<std::ptrdiff_t>(write_at));
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end(), ring_.begin());
    size_ += bytes.size();
    if (size_ > capacity) {
        start_ = (start_ + size_ - capacity) % capacity;
        size_ = capacity;
    }
}

std::string OutputBuffer::bytes() const {
    std::string kept;
    kept.reserve(size_);
    // Oldest byte first: the part from start_ to the end of the ring, then the wrapped part, which
    // is empty if nothing wrapped.
    std::size_t first = std::min(size_, ring_.size() - start_);
    kept.append(ring_, start_, first);
    kept.append(ring_, 0, size_ - first);
    return kept;
}

void append_capped_output(OutputBuffer& buffer, std::string_view bytes) { buffer.append(bytes); }

// The ring may have cut a character in half at its start, so the decoding has to accept broken
// UTF-8.
std::string snapshot_output(const OutputBuffer& buffer) {
    return decode_utf8_lossy(buffer.bytes());
}

void CommandOutput::append(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!file_started_ && recent_.appended() + bytes.size() > BASH_OUTPUT_CAP) {
        // The recent bytes are about to lose the start: from here on the file keeps it all.
        file_started_ = true;
        // If no file can be made, file_started_ stays set, so no later append begins a file that
        // lacks the start.
        file_ = FullOutputFile::create();
        write_to_file(recent_.bytes());
    }
    if (file_started_) write_to_file(bytes);
    // Comes after the file has its copy. Done earlier, it could overwrite old bytes not yet saved,
    // and the new ones would be written twice.
    recent_.append(bytes);
    // Lines are counted across chunks. After "ab\ncd" there is one newline, an ended line of 2
    // bytes and an open one of 2; a following "e\n" ends that line with 3 bytes.
    for (std::size_t at = 0;;) {
        std::size_t newline = bytes.find('\n', at);
        if (newline == std::string_view::npos) {
            open_line_bytes_ += bytes.size() - at;
            break;
        }
        ++newlines_;
        ended_line_bytes_ = open_line_bytes_ + (newline - at);
        open_line_bytes_ = 0;
        at = newline + 1;
    }
}

void CommandOutput::write_to_file(std::string_view bytes) {
    if (!file_ || file_bytes_ >= file_cap_) return;
    bytes = bytes.substr(0, static_cast<std::size_t>(
                                std::min<std::uint64_t>(bytes.size(), file_cap_ - file_bytes_)));
    // A failed write drops the file altogether, so finish() does not point to an incomplete one.
    if (!file_->write(bytes)) {
        file_.reset();
        return;
    }
    file_bytes_ += bytes.size();
}

// A last line without a newline counts too: "a\nb" has two lines, "a\n" has one.
std::uint64_t CommandOutput::total_lines() const {
    return newlines_ + (open_line_bytes_ > 0 ? 1 : 0);
}

TailTruncation CommandOutput::finish() {
    TailTruncation result = cut_tail(snapshot_output(recent_));
    if (!result.truncation.truncated) return result;
    if (!file_started_) {
        // The recent bytes hold the whole output: it is saved only now that it was cut.
        file_started_ = true;
        file_ = FullOutputFile::create();
        write_to_file(recent_.bytes());
    }
    // cut_tail saw only the recent bytes, so its own total can be too low; this one covers the
    // whole output.
    result.truncation.total_lines = total_lines();
    if (!file_) return result;  // not saved: the cut text without a notice
    std::string path = decode_utf8_lossy(file_->path().native());
    // If the output ended with a newline, the open line is empty and the last line is the one that
    // newline ended.
    const std::uint64_t last_line_bytes =
        open_line_bytes_ > 0 ? open_line_bytes_ : ended_line_bytes_;
    std::optional<std::uint64_t> first_bytes_only;
    // Set when the file reached its cap, so that the notice can tell how much of the beginning was
    // saved.
    if (file_bytes_ < recent_.appended()) first_bytes_only = file_bytes_;
    result.content =
        join_with_notice(result.content, tail_notice(result.truncation, result.content.size(),
                                                     last_line_bytes, path, first_bytes_only));
    result.full_output_path = std::move(path);
    return result;
}

// Returns false when the pipe is finished and the caller should close it, true while more may
// come.
bool pump_pipe_output(int fd, CommandOutput& output) {
    std::array<char, kReadSize> chunk;
    for (int reads = 0; reads < kReadsPerWakeup; ++reads) {
        ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got > 0) {
            output.append(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
            if (static_cast<std::size_t>(got) < chunk.size()) return true;  // drained for now
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;  // end of file, or an error that ends this reader silently
    }
    // All reads are used up and data may remain; poll reports the pipe again at once, so nothing
    // is lost.
    return true;
}

// Tries /bin/bash, then the first line that `which bash` prints, then plain "sh". A failing step
// leads to the next one, never to an error.
std::string choose_shell() {
    std::error_code error;
    if (std::filesystem::exists("/bin/bash", error)) return "/bin/bash";
    SpawnOptions which;
    which.program = "which";
    which.args = {"bash"};
    which.stdout_mode = StdioMode::Pipe;
    which.stderr_mode = StdioMode::Null;
    auto found = run_to_completion(which);
    if (found && found->status.success()) {
        std::string text = decode_utf8_lossy(found->stdout_text);
        std::string_view first_line = std::string_view(text).substr(0, text.find('\n'));
        first_line = trim_unicode_space(first_line);
        if (!first_line.empty()) return std::string(first_line);
    }
    return "sh";
}

Result<ToolResult> run_bash(const std::filesystem::path& cwd, const Json& arguments,
                            const CancelToken& cancel, const BashProgress& progress) {
    std::optional<std::string> command = text_argument(arguments, "command");
    if (!command) return fail("missing command");
    // Seconds; 0 stands for no time limit.
    const std::uint64_t timeout_seconds = count_argument(arguments, "timeout").value_or(0);

    std::error_code exists_error;
    if (!std::filesystem::exists(cwd, exists_error)) {
        return fail(
            fmt::format("Working directory does not exist: {}\nCannot execute bash commands.",
                        decode_utf8_lossy(cwd.native())));
    }

    SpawnOptions options;
    options.program = choose_shell();
    options.args = {"-c", std::move(*command)};
    options.cwd = cwd;
    options.stdin_mode = StdioMode::Null;
    options.stdout_mode = StdioMode::Pipe;
    options.stderr_mode = StdioMode::Pipe;
    // Without our terminal (the spawn default) the shell leads a session and a process group to
    // kill whole, and a command that prompts on /dev/tty (sudo, ssh) fails at once.
    // Dropped before it was waited for (a failed wait): the shell alone is killed.
    options.kill_on_drop = KillOnDrop::Process;
    auto spawned = ChildProcess::spawn(options);
    if (!spawned) return fail("spawn failed: " + spawned.error());
    ChildProcess& shell = *spawned;
    // The shell leads its own process group, so its pid is also the id of the group to kill.
    const pid_t group_id = shell.pid();
    UniqueFd& out = shell.stdout_pipe();
    UniqueFd& err = shell.stderr_pipe();
    make_non_blocking(out);
    make_non_blocking(err);

    // Without the descriptor (out of descriptors) the token is still seen at every tick.
    auto cancel_fd = CancelFd::watch(cancel);
    const int cancel_poll_fd = cancel_fd ? cancel_fd->get() : -1;

    Clock::time_point started = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (timeout_seconds > 0) deadline = deadline_after(timeout_seconds, started);

    CommandOutput output;
    ProgressReporter reporter(output.recent(), progress);
    Clock::time_point next_tick = started;  // the first tick comes at once
    Outcome outcome = Outcome::Running;
    ExitStatus status;
    // Starts true so that the first pass asks for the exit status. After that it is set only when
    // exit_fd becomes ready.
    bool maybe_exited = true;

    // Finds the pipe by its descriptor, so entries for the exit or the cancellation match neither.
    // Any event counts, because a hang-up must also lead to a read that sees the end of the file.
    auto read_ready = [&](const std::array<pollfd, 4>& fds, nfds_t count) {
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            for (UniqueFd* pipe : {&out, &err}) {
                if (pipe->get() == fds[i].fd && !pump_pipe_output(pipe->get(), output))
                    pipe->reset();
            }
        }
    };

    while (outcome == Outcome::Running) {
        Clock::time_point now = Clock::now();
        if (now >= next_tick) {
            reporter.tick();
            next_tick += kProgressPeriod;  // missed ticks follow back to back
        }
        const bool cancel_first = coin_flip();
        // One pass tests the cancellation, the other the exit and the deadline, in the order the
        // coin gave. The first outcome found ends the loop.
        for (int test = 0; test < 2 && outcome == Outcome::Running; ++test) {
            if ((test == 0) == cancel_first) {
                if (cancel.is_cancelled()) outcome = Outcome::Aborted;
                continue;
            }
            // The exit is looked at before the deadline, so a command found to have ended counts
            // as exited even if its time has just run out.
            if (maybe_exited || shell.exit_fd() < 0) {
                auto exited = shell.try_wait();
                if (!exited) return fail("wait failed: " + exited.error());
                maybe_exited = false;
                if (*exited) {
                    outcome = Outcome::Exited;
                    status = **exited;
                    continue;
                }
            }
            if (deadline && now >= *deadline) outcome = Outcome::TimedOut;
        }
        if (outcome != Outcome::Running) break;

        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        // Packs the open descriptors at the front, so an index does not tell which one it is; the
        // code below compares descriptors instead.
        auto watch = [&](int fd) {
            if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
        };
        watch(out.get());
        watch(err.get());
        watch(shell.exit_fd());
        watch(cancel_poll_fd);
        Clock::time_point wake = next_tick;
        if (deadline) wake = std::min(wake, *deadline);
        int wait_ms = milliseconds_until(wake, now);
        // Without a descriptor for the exit it can only be found by asking, so the loop wakes at
        // least every 10 ms.
        if (shell.exit_fd() < 0) wait_ms = std::min(wait_ms, 10);
        if (::poll(fds.data(), count, wait_ms) < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("wait failed: {}", system_error_text(errno)));
        }
        // Only a hint: the next pass gets the real status from try_wait. Output that is ready is
        // still read in this one.
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].fd == shell.exit_fd() && fds[i].revents != 0) maybe_exited = true;
        }
        read_ready(fds, count);
    }

    if (outcome == Outcome::Aborted || outcome == Outcome::TimedOut) {
        // Killing the group also ends what the shell started, and the wait then reaps the shell.
        // After a normal exit nothing is killed, so background commands live on.
        kill_process_group(group_id);
        (void)shell.wait();
    }

    // The shell is gone; what it started in the background may still hold the pipes.
    PipeDrainWindow drain(Clock::now());
    while (out || err) {
        Clock::time_point now = Clock::now();
        if (drain.over(now)) break;
        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        for (UniqueFd* pipe : {&out, &err}) {
            if (*pipe) fds[count++] = pollfd{pipe->get(), POLLIN, 0};
        }
        int ready = ::poll(fds.data(), count, drain.poll_timeout(now));
        if (ready < 0 && errno != EINTR) break;
        // Comparing the byte counts shows whether real output arrived, as opposed to a pipe just
        // closing; only output is reported to the drain window.
        std::uint64_t before = output.recent().appended();
        read_ready(fds, count);
        if (output.recent().appended() != before) drain.saw_data(Clock::now());
    }
    out.reset();
    err.reset();

    TailTruncation cut = output.finish();
    // An abort or a timeout must be answered here, because `status` is filled only when the loop
    // saw the exit.
    switch (outcome) {
        case Outcome::Aborted:
            return fail(join_with_notice(cut.content, "Command aborted"));
        case Outcome::TimedOut:
            return fail(join_with_notice(
                cut.content, fmt::format("Command timed out after {} seconds", timeout_seconds)));
        case Outcome::Running:
        case Outcome::Exited:
            break;
    }
    // A failing command is an error result, but its output stays in the message.
    if (auto code = status.exit_code(); code && *code != 0) {
        return fail(
            join_with_notice(cut.content, fmt::format("Command exited with code {}", *code)));
    }
    if (auto signal = status.signal()) {
        // A command that a signal ended did not succeed.
        return fail(join_with_notice(
            cut.content,
            fmt::format("Command terminated by signal {} ({})", *signal, signal_name(*signal))));
    }

    ToolResult result;
    result.content.push_back(ContentBlock::text(cut.content.empty() ? "(no output)" : cut.content));
    Json details = Json::object();
    details["truncation"] = Json{{"truncated", cut.truncation.truncated}};
    if (cut.full_output_path) details["fullOutputPath"] = *cut.full_output_path;
    result.details = std::move(details);
    return result;
}

std::string_view BashTool::description() const {
    // The limits in this text are plain words and do not follow cut_tail if its limits change.
    return "Execute a bash command in the current working directory. Returns stdout and stderr. "
           "Output is truncated to the last 2000 lines or 50KB (whichever is hit first). If "
           "truncated, full output is saved to a temp file. Optionally provide a timeout in "
           "seconds.";
}

// The property names must match the ones run_bash looks up. Only "command" is required; a missing
// "timeout" becomes 0, which means no limit.
Json BashTool::parameters() const {
    Json command = Json::object();
    command["type"] = "string";
    command["description"] = "Bash command to execute";
    Json timeout = Json::object();
    timeout["type"] = "number";
    timeout["description"] = "Timeout in seconds (optional, no default timeout)";
    Json properties = Json::object();
    properties["command"] = std::move(command);
    properties["timeout"] = std::move(timeout);
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = Json::array({"command"});
    schema["additionalProperties"] = false;
    return schema;
}

Result<ToolResult> BashTool::execute(const std::string&, const Json& arguments, CancelToken cancel,
                                     const ToolUpdateSink& sink) const {
    // Capturing the sink by reference works because run_bash calls back only while it runs. Each
    // update carries the whole recent output, not just what was added.
    return run_bash(cwd_, arguments, cancel,
                    [&sink](const std::string& output) { sink.update(Json(output)); });
}

}  // namespace moxel
