/*
 * Checks sha256 against the well-known digests of the empty string and "abc", compared as
 * lower-case hex.
 */
#include "platform/src/sha256.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace moxel {
namespace {

std::string hex(const Sha256Digest& digest) {
    std::string out;
    // Two digits per byte keep leading zeros: 0x01 gives "01".
    for (std::uint8_t byte : digest) out += fmt::format("{:02x}", byte);
    return out;
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace moxel
