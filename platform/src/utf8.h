#pragma once
#include <string>
#include <string_view>

namespace moxel {

// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD (one replacement per
// maximal invalid subpart, as the Unicode standard recommends).
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The length of the longest prefix of `bytes` that ends on a character boundary.
std::size_t utf8_complete_prefix(std::string_view bytes);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace moxel
