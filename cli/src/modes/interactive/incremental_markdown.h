#pragma once
// Markdown of a text that grows, such as a streamed answer, rendered without starting over on
// every delta: the lines of the completed top-level blocks are kept, and only the text from the
// last block boundary on is rendered again. The result always equals a render of the whole text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/src/theme.h"

namespace moxel {

struct IncrementalMarkdown {
    std::string done_source;              // the text up to the last boundary found so far
    std::vector<std::string> done_lines;  // its markdown lines
    std::size_t width = 0;
};

// The markdown lines of `text` at `width`, reusing what `state` kept of an earlier text that
// `text` continues.
std::vector<std::string> render_markdown_incrementally(IncrementalMarkdown& state,
                                                       std::string_view text, std::size_t width,
                                                       const Theme& theme);

// The byte offset of the last top-level block boundary in `text` at or after `from` (a line
// start of `text` outside every open block), or `from` when there is none: the start of a line
// that follows a blank line and can only begin a new block, outside fenced code. Nothing counts
// after an HTML line, whose content may run on into later blocks.
std::size_t last_block_boundary(std::string_view text, std::size_t from);

}  // namespace moxel
