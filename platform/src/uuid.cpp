/*
 * Makes version 7 and version 4 UUIDs from 16 random bytes and prints them as hexadecimal text.
 * The random fill must come first, because the time, version and variant then overwrite parts of
 * it.
 */
#include "platform/src/uuid.h"

#include <array>
#include <chrono>

#include "platform/src/random_bytes.h"

namespace moxel {

namespace {

std::string format_uuid(const std::array<unsigned char, 16>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give digit groups of 8, 4, 4, 4 and 12.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0xF]);
    }
    return out;
}

void set_version_and_variant(std::array<unsigned char, 16>& bytes, unsigned version) {
    // The version takes the high half of byte 6, so 7 gives 0x70 to 0x7F; the variant sets the top
    // two bits of byte 8 to 10.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | (version << 4));
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
}

std::uint64_t unix_millis_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 counts as 0 instead of wrapping to a huge number.
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace

std::string uuid_v7_at(std::uint64_t unix_millis) {
    std::array<unsigned char, 16> bytes{};
    fill_random_bytes(bytes.data(), bytes.size());
    // The low 48 bits of the time go in most significant byte first, so the texts sort by
    // millisecond; within one millisecond their order is random.
    for (int i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned char>(unix_millis >> (8 * (5 - i)));
    set_version_and_variant(bytes, 7);
    return format_uuid(bytes);
}

std::string new_uuid_v7() { return uuid_v7_at(unix_millis_now()); }

std::string new_uuid_v4() {
    std::array<unsigned char, 16> bytes{};
    fill_random_bytes(bytes.data(), bytes.size());
    set_version_and_variant(bytes, 4);
    return format_uuid(bytes);
}

std::string uuid_simple_form(const std::string& hyphenated) {
    std::string out;
    out.reserve(32);
    for (char c : hyphenated)
        if (c != '-') out.push_back(c);
    return out;
}

}  // namespace moxel
