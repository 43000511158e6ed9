#pragma once
// Markdown of a text that grows, such as a streamed answer, rendered without starting over on
// every delta: the lines of the completed top-level blocks are kept, and only the text from the
// last block boundary on is rendered again. The result always equals a render of the whole text.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/shared_text.h"
#include "tui/src/theme.h"

namespace moxel {

struct MarkdownFence {
    char mark = '`';
    std::size_t length = 0;
    std::size_t indent = 0;
    bool closes_only = false;  // nothing but white space after the run
};

// Follows the fenced code blocks that may be open at each line. A fence inside a list item is
// told from one at the top level only by the item's indentation; where the two readings could
// part, the scan gives up rather than guess.
class BoundaryScan {
  public:
    // Whether a new block starts at this line, then takes the line into the state.
    bool boundary_at(std::string_view line);

    bool poisoned() const { return poisoned_; }

  private:
    void take_fenced_line(std::size_t indent_columns, bool blank,
                          const std::optional<MarkdownFence>& fence);

    std::optional<MarkdownFence> open_fence_;
    bool after_closed_fence_ = false;  // a top-level fence closed on the line before
    bool ambiguous_ = false;
    bool previous_blank_ = false;
    bool in_list_ = false;
    bool poisoned_ = false;
};

// Where the search for block boundaries has got to in a text that grows: the line it goes on
// from, what it knew there, and the last boundary it found after `from`.
struct BoundaryScanProgress {
    std::size_t from = 0;
    std::size_t next_line = 0;
    std::size_t boundary = 0;
    BoundaryScan scan;
};

// A fenced code block still open at the end of the text, such as a long file being written out:
// its complete lines are framed once, only the last one again on each render.
struct OpenCodeBlock {
    std::size_t from = 0;        // where it starts in the text
    std::string source;          // its opening line and the complete lines framed so far
    std::size_t kept_lines = 0;  // the lines after the completed blocks' that show those
};

struct IncrementalMarkdown {
    // The text up to the last boundary found so far: a part of the buffer of the text rendered
    // last, kept instead of a copy, or a copy for a caller that has no such buffer.
    SharedText done_buffer;
    std::size_t done_from = 0;
    std::size_t done_size = 0;
    std::size_t done_lines = 0;  // how many of the lines rendered last belong to it
    std::size_t width = 0;
    std::size_t last_size = 0;      // of the text rendered last
    bool link_definitions = false;  // that text held one
    OpenCodeBlock open_code;
    BoundaryScanProgress scan;

    std::string_view done_source() const { return done_buffer.view().substr(done_from, done_size); }
};

// What becomes of each markdown line on screen (a margin, a colour); kept with the lines, so
// it must stay the same for one state.
using MarkdownLineFinish = std::function<std::string(const std::string&)>;

// Makes `lines` the markdown lines of `text` at `width`, each finished by `finish`. `lines` is
// what the last call with `state` left there: the lines of the completed blocks of an earlier
// text that `text` continues stay, only the rest is rendered again. With `extends_last` the
// caller knows that `text` continues the text of that call, which then need not be compared.
// `text` may lie in the buffer of `buffer`, which the state then keeps instead of copying it.
void render_markdown_incrementally(IncrementalMarkdown& state, std::string_view text,
                                   std::size_t width, const Theme& theme,
                                   const MarkdownLineFinish& finish,
                                   std::vector<std::string>& lines, bool extends_last = false,
                                   const SharedText* buffer = nullptr);

// Whether a link reference definition may end at some "]:" of `text` at or after `from`: one
// whose label can begin at a line's start (after any quote and list markers) no further back
// than a label can reach, with no blank line between. Code such as "-> dict[str, int]:" is not.
bool may_hold_link_definition(std::string_view text, std::size_t from);

// The byte offset of the last top-level block boundary in `text` at or after `from` (a line
// start of `text` outside every open block), or `from` when there is none: the start of a line
// that follows a blank line and can only begin a new block, outside fenced code. Nothing counts
// after an HTML line, whose content may run on into later blocks.
std::size_t last_block_boundary(std::string_view text, std::size_t from);
// The same, going on from where `progress` stopped in an earlier, shorter text of which `text`
// is the continuation.
std::size_t last_block_boundary(std::string_view text, BoundaryScanProgress& progress);

}  // namespace moxel
