#pragma once
// TABs on their way to the terminal. The toolkit measures a TAB as 3 columns and keeps the byte
// while measuring and fitting, but a terminal moves a TAB to its next multiple of 8: a TAB that
// reached it would break frame borders and throw rows off the renderer's count. What is written
// carries blanks instead.
#include <cstddef>
#include <string>
#include <string_view>

namespace moxel {

// Every TAB becomes the blanks up to the next multiple of `stop` columns, counted from the start
// of the text (escape sequences take no columns).
std::string expand_tabs_to_stops(std::string_view text, std::size_t stop);

// Every TAB becomes `blanks` blanks; escape sequences are left as they are.
std::string replace_tabs(std::string_view text, std::size_t blanks);

}  // namespace moxel
