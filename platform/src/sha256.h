#pragma once
// SHA-256 over OpenSSL (its libcrypto, opened on first use).
#include <array>
#include <cstdint>
#include <string_view>

namespace moxel {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

}  // namespace moxel
