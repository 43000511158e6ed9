#pragma once
// Measuring and hard-cutting styled text for code frames and table cells, with the measure the
// rest of the toolkit uses: escape sequences take no columns, every grapheme cluster its width (so
// an emoji sequence or a Hangul syllable of jamo is measured as the terminal draws it, and a cut
// never splits one).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace moxel {

std::size_t styled_text_width(std::string_view text);

// Chunks of at most `width` columns, cut between grapheme clusters without regard to words. A
// width of 0 keeps the text whole; an empty text is one empty chunk; a cluster wider than the
// width stands alone in its chunk.
std::vector<std::string> hard_wrap_styled(std::string_view text, std::size_t width);

// The text when it fits into `width` columns; otherwise its longest start of at most `width` - 1
// columns (the escape sequences up to the cut kept) followed by "…", so a cut shows as one.
std::string cut_styled_with_ellipsis(std::string_view text, std::size_t width);

}  // namespace moxel
