/*
 * Scans the UTF-8 text byte by byte, swapping control characters for visible ones and copying all
 * other bytes unchanged.
 */
#include "tui/src/markdown/terminal_safe_text.h"

#include "platform/src/utf8.h"

namespace moxel {

std::string terminal_safe_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n') {
            // The control pictures follow the order of the codes: 0x1B gives U+241B.
            append_utf8(out, U'\u2400' + byte);
        } else if (byte == 0x7F) {
            append_utf8(out, U'\u2421');
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: C1 controls such as the one-byte CSI.
            append_utf8(out, U'\uFFFD');
            // Skips the second byte of the pair, which would otherwise be copied as a stray
            // continuation byte.
            ++i;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

}  // namespace moxel
