#pragma once
// Unicode case mapping.
#include <string>
#include <string_view>

namespace moxel {

// Full Unicode lower-casing: the one-to-many mapping of U+0130 and the final form of capital
// sigma at the end of a word included. Invalid UTF-8 becomes U+FFFD first.
std::string to_lower_full(std::string_view text);

}  // namespace moxel
