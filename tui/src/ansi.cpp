#include "tui/src/ansi.h"

#include <utf8proc.h>

#include <algorithm>
#include <string>
#include <utility>

#include "tui/src/code_point.h"
#include "tui/src/styled_pieces.h"

namespace moxel {
namespace {

constexpr char escape_byte = '\x1b';
constexpr char bel = '\x07';

std::optional<EscapeSequence> sequence_of(std::string_view text, std::size_t begin,
                                          std::size_t last) {
    const std::size_t length = last - begin + 1;
    return EscapeSequence{text.substr(begin, length), length};
}

// Decodes one code point as utf8proc's signed type; a stray byte is -1.
utf8proc_int32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
    const auto point = decode_code_point(text, at, length);
    return point ? static_cast<utf8proc_int32_t>(*point) : -1;
}

// The final bytes of the control sequences a styled text may hold: cursor moves, erases, SGR.
bool ends_control_sequence(char byte) {
    switch (byte) {
        case 'G':
        case 'H':
        case 'J':
        case 'K':
        case 'm':
            return true;
        default:
            return false;
    }
}

bool is_regional_indicator(utf8proc_int32_t point) { return point >= 0x1F1E6 && point <= 0x1F1FF; }

// A Hangul syllable starts with a leading consonant jamo or is a precomposed syllable; the vowel
// and trailing jamo that follow it in the cluster are drawn into the same two-column glyph.
bool starts_hangul_syllable(utf8proc_int32_t point) {
    return (point >= 0x1100 && point <= 0x115F) || (point >= 0xA960 && point <= 0xA97C) ||
           (point >= 0xAC00 && point <= 0xD7A3);
}

bool is_pictographic(utf8proc_int32_t point) {
    return utf8proc_get_property(point)->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

}  // namespace

std::optional<EscapeSequence> scan_escape_sequence(std::string_view text, std::size_t p) {
    if (p + 1 >= text.size() || text[p] != escape_byte) return std::nullopt;
    const char kind = text[p + 1];
    if (kind == '[') {
        // A plain loop: find_first_of looks each byte up in the set with a call of its own.
        for (std::size_t last = p + 2; last < text.size(); ++last) {
            if (ends_control_sequence(text[last])) return sequence_of(text, p, last);
        }
        return std::nullopt;
    }
    if (kind == ']' || kind == '_') {
        for (std::size_t i = p + 2; i < text.size(); ++i) {
            if (text[i] == bel) return sequence_of(text, p, i);
            if (text[i] == escape_byte && i + 1 < text.size() && text[i + 1] == '\\') {
                return sequence_of(text, p, i + 1);
            }
        }
    }
    return std::nullopt;
}

std::size_t grapheme_length(std::string_view text, std::size_t at) {
    std::size_t length = 0;
    utf8proc_int32_t previous = decode_at(text, at, length);
    std::size_t end = at + length;
    if (previous < 0) return length;
    utf8proc_int32_t state = 0;
    while (end < text.size()) {
        std::size_t next_length = 0;
        const utf8proc_int32_t next = decode_at(text, end, next_length);
        if (next < 0 || utf8proc_grapheme_break_stateful(previous, next, &state)) break;
        previous = next;
        end += next_length;
    }
    return end - at;
}

std::size_t text_run_end(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\t') return i;
        if (text[i] == escape_byte && scan_escape_sequence(text, i)) return i;
    }
    return text.size();
}

std::size_t grapheme_width(std::string_view grapheme) {
    if (grapheme.empty()) return 0;
    std::size_t length = 0;
    const utf8proc_int32_t first = decode_at(grapheme, 0, length);
    if (first < 0) return 1;  // a stray byte shows as one replacement character
    if (length == grapheme.size()) {
        if (is_regional_indicator(first)) return 2;
        if (is_control_character(static_cast<char32_t>(first))) return 0;
    }
    if (starts_hangul_syllable(first)) return 2;
    // The cluster's width: what follows a zero-width joiner is drawn into the same glyph, and an
    // emoji presentation selector makes a pictograph wide.
    std::size_t width = 0;
    bool after_joiner = false;
    bool emoji_presentation = false;
    for (std::size_t at = 0; at < grapheme.size();) {
        const utf8proc_int32_t point = decode_at(grapheme, at, length);
        at += length;
        if (point < 0) {
            width += 1;
        } else if (!after_joiner) {
            width += static_cast<std::size_t>(std::max(0, utf8proc_charwidth(point)));
        }
        after_joiner = point == 0x200D;
        emoji_presentation = emoji_presentation || point == 0xFE0F;
    }
    if (emoji_presentation && width < 2 && is_pictographic(first)) width = 2;
    return width;
}

namespace {

// The width of a text of printable ASCII, recognised escape sequences and box-drawing characters
// that stand alone (the lines of markdown, code frames and tables), a column a character, in one
// pass; none at anything else, which the walk over pieces measures.
std::optional<std::size_t> plain_styled_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t run_start = at;
        while (at < text.size() && is_printable_ascii(static_cast<unsigned char>(text[at]))) ++at;
        width += at - run_start;
        if (at == text.size()) break;
        if (text[at] == escape_byte) {
            const auto escape = scan_escape_sequence(text, at);
            if (!escape) return std::nullopt;
            at += escape->length;
        } else if (const std::size_t box = lone_box_drawing_length(text, at)) {
            ++width;
            at += box;
        } else {
            return std::nullopt;
        }
    }
    return width;
}

}  // namespace

std::size_t visible_width(std::string_view text) {
    if (text.empty()) return 0;
    if (const auto width = plain_styled_width(text)) return *width;
    std::size_t width = 0;
    for_each_styled_piece(text, true, [&](const StyledPiece& piece) {
        width += piece.width;
        return true;
    });
    return width;
}

namespace {

// The longest prefix of a text wider than `width` that fits, closed by a reset.
std::string cut_to_width(std::string_view text, std::size_t width) {
    std::string out;
    std::string pending;
    std::size_t total = 0;
    bool cut = false;
    for_each_styled_piece(text, false, [&](const StyledPiece& piece) {
        if (piece.kind == StyledPiece::Kind::Escape) {
            pending.append(piece.bytes);
            return true;
        }
        total += piece.width;
        if (total > width) {
            out.append("\x1b[0m");
            cut = true;
            return false;
        }
        out.append(pending);
        pending.clear();
        out.append(piece.bytes);
        return true;
    });
    if (!cut) return std::string(text);
    return out;
}

}  // namespace

std::string fit_to_width(std::string_view text, std::size_t width) {
    if (width == 0 || text.empty()) return {};
    // Most lines fit: measuring takes ASCII runs whole, the cut walks every character.
    if (visible_width(text) <= width) return std::string(text);
    return cut_to_width(text, width);
}

std::string fit_to_width(std::string&& text, std::size_t width) {
    if (width == 0) return {};
    if (visible_width(text) <= width) return std::move(text);
    return cut_to_width(text, width);
}

}  // namespace moxel
