#pragma once
// Stepping through UTF-8 one code point at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace moxel {

// The code point that starts at byte `at` and, in `length`, its byte length. A byte that starts
// no valid sequence is nothing, with a length of 1, so a walk always moves on.
std::optional<char32_t> decode_code_point(std::string_view text, std::size_t at,
                                          std::size_t& length);

// The code points of `text`; invalid UTF-8 becomes U+FFFD, one per maximal invalid subpart.
std::u32string decode_code_points_lossy(std::string_view text);

// The UTF-8 encoding of code points.
std::string encode_code_points(std::u32string_view points);

// C0 controls, DEL and C1 controls: never typed into a field, never drawn as they are.
constexpr bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// `text` without its control characters and without bytes that start no valid UTF-8 sequence.
std::string without_control_characters(std::string_view text);

}  // namespace moxel
