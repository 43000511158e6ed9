/*
 * Encodes bytes for OAuth requests, either as percent escapes or as base64url. The latter takes
 * ordinary base64, strips the padding and swaps the two characters that have a meaning of their
 * own in URLs.
 */
#include "auth/src/oauth/oauth_encoding.h"

#include "platform/src/base64.h"

namespace moxel {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (is_unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string base64url_encode(std::string_view bytes) {
    // The bytes FB FF give "+/8=", which ends as "-_8".
    std::string out = base64_encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

}  // namespace moxel
