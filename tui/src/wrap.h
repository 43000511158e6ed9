#pragma once
// Word wrap for styled text: every output line can be drawn on its own, because a broken style is
// closed at the end of a line and reopened at the start of the next.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace moxel {

// Lines of at most `width` columns (0 counts as 1), one paragraph per "\n"; never empty. A word
// wider than the width is split by grapheme cluster.
std::vector<std::string> wrap_styled_text(std::string_view text, std::size_t width);

// The last `rows` lines of `wrap_styled_text(text, width)`, and in `total` how many it has: a line
// of megabytes is wrapped in one pass that keeps only the lines asked for.
std::vector<std::string> wrap_styled_text_tail(std::string_view text, std::size_t width,
                                               std::size_t rows, std::size_t& total);

}  // namespace moxel
