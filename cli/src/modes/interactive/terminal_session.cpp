#include "cli/src/modes/interactive/terminal_session.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "cli/src/modes/interactive/frame.h"
#include "platform/src/system_error_text.h"
#include "platform/src/write_fd_fully.h"

namespace moxel {
namespace {

constexpr std::string_view enter_sequences = "\x1b[?25l\x1b[?2004h\x1b[>7u";
constexpr std::string_view leave_sequences = "\x1b[<u\x1b[?25h\x1b[?2004l";

// The saved mode, for the orderly paths.
std::mutex saved_mode_mutex;  // guards saved_mode and saved_fds
std::optional<termios> saved_mode;
TerminalFds saved_fds;

// A copy of the same for signal handlers, which may not lock: published with the flag last.
termios crash_mode{};
int crash_input_fd = -1;
int crash_output_fd = 1;
std::atomic<bool> crash_mode_set{false};

// Two buffers, so a handler never reads the one being written.
struct CrashEpilogue {
    char bytes[256] = {};
    std::size_t size = 0;
};
CrashEpilogue crash_epilogues[2];
std::atomic<int> crash_epilogue_index{0};

void write_raw(int fd, const char* bytes, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void write_terminal(int fd, std::string_view bytes) { write_raw(fd, bytes.data(), bytes.size()); }

Status setup_terminal(const TerminalFds& fds) {
    {
        std::lock_guard lock(saved_mode_mutex);
        if (!saved_mode) {
            termios original{};
            if (::tcgetattr(fds.input, &original) != 0) return fail(system_error_text(errno));
            termios raw = original;
            raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR |
                                                  IGNCR | ICRNL | IXON);
            raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
            raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
            raw.c_cflag |= CS8;
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            // Without a flush: keys typed while the terminal was another program's (an editor,
            // the shell after ctrl+z) or while we started are read as keys, not thrown away.
            if (::tcsetattr(fds.input, TCSADRAIN, &raw) != 0) return fail(system_error_text(errno));
            saved_mode = original;
            saved_fds = fds;
            crash_mode = original;
            crash_input_fd = fds.input;
            crash_output_fd = fds.output;
            crash_mode_set.store(true);
        }
    }
    return write_fd_fully(fds.output, enter_sequences);
}

void restore_terminal(std::string_view epilogue, PendingInput pending) {
    std::lock_guard lock(saved_mode_mutex);
    const int output = saved_mode ? saved_fds.output : 1;
    write_terminal(output, epilogue);
    write_terminal(output, leave_sequences);
    // Below the frame already when the renderer said where that is; else onto a fresh line.
    if (epilogue.empty()) write_terminal(output, "\r\n");
    if (!saved_mode) return;
    crash_mode_set.store(false);
    ::tcsetattr(saved_fds.input, pending == PendingInput::Discard ? TCSAFLUSH : TCSADRAIN,
                &*saved_mode);
    saved_mode.reset();
}

void set_crash_epilogue(std::string_view epilogue) {
    const int next = 1 - crash_epilogue_index.load();
    CrashEpilogue& buffer = crash_epilogues[next];
    buffer.size = std::min(epilogue.size(), sizeof buffer.bytes);
    std::memcpy(buffer.bytes, epilogue.data(), buffer.size);
    crash_epilogue_index.store(next);
}

void restore_terminal_after_crash() noexcept {
    // Once only: a second crash while restoring must not write the sequences again.
    if (!crash_mode_set.exchange(false)) return;
    const CrashEpilogue& epilogue = crash_epilogues[crash_epilogue_index.load()];
    write_raw(crash_output_fd, epilogue.bytes, epilogue.size);
    write_raw(crash_output_fd, leave_sequences.data(), leave_sequences.size());
    if (epilogue.size == 0) write_raw(crash_output_fd, "\r\n", 2);
    ::tcsetattr(crash_input_fd, TCSAFLUSH, &crash_mode);
}

std::optional<TerminalSize> read_terminal_size(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return std::nullopt;
    return TerminalSize{size.ws_col, size.ws_row};
}

}  // namespace moxel
