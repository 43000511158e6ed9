#pragma once
// Unicode white space (the White_Space property), for trimming texts that people type.
#include <cstddef>
#include <string_view>

namespace moxel {

bool is_unicode_space(char32_t code_point);

// `text` without leading and trailing Unicode white space. Invalid UTF-8 is never trimmed.
std::string_view trim_unicode_space(std::string_view text);
// Whether `text` holds nothing but Unicode white space (or nothing at all).
bool is_unicode_blank(std::string_view text);
// The same at the end only.
std::string_view trim_trailing_unicode_space(std::string_view text);

// The byte length of the white-space character that `text` begins with; 0 when it begins with
// anything else.
std::size_t unicode_space_length_at(std::string_view text);

}  // namespace moxel
