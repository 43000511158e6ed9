/*
 * Decodes, checks, measures and encodes UTF-8. Lossy decoding, validation and decoding at a
 * position share one strict check, valid_sequence_length(), and so agree on what is well formed.
 * The counting and offset functions look only at whether a byte is a continuation byte, so their
 * results are true character positions just for valid text.
 */
#include "platform/src/utf8.h"

namespace moxel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `pos`, or 0 with `bad` set to the number of
// bytes forming the maximal invalid subpart.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos, std::size_t& bad) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) return 1;
    std::size_t need;
    // These bounds apply to the second byte alone; later bytes have the full range 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // A smaller second byte would be an overlong form of a code point below U+0800.
        if (b0 == 0xE0) lo = 0xA0;
        // ED A0 80 would be U+D800, the first surrogate.
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        // F4 8F BF BF is U+10FFFF, the last code point.
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Reached by a stray continuation byte, by C0 and C1, which could start only overlong
        // forms, and by F5 and above.
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (pos + i >= s.size()) {
            bad = i;
            return 0;
        }
        unsigned char b = byte(pos + i);
        unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            // The byte that fails is not counted, as it may start a character itself: E2 82 41
            // fails at i = 2, so E2 82 becomes one replacement and 41 is read afresh.
            bad = i;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    // A first guess only: one invalid byte grows to the three bytes of the replacement.
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t bad = 0;
        std::size_t len = valid_sequence_length(bytes, pos, bad);
        if (len) {
            out.append(bytes.substr(pos, len));
            pos += len;
        } else {
            out.append(kReplacement);
            pos += bad;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t bad = 0;
        std::size_t len = valid_sequence_length(bytes, pos, bad);
        if (!len) return false;
        pos += len;
    }
    return true;
}

std::size_t utf8_complete_prefix(std::string_view bytes) {
    // Step back over at most three continuation bytes to the last lead byte.
    std::size_t n = bytes.size();
    std::size_t back = 0;
    while (back < 4 && back < n && is_utf8_continuation(bytes[n - 1 - back])) ++back;
    // Empty text, or a few continuation bytes with no lead byte, has nothing to cut back to and
    // counts whole.
    if (back == n) return n;
    const std::size_t want = utf8_sequence_length(bytes[n - 1 - back]);
    // For 61 E2 82, back is 1 and the lead byte wants 3, so the incomplete character is cut and 1
    // is returned. If the last sequence has all its bytes, the whole size is.
    return back + 1 < want ? n - 1 - back : n;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text) count += !is_utf8_continuation(byte);
    return count;
}

std::size_t utf8_offset_of_character(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_utf8_continuation(text[i])) continue;
        // `seen` is the number of characters that started before this byte, hence the comparison
        // before the increment.
        if (seen++ == count) return i;
    }
    return text.size();
}

std::size_t utf8_character_bytes_at(std::string_view text, std::size_t pos) {
    std::size_t end = pos + 1;
    while (end < text.size() && is_utf8_continuation(text[end])) ++end;
    return end - pos;
}

std::optional<Utf8Character> decode_utf8_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return std::nullopt;
    std::size_t bad = 0;
    const std::size_t length = valid_sequence_length(text, pos, bad);
    if (length == 0) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    // The lead byte keeps 7, 5, 4 or 3 bits; each continuation byte 6.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // For C3 A9 the lead byte gives 3, and 3 << 6 combined with 0x29 gives U+00E9.
    char32_t code_point = byte(0) & kLeadMask[length];
    for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (byte(i) & 0x3Fu);
    return Utf8Character{code_point, length};
}

// The limits are what 7, 11 and 16 payload bits can hold: 0x307 takes the second branch and
// becomes CC 87. The value is not checked, so the caller must pass no surrogate and nothing above
// 0x10FFFF to get well-formed text.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace moxel
