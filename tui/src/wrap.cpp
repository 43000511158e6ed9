#include "tui/src/wrap.h"

#include "platform/src/unicode_space.h"
#include "tui/src/ansi.h"
#include "tui/src/code_point.h"
#include "tui/src/sgr_state.h"
#include "tui/src/styled_pieces.h"

namespace moxel {
namespace {

// A run of blanks or a run of other clusters, with the escape sequences written before them: a
// stretch of the text, since the tokens follow one another without a gap.
struct Token {
    std::string_view text;
    std::size_t width = 0;
    bool blank = false;
    bool styled = false;  // holds an escape sequence
};

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    tokens.reserve(text.size() / 4 + 1);
    constexpr std::size_t none = std::string_view::npos;
    std::size_t pending = none;  // where the escapes waiting for the next token start
    const auto offset_of = [&](std::string_view bytes) {
        return static_cast<std::size_t>(bytes.data() - text.data());
    };
    const auto add = [&](std::string_view bytes, std::size_t width, bool blank) {
        const std::size_t end = offset_of(bytes) + bytes.size();
        if (tokens.empty() || tokens.back().blank != blank) {
            const std::size_t start = pending != none ? pending : offset_of(bytes);
            tokens.push_back(Token{text.substr(start, end - start), width, blank, pending != none});
        } else {
            Token& last = tokens.back();
            const std::size_t start = offset_of(last.text);
            last.text = text.substr(start, end - start);
            last.width += width;
            last.styled = last.styled || pending != none;
        }
        pending = none;
    };
    for_each_styled_piece(text, true, [&](const StyledPiece& piece) {
        if (piece.kind == StyledPiece::Kind::Escape) {
            if (pending == none) pending = offset_of(piece.bytes);
            return true;
        }
        if (piece.kind != StyledPiece::Kind::Text || !is_printable_ascii(piece.bytes)) {
            add(piece.bytes, piece.width, piece.bytes == " ");
            return true;
        }
        // A run of printable ASCII, a column a byte: split at the edges of its blanks.
        std::string_view run = piece.bytes;
        while (!run.empty()) {
            const bool blank = run.front() == ' ';
            std::size_t end = 1;
            while (end < run.size() && (run[end] == ' ') == blank) ++end;
            add(run.substr(0, end), end, blank);
            run.remove_prefix(end);
        }
        return true;
    });
    if (pending != none) {
        if (tokens.empty()) {
            tokens.push_back(Token{text.substr(pending), 0, false, true});
        } else {
            const std::size_t start = offset_of(tokens.back().text);
            tokens.back().text = text.substr(start);
            tokens.back().styled = true;
        }
    }
    return tokens;
}

std::string escapes_of(std::string_view text) {
    std::string escapes;
    for_each_styled_piece(text, true, [&](const StyledPiece& piece) {
        if (piece.kind == StyledPiece::Kind::Escape) escapes.append(piece.bytes);
        return true;
    });
    return escapes;
}

void trim_trailing_space(std::string& line) {
    // Most lines end in ASCII, which is its own code point: only a line that still ends in a
    // longer sequence once its ASCII blanks are gone is decoded from its start.
    while (!line.empty() && static_cast<unsigned char>(line.back()) < 0x80) {
        if (!is_unicode_space(static_cast<unsigned char>(line.back()))) return;
        line.pop_back();
    }
    std::size_t keep = 0;
    for (std::size_t at = 0; at < line.size();) {
        std::size_t length = 0;
        const auto point = decode_code_point(line, at, length);
        at += length;
        if (!point || !is_unicode_space(*point)) keep = at;
    }
    line.resize(keep);
}

// Lays out one paragraph that is wider than `width`; `local` starts as the style before it.
// Returns the style at the paragraph's end.
SgrState lay_out(std::string_view paragraph, std::size_t width, SgrState local,
                 std::vector<std::string>& out) {
    const std::size_t first = out.size();
    std::string line;
    std::size_t line_width = 0;
    for (const Token& token : tokenize(paragraph)) {
        if (!token.blank && token.width > width) {
            // A line holding only reopened styles shows nothing: it is not worth a row.
            if (line_width > 0) out.push_back(line + local.close_sequence());
            std::string piece = local.reopen_sequence();
            std::size_t piece_width = 0;
            for_each_styled_piece(token.text, false, [&](const StyledPiece& p) {
                if (p.kind == StyledPiece::Kind::Escape) {
                    piece.append(p.bytes);
                    local.apply(p.bytes);
                    return true;
                }
                if (piece_width > 0 && piece_width + p.width > width) {
                    out.push_back(piece + local.close_sequence());
                    piece = local.reopen_sequence();
                    piece_width = 0;
                }
                piece.append(p.bytes);
                piece_width += p.width;
                return true;
            });
            line = std::move(piece);
            line_width = piece_width;
            continue;
        }
        if (line_width != 0 && line_width + token.width > width) {
            trim_trailing_space(line);
            out.push_back(line + local.close_sequence());
            line = local.reopen_sequence();
            if (token.blank) {
                // Blanks at a line start are dropped, but the styles written among them still hold.
                line += escapes_of(token.text);
                line_width = 0;
            } else {
                line += token.text;
                line_width = token.width;
            }
        } else {
            line += token.text;
            line_width += token.width;
        }
        if (token.styled) local.apply_all(token.text);
    }
    if (line_width > 0) out.push_back(std::move(line));
    for (std::size_t i = first; i < out.size(); ++i) trim_trailing_space(out[i]);
    return local;
}

}  // namespace

std::vector<std::string> wrap_styled_text(std::string_view text, std::size_t width) {
    if (width == 0) width = 1;
    if (text.empty()) return {std::string()};
    std::vector<std::string> lines;
    SgrState global;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view paragraph = text.substr(start, end - start);
        std::string prefixed = lines.empty() ? std::string() : global.reopen_sequence();
        prefixed.append(paragraph);
        if (prefixed.empty() || visible_width(prefixed) <= width) {
            lines.push_back(std::move(prefixed));
            global.apply_all(paragraph);
        } else {
            // The layout has followed every style of the paragraph, after reopening the ones
            // in force before it, which changes nothing.
            global = lay_out(prefixed, width, global, lines);
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace moxel
