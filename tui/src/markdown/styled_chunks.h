#pragma once
// Measuring and hard-cutting styled text by code point, for code frames and table cells. An escape
// sequence runs from ESC up to and including the next BEL or "m" and takes no columns, a TAB takes
// 3 columns as everywhere in the toolkit, every other character its Unicode display width.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace moxel {

std::size_t styled_text_width(std::string_view text);

// Chunks of at most `width` columns, cut between characters without regard to words. A width of 0
// keeps the text whole; an empty text is one empty chunk; a character wider than the width stands
// alone in its chunk.
std::vector<std::string> hard_wrap_styled(std::string_view text, std::size_t width);

}  // namespace moxel
