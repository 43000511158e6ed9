#pragma once
// What the whole-text repair of tool-call arguments (partial_json.cpp) and the incremental parser
// (json_prefix_parser.h) share: the attempt limit, number reading and string escapes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/src/json.h"

namespace moxel {

// How many prefixes of a text the partial parse tries, longest first.
inline constexpr std::size_t kMaxAttempts = 8192;

std::optional<Json> parse_strictly(std::string_view text);

// A number beyond the range of a double becomes the largest double of its sign. The JSON reader
// refuses such numbers, which would make a complete argument text lose its other members.
std::optional<double> overflowing_number(std::string_view number);

// A number token's value, with overflowing numbers clamped as above.
std::optional<Json> parse_number(std::string_view number);

bool is_digit(char c);
bool is_hex(char c);
int hex_value(char c);

// Bytes of the run of white-space characters at the end of the text.
std::size_t trailing_white_space_bytes(std::string_view text);

// Characters from byte `from` to byte `to`, counted only as far as the attempt limit.
std::size_t chars_between(std::string_view text, std::size_t from, std::size_t to);

}  // namespace moxel
