#include "platform/src/tool_output_text.h"

#include "platform/src/utf8.h"

namespace moxel {
namespace {

constexpr unsigned char esc_byte = 0x1B;
constexpr unsigned char bel_byte = 0x07;
// The second byte of an 8-bit control (U+0080 to U+009F) in UTF-8 follows this lead byte.
constexpr unsigned char c1_lead = 0xC2;

unsigned char byte_at(std::string_view line, std::size_t at) {
    return static_cast<unsigned char>(line[at]);
}

bool is_c1_at(std::string_view line, std::size_t at) {
    return at + 1 < line.size() && byte_at(line, at) == c1_lead && byte_at(line, at + 1) >= 0x80 &&
           byte_at(line, at + 1) <= 0x9F;
}

// Past the parameters and the final byte of a CSI sequence whose body starts at `at`. A byte
// that cannot belong to one ends the broken sequence and is left for the caller.
std::size_t skip_control_sequence(std::string_view line, std::size_t at) {
    for (; at < line.size(); ++at) {
        const unsigned char byte = byte_at(line, at);
        if (byte >= 0x40 && byte <= 0x7E) return at + 1;
        if (byte < 0x20 || byte > 0x3F) return at;
    }
    return at;
}

// Past the terminator of a string sequence (OSC, DCS, SOS, PM, APC) whose body starts at `at`:
// BEL, ESC "\" or the 8-bit ST. Another ESC ends it and starts a sequence of its own, as on a
// terminal.
std::size_t skip_control_string(std::string_view line, std::size_t at) {
    for (; at < line.size(); ++at) {
        const unsigned char byte = byte_at(line, at);
        if (byte == bel_byte) return at + 1;
        if (byte == esc_byte) return at + 1 < line.size() && line[at + 1] == '\\' ? at + 2 : at;
        if (byte == c1_lead && at + 1 < line.size() && byte_at(line, at + 1) == 0x9C) return at + 2;
    }
    return at;
}

bool introduces_control_string(unsigned char final) {
    return final == ']' || final == 'P' || final == 'X' || final == '^' || final == '_';
}

// Past the sequence whose ESC stood just before `at`.
std::size_t skip_escape_sequence(std::string_view line, std::size_t at) {
    if (at >= line.size()) return at;
    const unsigned char kind = byte_at(line, at);
    if (kind == '[') return skip_control_sequence(line, at + 1);
    if (introduces_control_string(kind)) return skip_control_string(line, at + 1);
    std::size_t end = at;
    while (end < line.size() && byte_at(line, end) >= 0x20 && byte_at(line, end) <= 0x2F) ++end;
    if (end < line.size() && byte_at(line, end) >= 0x30 && byte_at(line, end) <= 0x7E)
        return end + 1;
    return end;  // a lone ESC, or one cut off after its intermediate bytes
}

// Past the sequence of the 8-bit control whose two UTF-8 bytes end just before `at`.
std::size_t skip_c1_sequence(std::string_view line, std::size_t at, unsigned char control) {
    if (control == 0x9B) return skip_control_sequence(line, at);
    if (control == 0x9D || control == 0x90 || control == 0x98 || control == 0x9E || control == 0x9F)
        return skip_control_string(line, at);
    return at;
}

std::string without_escape_sequences(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t at = 0; at < line.size();) {
        if (byte_at(line, at) == esc_byte) {
            at = skip_escape_sequence(line, at + 1);
        } else if (is_c1_at(line, at)) {
            at = skip_c1_sequence(line, at + 2, byte_at(line, at + 1));
        } else {
            out += line[at];
            ++at;
        }
    }
    return out;
}

// What a terminal leaves of a redrawn line: the text after its last carriage return.
std::string_view last_state(std::string_view line) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t last_cr = line.rfind('\r');
    return last_cr == std::string_view::npos ? line : line.substr(last_cr + 1);
}

// What a terminal leaves of a line with backspaces in it: each moves the cursor back one
// character, and what comes after overwrites from there. The controls that move nothing are
// dropped here, so that they take no place.
std::string with_backspaces_applied(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t cursor = 0;  // in `out`, always at the start of a character
    for (std::size_t at = 0; at < line.size();) {
        const unsigned char byte = byte_at(line, at);
        if (byte == '\b') {
            if (cursor > 0) --cursor;
            while (cursor > 0 && is_utf8_continuation(out[cursor])) --cursor;
            ++at;
            continue;
        }
        if (is_c1_at(line, at)) {
            at += 2;
            continue;
        }
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            ++at;
            continue;
        }
        std::size_t length = 1;
        while (at + length < line.size() && is_utf8_continuation(line[at + length])) ++length;
        std::size_t under = cursor < out.size() ? 1 : 0;
        while (cursor + under < out.size() && is_utf8_continuation(out[cursor + under])) ++under;
        out.replace(cursor, under, line.substr(at, length));
        cursor += length;
        at += length;
    }
    return out;
}

void append_drawable(std::string& out, std::string_view line) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char byte = byte_at(line, i);
        if (byte == '\t') {
            const std::size_t blanks = 8 - column % 8;
            out.append(blanks, ' ');
            column += blanks;
        } else if (byte < 0x20 || byte == 0x7F) {
            // dropped, DEL with the C0 controls: none of them draws anything
        } else if (is_c1_at(line, i)) {
            ++i;  // an 8-bit control left over from no sequence
        } else {
            out += static_cast<char>(byte);
            if (!is_utf8_continuation(static_cast<char>(byte)))
                ++column;  // one column per character
        }
    }
}

}  // namespace

std::string prepare_tool_output(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (true) {
        const std::size_t end = text.find('\n');
        const std::string line = without_escape_sequences(text.substr(0, end));
        const std::string_view state = last_state(line);
        if (state.find('\b') == std::string_view::npos)
            append_drawable(out, state);
        else
            append_drawable(out, with_backspaces_applied(state));
        if (end == std::string_view::npos) break;
        out += '\n';
        text.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace moxel
