#pragma once
// Tool names as the providers accept them: 1 to 64 characters of [A-Za-z0-9_-]. A request that
// carries one other name is rejected whole, so every tool we offer must keep to this form.
#include <cstddef>
#include <string>
#include <string_view>

namespace moxel {

inline constexpr std::size_t kMaxToolNameLength = 64;

bool is_valid_tool_name(std::string_view name);

// Every character outside [A-Za-z0-9_-] (a UTF-8 sequence counts as one character, each byte
// of an invalid sequence as one) becomes "_", and the result is cut to 64 characters.
std::string sanitize_tool_name(std::string_view name);

}  // namespace moxel
