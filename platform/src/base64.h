#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moxel {

// The length of the encoding of `bytes` bytes: 4 * ceil(bytes / 3).
constexpr std::uint64_t base64_encoded_size(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

std::string base64_encode(std::string_view bytes);

// The bytes of a standard base64 text (padded to a multiple of 4, no white space); nothing when
// the text is not one.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace moxel
