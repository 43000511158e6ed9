/*
 * Drives a tmux pane and reads back what it shows. start makes the FIFO, runs cat on it in the
 * pane and opens the writing end, which stays open for the life of the object, since closing it
 * would give cat its end of file. write sends the bytes followed by a marker and polls tmux until
 * the marker shows; resize polls for the new width in the same way.
 */
#include "tui/tests/tmux_pane.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/src/process.h"
#include "platform/src/system_error_text.h"
#include "platform/src/write_fd_fully.h"

namespace moxel::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds deadline{20};
constexpr std::chrono::milliseconds poll_interval{2};

// Polls `done` until it holds or the deadline passed.
template <class Done>
Result<void> poll_until(Done&& done, std::string_view what) {
    const auto end = Clock::now() + deadline;
    while (true) {
        auto result = done();
        // A failed check ends the wait at once, while a false one is tried again. The deadline is
        // looked at after the check, so the check runs at least once.
        if (!result) return fail(result.error());
        if (*result) return {};
        if (Clock::now() >= end) return fail("timed out waiting for " + std::string(what));
        std::this_thread::sleep_for(poll_interval);
    }
}

// Quotes for sh, so the text must hold no single quote, which would end the quoting.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

bool TmuxPane::available() {
    SpawnOptions options{.program = "tmux", .args = {"-V"}};
    const auto run = run_to_completion(options);
    return run && run->status.success();
}

Result<TmuxPane> TmuxPane::start(std::size_t columns, std::size_t rows) {
    auto dir = std::make_unique<TempDir>();
    const std::string fifo = (dir->path() / "screen").string();
    if (::mkfifo(fifo.c_str(), 0600) != 0) return fail(system_error_text(errno));
    // Raw output so "\n" stays a line feed; cat copies the test's bytes to the terminal.
    auto session =
        TmuxSession::start({.command = {"sh", "-c", "stty raw -echo && exec cat " + quoted(fifo)},
                            .columns = static_cast<int>(columns),
                            .rows = static_cast<int>(rows)});
    if (!session) return fail(session.error());
    TmuxPane pane(std::move(*session));
    pane.dir_ = std::move(dir);
    // The FIFO opens for writing once cat has opened it for reading.
    const auto end = Clock::now() + deadline;
    while (!pane.fifo_) {
        // Without O_NONBLOCK the open would block until a reader comes, and the deadline could not
        // end the wait. ENXIO means there is no reader yet; other errors are final.
        pane.fifo_.reset(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (pane.fifo_) break;
        if (errno != ENXIO) return fail(system_error_text(errno));
        if (Clock::now() >= end) return fail("timed out waiting for the pane's reader");
        std::this_thread::sleep_for(poll_interval);
    }
    // Back to blocking writes, so a full FIFO makes the writer wait for cat instead of failing
    // with EAGAIN.
    if (::fcntl(pane.fifo_.get(), F_SETFL, 0) != 0) return fail(system_error_text(errno));
    return pane;
}

Result<PaneState> TmuxPane::write(std::string_view bytes) {
    // A title set after the bytes tells when the terminal has read them all.
    const std::string title = "written-" + std::to_string(++writes_);
    std::string all(bytes);
    // The counter makes each title new, so one left from an earlier write is not taken for this
    // one.
    all += "\x1b]2;" + title + "\x07";
    if (auto written = write_fd_fully(fifo_.get(), all); !written) return fail(written.error());
    // One tmux call reads the title, the cursor and every line (each call costs a client start).
    PaneState state;
    const auto read = poll_until(
        [&]() -> Result<bool> {
            auto shown = session_.tmux({"display-message", "-p",
                                        "#{pane_title} #{cursor_x} #{cursor_y} #{history_size} "
                                        "#{cursor_flag}",
                                        ";", "capture-pane", "-p", "-S", "-", "-E", "-"});
            if (!shown) return fail(shown.error());
            // The first line holds the five display-message values, and the lines after it are the
            // captured pane.
            std::istringstream in(*shown);
            std::string seen;
            std::size_t y = 0, history = 0;
            int flag = 0;
            if (!(in >> seen >> state.cursor.x >> y >> history >> flag)) {
                return fail("unreadable pane state: " + *shown);
            }
            if (seen != title) return false;
            // cursor_y counts from the top of the screen: with 10 lines of history and y at 2, the
            // row is 12.
            state.cursor.row = history + y;
            state.history = history;
            state.cursor.shown = flag != 0;
            std::string line;
            std::getline(in, line);  // the rest of the first line
            state.lines.clear();
            while (std::getline(in, line)) {
                // For a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so
                // the whole line is erased.
                line.erase(line.find_last_not_of(' ') + 1);
                state.lines.push_back(std::move(line));
            }
            while (!state.lines.empty() && state.lines.back().empty()) state.lines.pop_back();
            return true;
        },
        "the pane to take the bytes in");
    if (!read) return fail(read.error());
    return state;
}

Result<void> TmuxPane::resize(std::size_t columns) {
    auto resized = session_.tmux({"resize-window", "-x", std::to_string(columns)});
    if (!resized) return fail(resized.error());
    return poll_until(
        [&]() -> Result<bool> {
            auto width = session_.tmux({"display-message", "-p", "#{pane_width}"});
            if (!width) return fail(width.error());
            // tmux ends its output with a line feed, so the compared text needs one too.
            return *width == std::to_string(columns) + "\n";
        },
        "the pane's new width");
}

}  // namespace moxel::testing
