#pragma once
// One nesting limit for every JSON reader. Values are copied and written recursively, so a text
// that nests deeper than this is refused where it is read, with an error that says where.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace moxel {

inline constexpr int kMaxJsonDepth = 512;

// The byte offset of the first bracket (outside strings) that opens level kMaxJsonDepth + 1, or
// nothing. Only brackets and strings are looked at: the syntax is left to the reader.
std::optional<std::size_t> json_too_deep_at(std::string_view text);

// "{message} at line {} column {}" for a byte offset of the text (lines and columns from 1).
std::string json_error_at(std::string_view text, std::size_t offset, std::string_view message);

// The error of a text that nests too deep: "recursion limit exceeded at line 1 column 513".
std::string json_depth_error(std::string_view text, std::size_t offset);

}  // namespace moxel
