#pragma once
// One left-to-right walk over a styled text, shared by measuring, cutting and wrapping.
#include <cstddef>
#include <string_view>

#include "tui/src/ansi.h"

namespace moxel {

struct StyledPiece {
    enum class Kind { Escape, Tab, Text };
    Kind kind = Kind::Text;
    std::string_view bytes;
    std::size_t width = 0;
};

constexpr std::size_t tab_width = 3;

inline bool is_printable_ascii(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; }

inline bool is_printable_ascii(std::string_view text) {
    for (const char c : text) {
        if (!is_printable_ascii(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The byte length of a box-drawing character (U+2500-U+257F: code frames, tables and rules are
// drawn with them) at `at` that is a cluster of its own, one column wide, as it is when ASCII,
// another such character or nothing follows it; 0 for anything else, which is segmented.
inline std::size_t lone_box_drawing_length(std::string_view text, std::size_t at) {
    const auto is_box_drawing = [&](std::size_t i) {
        return i + 2 < text.size() && text[i] == '\xE2' &&
               (text[i + 1] == '\x94' || text[i + 1] == '\x95') &&
               (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80;
    };
    if (!is_box_drawing(at)) return 0;
    const std::size_t next = at + 3;
    const bool breaks_after = next == text.size() ||
                              static_cast<unsigned char>(text[next]) < 0x80 || is_box_drawing(next);
    return breaks_after ? 3 : 0;
}

// The byte length of the grapheme cluster that starts at `at` (at least 1).
std::size_t grapheme_length(std::string_view text, std::size_t at);

// Where the text run starting at `at` ends: the next TAB, the next recognised escape sequence, or
// the end of the text.
std::size_t text_run_end(std::string_view text, std::size_t at);

// Calls `visit(const StyledPiece&)` for every piece, in order, until it returns false. A text piece
// is one grapheme cluster; with `whole_ascii_runs` a run of printable ASCII comes as one piece.
template <class Visit>
void for_each_styled_piece(std::string_view text, bool whole_ascii_runs, Visit&& visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        const char byte = text[at];
        if (byte == '\x1b') {
            if (const auto escape = scan_escape_sequence(text, at)) {
                if (!visit(StyledPiece{StyledPiece::Kind::Escape, escape->text, 0})) return;
                at += escape->length;
                continue;
            }
        } else if (byte == '\t') {
            if (!visit(StyledPiece{StyledPiece::Kind::Tab, text.substr(at, 1), tab_width})) return;
            ++at;
            continue;
        }
        const std::size_t end = text_run_end(text, at);
        const std::string_view run = text.substr(at, end - at);
        if (is_printable_ascii(run)) {
            if (whole_ascii_runs) {
                if (!visit(StyledPiece{StyledPiece::Kind::Text, run, run.size()})) return;
            } else {
                for (std::size_t i = 0; i < run.size(); ++i) {
                    if (!visit(StyledPiece{StyledPiece::Kind::Text, run.substr(i, 1), 1})) return;
                }
            }
        } else {
            for (std::size_t i = 0; i < run.size();) {
                // Printable ASCII followed by ASCII (or the run's end) is a cluster of one column
                // on its own: no segmentation needed for the ASCII stretches of a mixed run.
                std::size_t ascii_end = i;
                while (ascii_end < run.size() && is_printable_ascii(run[ascii_end]) &&
                       (ascii_end + 1 == run.size() ||
                        static_cast<unsigned char>(run[ascii_end + 1]) < 0x80)) {
                    ++ascii_end;
                }
                if (ascii_end > i) {
                    const std::string_view ascii = run.substr(i, ascii_end - i);
                    if (whole_ascii_runs) {
                        if (!visit(StyledPiece{StyledPiece::Kind::Text, ascii, ascii.size()}))
                            return;
                    } else {
                        for (std::size_t k = 0; k < ascii.size(); ++k) {
                            if (!visit(
                                    StyledPiece{StyledPiece::Kind::Text, ascii.substr(k, 1), 1})) {
                                return;
                            }
                        }
                    }
                    i = ascii_end;
                    continue;
                }
                if (const std::size_t box = lone_box_drawing_length(run, i)) {
                    if (!visit(StyledPiece{StyledPiece::Kind::Text, run.substr(i, box), 1})) return;
                    i += box;
                    continue;
                }
                const std::size_t length = grapheme_length(run, i);
                const std::string_view cluster = run.substr(i, length);
                if (!visit(
                        StyledPiece{StyledPiece::Kind::Text, cluster, grapheme_width(cluster)})) {
                    return;
                }
                i += length;
            }
        }
        at = end;
    }
}

}  // namespace moxel
