#pragma once
// The inline frame renderer: the UI draws a region at the bottom of the normal screen (no alternate
// screen). Each frame is a full list of styled lines; the renderer remembers the last one and
// writes only the rows that changed, inside synchronized-output brackets, with the terminal's
// cursor placed where the frame's cursor marker stood.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moxel {

// Put by the editor view where the cursor stands; takes no columns and never reaches the terminal.
inline constexpr std::string_view cursor_marker = "\x1b_qo:c\x07";

struct FrameCursor {
    std::size_t row = 0;  // index into the frame's lines
    std::size_t col = 0;  // terminal columns

    bool operator==(const FrameCursor&) const = default;
};

struct PreparedFrame {
    std::optional<FrameCursor> cursor;
    std::vector<std::string> lines;
};

// Finds the cursor (the first marker of the first line that has one), removes that marker, cuts
// every line to `width` and ends every non-empty line with a full style and hyperlink reset.
PreparedFrame prepare_frame_lines(const std::vector<std::string>& lines, std::size_t width);

// prepare_frame_lines for the frames of one screen, one after the other: the lines of the last
// frame are kept prepared by their text, since most rows of a frame are rows of the frame before
// (a streamed answer's earlier lines, the editor, the status line) and fitting a line to the width
// measures every character of it.
class FramePreparer {
  public:
    // The frame of `lines`, which it keeps to compare the next frame with; valid until the next
    // call. A line of the last frame is found where the lines before it suggest (rows move up
    // together as an answer grows) before it is looked up by its text, and its prepared form is
    // moved over, not copied.
    const PreparedFrame& prepare(std::vector<std::string> lines, std::size_t width);

  private:
    // The last frame's line with this text (whose hash is `hash`), if any.
    std::optional<std::size_t> find_last(std::string_view line, std::size_t hash);

    std::size_t width_ = 0;
    std::vector<std::string> last_lines_;  // the last frame's lines as given
    PreparedFrame last_;                   // and prepared, row for row
    PreparedFrame next_;
    // The hashes of last_lines_, row for row: a line's hash moves with it from frame to frame, so
    // only new lines are hashed.
    std::vector<std::size_t> last_hashes_;
    std::vector<std::size_t> next_hashes_;
    // An open-addressing index of last_lines_ by text, built on the first lookup of a frame:
    // slots hold a row + 1, 0 when empty.
    std::vector<std::uint32_t> index_;
    bool index_built_ = false;
    // Where each row of the last frame went in the new one, + 1: a row taken twice (blank lines,
    // rules) is copied from its first place.
    std::vector<std::uint32_t> taken_at_;
};

// "\x1b[{n}A" / "\x1b[{n}B"; empty for 0, so no move with a count of 0 is ever written.
std::string cursor_up_seq(std::size_t n);
std::string cursor_down_seq(std::size_t n);

// Appends every line followed by "\r\n".
void join_crlf(std::string& out, const std::vector<std::string>& lines);

// Every move starts from `cursor_row`, the row where the terminal cursor really stands after the
// last write (the frame's cursor row while it is shown, else the row the paint ended on), so
// hidden cursors, shrinking frames and width changes never leave the bookkeeping a row off.
class Renderer {
  public:
    // Forgets the previous frame; the next inline paint clears the screen and draws every line.
    void reset();

    // The whole screen from the top; `prepared` holds exactly `rows` lines of a terminal `width`
    // columns wide. Right after another full paint of the same size only what differs is written
    // (a spinner tick under a long transcript changes one cell). With `new_output` in this paint
    // and the one before, lines that leave the top of the screen as new ones arrive below them
    // are scrolled off into the terminal's scrollback; without it (the frame shows an overlay or
    // an earlier part of the output) the screen is only written over.
    std::string paint_full(const PreparedFrame& prepared, std::size_t rows, std::size_t width,
                           bool new_output = true);

    // The changes since the last inline paint; empty when neither a row nor the cursor changed.
    // After a width change the frame is redrawn from its top, found by counting the rows its lines
    // take once the terminal has re-wrapped them at the new width.
    std::string paint_inline(const PreparedFrame& prepared, std::size_t width);

    // The move from where the cursor stands to the start of the row just below the last frame,
    // written on the way out so the shell's prompt follows the frame instead of landing in it.
    // Empty when nothing was painted. The renderer is new again afterwards.
    std::string finish();
    // What finish would write now, leaving the renderer as it is.
    std::string epilogue() const;

    bool cursor_shown = false;
    // Where the last write left the terminal cursor, relative to the top row of the region.
    std::size_t cursor_row = 0;
    std::size_t cursor_col = 0;
    std::vector<std::string> prev_lines;
    std::size_t prev_width = 0;
    bool has_frame = false;
    bool clear_pending = false;
    // The last paint was a full one of `full_rows` rows (the next inline paint clears anyway).
    bool full_frame = false;
    std::size_t full_rows = 0;
    // What the last full paint put on the screen.
    std::vector<std::string> full_lines;
    std::optional<FrameCursor> full_cursor;
    bool full_new_output = false;  // the last full paint showed the newest output

  private:
    // Rows between the frame's top and the cursor once a terminal re-wrapped the previous lines at
    // `width` (terminals that do not re-wrap see no line wider than before when growing).
    std::size_t rows_above_cursor_at(std::size_t width) const;
    void place_cursor(const std::optional<FrameCursor>& cursor, std::size_t bottom);
    // After a full paint of the same size: the rows that differ, after scrolling the top part up
    // when new lines arrived above rows that stay.
    std::string repaint_changed_rows(const PreparedFrame& prepared, bool may_scroll);
    std::optional<std::string> patch_inline(const PreparedFrame& prepared, std::size_t row);
};

}  // namespace moxel
