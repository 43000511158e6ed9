#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding).
#include <cstdint>
#include <string>
#include <string_view>

namespace moxel {

// The length of the encoding of `bytes` bytes: 4 * ceil(bytes / 3).
constexpr std::uint64_t base64_encoded_size(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

std::string base64_encode(std::string_view bytes);

}  // namespace moxel
