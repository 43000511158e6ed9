#pragma once
// Markdown of a text that grows, such as a streamed answer, rendered without starting over on
// every delta: the lines of the completed top-level blocks are kept, and only the text from the
// last block boundary on is rendered again. The result always equals a render of the whole text.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/src/theme.h"

namespace moxel {

struct IncrementalMarkdown {
    std::string done_source;     // the text up to the last boundary found so far
    std::size_t done_lines = 0;  // how many of the lines rendered last belong to it
    std::size_t width = 0;
    std::size_t last_size = 0;      // of the text rendered last
    bool link_definitions = false;  // that text held one
};

// What becomes of each markdown line on screen (a margin, a colour); kept with the lines, so
// it must stay the same for one state.
using MarkdownLineFinish = std::function<std::string(const std::string&)>;

// Makes `lines` the markdown lines of `text` at `width`, each finished by `finish`. `lines` is
// what the last call with `state` left there: the lines of the completed blocks of an earlier
// text that `text` continues stay, only the rest is rendered again. With `extends_last` the
// caller knows that `text` continues the text of that call, which then need not be compared.
void render_markdown_incrementally(IncrementalMarkdown& state, std::string_view text,
                                   std::size_t width, const Theme& theme,
                                   const MarkdownLineFinish& finish,
                                   std::vector<std::string>& lines, bool extends_last = false);

// The byte offset of the last top-level block boundary in `text` at or after `from` (a line
// start of `text` outside every open block), or `from` when there is none: the start of a line
// that follows a blank line and can only begin a new block, outside fenced code. Nothing counts
// after an HTML line, whose content may run on into later blocks.
std::size_t last_block_boundary(std::string_view text, std::size_t from);

}  // namespace moxel
