/*
 * Replaces the TABs of a styled text with blanks in one walk over its pieces, asking a callback
 * how many blanks each TAB gets at the column reached so far.
 */
#include "tui/src/tabs.h"

#include "tui/src/styled_pieces.h"

namespace moxel {
namespace {

// Rebuilds the text with every TAB piece replaced by the blanks `blanks_at(column)` gives.
template <class BlanksAt>
std::string with_tabs_replaced(std::string_view text, BlanksAt&& blanks_at) {
    if (text.find('\t') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t column = 0;
    for_each_styled_piece(text, true, [&](const StyledPiece& piece) {
        if (piece.kind == StyledPiece::Kind::Tab) {
            const std::size_t blanks = blanks_at(column);
            out.append(blanks, ' ');
            column += blanks;
        } else {
            out.append(piece.bytes);
            column += piece.width;
        }
        return true;
    });
    return out;
}

}  // namespace

std::string expand_tabs_to_stops(std::string_view text, std::size_t stop) {
    // A stop of 0 would divide by zero below, so TABs are simply dropped.
    if (stop == 0) return replace_tabs(text, 0);
    // At column 5 with a stop of 8 this gives 3 blanks; at column 8 it gives 8, never 0.
    return with_tabs_replaced(text, [&](std::size_t column) { return stop - column % stop; });
}

std::string replace_tabs(std::string_view text, std::size_t blanks) {
    return with_tabs_replaced(text, [&](std::size_t) { return blanks; });
}

}  // namespace moxel
