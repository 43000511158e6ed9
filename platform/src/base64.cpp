#include "platform/src/base64.h"

namespace moxel {

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.resize(base64_encoded_size(bytes.size()));
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0, o = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[o++] = kAlphabet[(n >> 18) & 63];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = kAlphabet[(n >> 6) & 63];
        out[o++] = kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = in[i] << 16;
        if (rest == 2) n |= in[i + 1] << 8;
        out[o++] = kAlphabet[(n >> 18) & 63];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

}  // namespace moxel
