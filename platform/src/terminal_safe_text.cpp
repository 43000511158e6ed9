#include "platform/src/terminal_safe_text.h"

#include "platform/src/utf8.h"

namespace moxel {

std::size_t append_control_symbol(std::string& out, std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 && byte != '\t' && byte != '\n') {
        append_utf8(out, U'\u2400' + byte);
        return 1;
    }
    if (byte == 0x7F) {
        append_utf8(out, U'\u2421');
        return 1;
    }
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
        // U+0080 to U+009F: C1 controls such as the one-byte CSI.
        append_utf8(out, U'\uFFFD');
        return 2;
    }
    return 0;
}

std::string terminal_safe_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t taken = append_control_symbol(out, text, i)) {
            i += taken;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

}  // namespace moxel
