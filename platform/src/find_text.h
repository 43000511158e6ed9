#pragma once

#include <cstddef>
#include <string_view>

namespace moxel {

// Where `needle` first occurs in `text` (std::string_view::npos when it does not), sixteen
// positions at a time: the C library's memmem goes a byte or two at a time and was the largest
// part of a plain-text search's own time.
std::size_t find_text(std::string_view text, std::string_view needle);

}  // namespace moxel
