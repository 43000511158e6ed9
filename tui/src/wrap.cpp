#include "tui/src/wrap.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>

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

// Calls `visit(const Token&)` for every token of the text, in order.
template <class Visit>
void for_each_token(std::string_view text, Visit&& visit) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t pending = none;  // where the escapes waiting for the next token start
    std::optional<Token> last;   // the token that the next stretch may still extend
    const auto offset_of = [&](std::string_view bytes) {
        return static_cast<std::size_t>(bytes.data() - text.data());
    };
    const auto add = [&](std::string_view bytes, std::size_t width, bool blank) {
        const std::size_t end = offset_of(bytes) + bytes.size();
        if (!last || last->blank != blank) {
            if (last) visit(*last);
            const std::size_t start = pending != none ? pending : offset_of(bytes);
            last = Token{text.substr(start, end - start), width, blank, pending != none};
        } else {
            const std::size_t start = offset_of(last->text);
            last->text = text.substr(start, end - start);
            last->width += width;
            last->styled = last->styled || pending != none;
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
            const std::size_t end =
                std::min(blank ? run.find_first_not_of(' ') : run.find(' '), run.size());
            add(run.substr(0, end), end, blank);
            run.remove_prefix(end);
        }
        return true;
    });
    if (pending != none) {
        if (!last) {
            last = Token{text.substr(pending), 0, false, true};
        } else {
            const std::size_t start = offset_of(last->text);
            last->text = text.substr(start);
            last->styled = true;
        }
    }
    if (last) visit(*last);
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

// Where the wrapped lines go: all of them, or only the last `keep` (the count goes on).
class LineSink {
  public:
    explicit LineSink(std::size_t keep) : keep_(keep) {}

    void push(std::string line) {
        ++count_;
        if (keep_ == 0) return;
        if (lines_.size() == keep_) lines_.pop_front();
        lines_.push_back(std::move(line));
    }
    bool empty() const { return count_ == 0; }
    std::size_t count() const { return count_; }
    std::vector<std::string> take() {
        return std::vector<std::string>(std::make_move_iterator(lines_.begin()),
                                        std::make_move_iterator(lines_.end()));
    }

  private:
    std::size_t keep_;
    std::size_t count_ = 0;
    std::deque<std::string> lines_;
};

// Lays out one paragraph that is wider than `width`; `local` starts as the style before it.
// Returns the style at the paragraph's end.
SgrState lay_out(std::string_view paragraph, std::size_t width, SgrState local, LineSink& out) {
    std::string line;
    std::size_t line_width = 0;
    const auto push = [&](std::string finished) {
        trim_trailing_space(finished);
        out.push(std::move(finished));
    };
    for_each_token(paragraph, [&](const Token& token) {
        if (!token.blank && token.width > width) {
            // A line holding only reopened styles shows nothing: it is not worth a row.
            if (line_width > 0) push(line + local.close_sequence());
            std::string piece = local.reopen_sequence();
            std::size_t piece_width = 0;
            for_each_styled_piece(token.text, false, [&](const StyledPiece& p) {
                if (p.kind == StyledPiece::Kind::Escape) {
                    piece.append(p.bytes);
                    local.apply(p.bytes);
                    return true;
                }
                if (piece_width > 0 && piece_width + p.width > width) {
                    push(piece + local.close_sequence());
                    piece = local.reopen_sequence();
                    piece_width = 0;
                }
                piece.append(p.bytes);
                piece_width += p.width;
                return true;
            });
            line = std::move(piece);
            line_width = piece_width;
            return;
        }
        if (line_width != 0 && line_width + token.width > width) {
            trim_trailing_space(line);
            push(line + local.close_sequence());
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
    });
    if (line_width > 0) push(std::move(line));
    return local;
}

// `lay_out` for a paragraph of printable ASCII alone (no escapes, no tabs): a column a byte and no
// style to carry, so each line is a stretch of the paragraph, cut out once it is complete instead
// of built token by token. A line of megabytes takes one quick pass.
void lay_out_plain_ascii(std::string_view paragraph, std::size_t width, LineSink& out) {
    const auto push = [&](std::size_t from, std::size_t to) {
        while (to > from && paragraph[to - 1] == ' ') --to;
        out.push(std::string(paragraph.substr(from, to - from)));
    };
    const std::size_t size = paragraph.size();
    std::size_t start = 0;  // the line being laid out is paragraph[start, end)
    std::size_t end = 0;
    for (std::size_t at = 0; at < size;) {
        const bool blank = paragraph[at] == ' ';
        const std::size_t token_end =
            std::min(blank ? paragraph.find_first_not_of(' ', at) : paragraph.find(' ', at), size);
        const std::size_t token_width = token_end - at;
        if (!blank && token_width > width) {
            // A word wider than a line goes in pieces of the width; its last piece goes on.
            if (end > start) push(start, end);
            std::size_t piece = at;
            for (; token_end - piece > width; piece += width) push(piece, piece + width);
            start = piece;
        } else if (end > start && end - start + token_width > width) {
            push(start, end);
            // Blanks at a line start are dropped.
            start = blank ? token_end : at;
        }
        end = token_end;
        at = token_end;
    }
    if (end > start) push(start, end);
}

void wrap_into(std::string_view text, std::size_t width, LineSink& lines) {
    if (width == 0) width = 1;
    if (text.empty()) {
        lines.push(std::string());
        return;
    }
    SgrState global;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view paragraph = text.substr(start, end - start);
        // The styles in force before the paragraph are reopened at its start; the first has none
        // and is not copied.
        std::string prefixed = lines.empty() ? std::string() : global.reopen_sequence();
        if (!prefixed.empty()) prefixed.append(paragraph);
        const std::string_view whole = prefixed.empty() ? paragraph : std::string_view(prefixed);
        if (whole.empty() || visible_width(whole) <= width) {
            lines.push(std::string(whole));
            global.apply_all(paragraph);
        } else if (is_printable_ascii(whole)) {
            lay_out_plain_ascii(whole, width, lines);
        } else {
            // The layout has followed every style of the paragraph, after reopening the ones
            // in force before it, which changes nothing.
            global = lay_out(whole, width, global, lines);
        }
        start = end + 1;
    }
}

}  // namespace

std::vector<std::string> wrap_styled_text(std::string_view text, std::size_t width) {
    LineSink lines(SIZE_MAX);
    wrap_into(text, width, lines);
    return lines.take();
}

std::vector<std::string> wrap_styled_text_tail(std::string_view text, std::size_t width,
                                               std::size_t rows, std::size_t& total) {
    LineSink lines(rows);
    wrap_into(text, width, lines);
    total = lines.count();
    return lines.take();
}

}  // namespace moxel
