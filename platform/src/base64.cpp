/*
 * Converts between bytes and base64 text by packing three bytes into a 24-bit number and reading
 * it as four 6-bit values, or the reverse. Encoding cannot be refused; decoding returns nothing at
 * the first character that does not belong.
 */
#include "platform/src/base64.h"

namespace moxel {

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.resize(base64_encoded_size(bytes.size()));
    // Read as unsigned, so that a byte above 0x7F is not sign-extended over its neighbours when
    // shifted.
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0, o = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
        const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[o++] = kAlphabet[(n >> 18) & 63];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = kAlphabet[(n >> 6) & 63];
        out[o++] = kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits: "M" alone gives 19 and 16, then two padding signs,
        // so "TQ==".
        std::uint32_t n = in[i] << 16;
        if (rest == 2) n |= in[i + 1] << 8;
        out[o++] = kAlphabet[(n >> 18) & 63];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

namespace {

// The 6-bit value of a base64 character; -1 for any other byte.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (text.ends_with("==")) {
        padding = 2;
    } else if (text.ends_with('=')) {
        padding = 1;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int value = 0;
            // An equals sign counts as zero only in the padding places of the last group. Anywhere
            // else base64_value rejects it.
            if (c == '=' && last && k >= 4 - padding) {
                value = 0;
            } else {
                value = base64_value(c);
                if (value < 0) return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(value);
        }
        out += static_cast<char>((n >> 16) & 0xFF);
        // Padding tells how many bytes of the last group are real: "TQ==" yields one, a single "="
        // yields two.
        if (!last || padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (!last || padding < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

}  // namespace moxel
