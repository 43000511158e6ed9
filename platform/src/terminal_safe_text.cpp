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

namespace {

// The bytes a control can start with: the C0 controls, DEL, and the lead byte of the C1 ones.
bool may_start_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || byte == 0xC2;
}

}  // namespace

std::string terminal_safe_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Bytes that start no control are copied a run at a time.
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (!may_start_control(text[i])) {
            ++i;
            continue;
        }
        out.append(text.substr(copied, i - copied));
        if (const std::size_t taken = append_control_symbol(out, text, i)) {
            i += taken;
        } else {
            out += text[i];
            ++i;
        }
        copied = i;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace moxel
