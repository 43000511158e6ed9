#pragma once

#include <cstddef>
#include <string_view>

namespace moxel {

// How many times `byte` occurs in `text`, many bytes at a time: std::count stays byte by byte
// at -O2, and counting newlines is a large part of a search's time.
std::size_t count_byte(std::string_view text, char byte);

}  // namespace moxel
