#pragma once
// A real terminal for tests: one tmux pane (a TmuxSession) whose program copies whatever the test
// writes into a FIFO straight to the screen. Waits poll tmux with a deadline.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/result.h"
#include "platform/src/unique_fd.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tmux_session.h"

namespace moxel::testing {

struct PaneCursor {
    std::size_t x = 0;
    std::size_t row = 0;  // counted from the first line of the history
    bool shown = false;

    bool operator==(const PaneCursor&) const = default;
};

struct PaneState {
    // Every line of the history and the screen, trailing blanks cut, trailing empty lines dropped.
    std::vector<std::string> lines;
    PaneCursor cursor;
    std::size_t history = 0;  // how many of the lines have left the screen
};

class TmuxPane {
  public:
    // Whether the tmux program can be found; tests skip without it.
    static bool available();

    // A pane of `columns` x `rows` cells without a status line.
    static Result<TmuxPane> start(std::size_t columns, std::size_t rows);

    TmuxPane(TmuxPane&&) noexcept = default;

    // Writes the bytes, waits until the terminal has taken all of them in, and reads it then.
    Result<PaneState> write(std::string_view bytes);
    Result<void> resize(std::size_t columns);

  private:
    explicit TmuxPane(TmuxSession session) : session_(std::move(session)) {}

    TmuxSession session_;
    std::unique_ptr<TempDir> dir_;  // holds the FIFO
    UniqueFd fifo_;
    std::size_t writes_ = 0;
};

}  // namespace moxel::testing
