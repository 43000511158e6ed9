/*
 * Cuts styled text by walking its pieces once and adding up their widths; escape pieces are copied
 * but not counted, so styling before a cut survives it. Both cutters measure the whole text first
 * and return it unchanged when it fits.
 */
#include "tui/src/markdown/styled_chunks.h"

#include "tui/src/ansi.h"
#include "tui/src/styled_pieces.h"

namespace moxel {

std::size_t styled_text_width(std::string_view text) { return visible_width(text); }

std::vector<std::string> hard_wrap_styled(std::string_view text, std::size_t width) {
    // Most lines fit: measured in one pass, kept whole.
    if (width == 0 || visible_width(text) <= width) return {std::string(text)};
    std::vector<std::string> chunks;
    std::string current;
    std::size_t running = 0;
    for_each_styled_piece(text, false, [&](const StyledPiece& piece) {
        // `running > 0` lets a cluster wider than the limit into an empty chunk. At width 4,
        // pieces of 3 and 2 columns land in two chunks.
        if (piece.kind != StyledPiece::Kind::Escape && running > 0 &&
            running + piece.width > width) {
            chunks.push_back(std::move(current));
            current.clear();
            running = 0;
        }
        current.append(piece.bytes);
        running += piece.width;
        return true;
    });
    if (!current.empty() || chunks.empty()) chunks.push_back(std::move(current));
    return chunks;
}

std::string cut_styled_with_ellipsis(std::string_view text, std::size_t width) {
    if (visible_width(text) <= width) return std::string(text);
    const std::size_t room = width > 0 ? width - 1 : 0;
    std::string cut;
    std::size_t running = 0;
    for_each_styled_piece(text, false, [&](const StyledPiece& piece) {
        if (piece.kind != StyledPiece::Kind::Escape) {
            // Stopping here, not skipping, keeps a narrower later piece from being pulled forward.
            if (running + piece.width > room) return false;
            running += piece.width;
        }
        cut.append(piece.bytes);
        return true;
    });
    return cut + "\u2026";
}

}  // namespace moxel
