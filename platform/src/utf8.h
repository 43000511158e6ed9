#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace moxel {

// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD (one replacement per
// maximal invalid subpart, as the Unicode standard recommends).
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The length of the longest prefix of `bytes` that ends on a character boundary.
std::size_t utf8_complete_prefix(std::string_view bytes);

// True for the bytes 0x80-0xBF, which continue a sequence instead of starting a character.
constexpr bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The length of the sequence that `lead` starts, as its high bits announce: 1 for ASCII and for
// a byte that cannot start a sequence.
constexpr std::size_t utf8_sequence_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    return byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
}

// The number of characters (code points) of UTF-8 text: the bytes that start one.
std::size_t utf8_length(std::string_view text);

// The byte offset where character number `count` starts (0-based), or the size of the text when
// it has no more than `count` characters.
std::size_t utf8_offset_of_character(std::string_view text, std::size_t count);

// The byte length of the character that starts at `pos`: its first byte and the continuation
// bytes after it. At least 1, so that stepping by it always moves on.
std::size_t utf8_character_bytes_at(std::string_view text, std::size_t pos);

// One well-formed UTF-8 sequence and its length in bytes.
struct Utf8Character {
    char32_t code_point;
    std::size_t length;
};

// The character at `pos` when it is well-formed UTF-8 (no overlong form, no surrogate, at most
// U+10FFFF, not cut off by the end of the text); nothing otherwise.
std::optional<Utf8Character> decode_utf8_at(std::string_view text, std::size_t pos);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace moxel
