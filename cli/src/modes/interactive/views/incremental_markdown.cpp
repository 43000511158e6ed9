#include "cli/src/modes/interactive/views/incremental_markdown.h"

#include <functional>
#include <optional>
#include <utility>

#include "tui/src/markdown/markdown.h"

namespace moxel {
namespace {

// Columns of leading white space (a TAB to the next multiple of 4) and where the rest starts.
struct Indent {
    std::size_t columns = 0;
    std::size_t end = 0;
};

Indent indent_of(std::string_view line) {
    Indent indent;
    for (; indent.end < line.size(); ++indent.end) {
        if (line[indent.end] == ' ') {
            ++indent.columns;
        } else if (line[indent.end] == '\t') {
            indent.columns = (indent.columns / 4 + 1) * 4;
        } else {
            break;
        }
    }
    return indent;
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// A run of three or more backticks or tildes after the indentation.
std::optional<MarkdownFence> fence_of(std::string_view line, const Indent& indent) {
    const std::string_view rest = line.substr(indent.end);
    if (rest.empty() || (rest[0] != '`' && rest[0] != '~')) return std::nullopt;
    const std::size_t run = rest.find_first_not_of(rest[0]);
    const std::size_t length = run == std::string_view::npos ? rest.size() : run;
    if (length < 3) return std::nullopt;
    const std::string_view info = rest.substr(length);
    if (rest[0] == '`' && info.find('`') != std::string_view::npos) return std::nullopt;
    return MarkdownFence{rest[0], length, indent.columns, is_blank(info)};
}

bool closes(const MarkdownFence& open, const MarkdownFence& line) {
    return line.mark == open.mark && line.length >= open.length && line.closes_only;
}

// The length of a list item's marker at the start of `rest`: "-", "+", "*" or up to nine digits
// with "." or ")", then white space or the line's end; 0 when there is none.
std::size_t list_marker_length(std::string_view rest) {
    if (rest.empty()) return 0;
    std::size_t marker = 0;
    if (rest[0] == '-' || rest[0] == '+' || rest[0] == '*') {
        marker = 1;
    } else {
        while (marker < rest.size() && marker < 9 && rest[marker] >= '0' && rest[marker] <= '9')
            ++marker;
        if (marker == 0 || marker >= rest.size() || (rest[marker] != '.' && rest[marker] != ')'))
            return 0;
        ++marker;
    }
    const bool ends = marker == rest.size() || rest[marker] == ' ' || rest[marker] == '\t' ||
                      rest[marker] == '\r';
    return ends ? marker : 0;
}

bool starts_list_item(std::string_view rest) { return list_marker_length(rest) > 0; }

// Where a line's own text starts: past white space and any quote or list markers.
std::size_t content_start(std::string_view line) {
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at < line.size() && line[at] == '>') {
            ++at;
        } else if (const std::size_t marker = list_marker_length(line.substr(at)); marker > 0) {
            at += marker;
        } else {
            return at;
        }
    }
}

// A line that can only begin a new top-level block when it follows a blank line: not one that
// continues a list (a marker) or whose kind needs a closer look (quotes).
bool opens_new_block(char first) {
    switch (first) {
        case '-':
        case '+':
        case '*':
        case '>':
            return false;
        default:
            return !(first >= '0' && first <= '9');
    }
}

// Two renders one after the other as one: a blank line between them when both have lines.
void append_rendered(std::vector<std::string>& lines, const std::vector<std::string>& more,
                     const MarkdownLineFinish& finish) {
    if (more.empty()) return;
    if (!lines.empty()) lines.push_back(finish(std::string()));
    for (const auto& line : more) lines.push_back(finish(line));
}

// Each line of `text` (the last without its line feed), in order, until `visit` says stop.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (!visit(text.substr(at, stop - at))) return;
        at = stop + 1;
    }
}

// The lines of `rest`, the last top-level block of the text, starting at `from`, when it is a
// fenced code block that no line closes yet. Its lines are framed one by one, so the complete
// ones stay in `lines` from one call to the next and only the last is framed again; the frame's
// top and bottom are taken from renders of the opening line with a few lines each.
bool render_open_code_block(IncrementalMarkdown& state, std::size_t from, std::string_view rest,
                            std::size_t width, const Theme& theme, const MarkdownLineFinish& finish,
                            std::vector<std::string>& lines) {
    const std::size_t first_end = rest.find('\n');
    if (first_end == std::string_view::npos) return false;
    const std::string_view first = rest.substr(0, first_end);
    const Indent indent = indent_of(first);
    const std::optional<MarkdownFence> fence = fence_of(first, indent);
    // The code's lines lose as much indentation as the fence has: one at the margin keeps them.
    if (!fence || indent.end != 0) return false;
    const std::string_view head = rest.substr(0, first_end + 1);
    OpenCodeBlock& open = state.open_code;
    const std::size_t kept_end = state.done_lines + open.kept_lines;
    if (open.from != from || open.source.size() < head.size() || lines.size() < kept_end ||
        !rest.starts_with(open.source)) {
        open = OpenCodeBlock{};
        const auto frame = render_markdown(head, width, theme);
        if (frame.size() != 2) return false;
        lines.resize(state.done_lines);
        if (!lines.empty()) lines.push_back(finish(std::string()));
        lines.push_back(finish(frame.front()));
        open = OpenCodeBlock{from, std::string(head), lines.size() - state.done_lines};
    } else {
        lines.resize(kept_end);
    }
    // A closing line ends the block, which is then rendered as any other.
    bool closed = false;
    for_each_line(rest.substr(open.source.size()), [&](std::string_view line) {
        const Indent line_indent = indent_of(line);
        const auto line_fence = fence_of(line, line_indent);
        closed = line_fence && line_indent.columns < 4 && closes(*fence, *line_fence);
        return !closed;
    });
    if (closed) return false;
    // Blank lines at the end show only once a line follows them: they stay with the last line.
    std::size_t complete = rest.rfind('\n') + 1;
    while (complete > open.source.size()) {
        const std::size_t start = rest.rfind('\n', complete - 2) + 1;
        if (!is_blank(rest.substr(start, complete - 1 - start))) break;
        complete = start;
    }
    if (complete > open.source.size()) {
        const std::string_view added =
            rest.substr(open.source.size(), complete - open.source.size());
        const auto framed = render_markdown(std::string(head).append(added), width, theme);
        for (std::size_t i = 1; i + 1 < framed.size(); ++i) lines.push_back(finish(framed[i]));
        open.source.append(added);
        open.kept_lines = lines.size() - state.done_lines;
    }
    const auto last =
        render_markdown(std::string(head).append(rest.substr(complete)), width, theme);
    for (std::size_t i = 1; i < last.size(); ++i) lines.push_back(finish(last[i]));
    return true;
}

}  // namespace

bool BoundaryScan::boundary_at(std::string_view line) {
    if (poisoned_) return false;
    const Indent indent = indent_of(line);
    const bool blank = is_blank(line);
    const std::optional<MarkdownFence> fence = blank ? std::nullopt : fence_of(line, indent);
    bool boundary = false;
    const bool after_closed_fence = std::exchange(after_closed_fence_, false);
    if (open_fence_) {
        take_fenced_line(indent.columns, blank, fence);
    } else if (!blank) {
        const char first = line[indent.end];
        // Nothing continues a closed fenced code block: the next line starts a new block.
        boundary = (previous_blank_ || after_closed_fence) && indent.columns == 0 &&
                   opens_new_block(first);
        if (boundary) in_list_ = false;
        if (first == '<') {
            // HTML blocks may run over blank lines, and their text joins a later block.
            poisoned_ = true;
            return false;
        }
        if (indent.columns < 4 && starts_list_item(line.substr(indent.end))) in_list_ = true;
        if (fence && indent.columns < 4) {
            open_fence_ = fence;
            // Indented under a list item it may belong to the item or stand at the top.
            ambiguous_ = indent.columns > 0 && in_list_;
        }
    }
    previous_blank_ = blank;
    return boundary;
}

void BoundaryScan::take_fenced_line(std::size_t indent_columns, bool blank,
                                    const std::optional<MarkdownFence>& fence) {
    if (!ambiguous_) {
        if (fence && indent_columns < 4 && closes(*open_fence_, *fence)) {
            open_fence_.reset();
            after_closed_fence_ = true;
        }
        return;
    }
    if (blank) return;
    // Inside a list item the block ends with the item at the first line indented less than
    // the item's text, a top-level block does not: the readings part there.
    if (indent_columns < open_fence_->indent) {
        poisoned_ = true;
        return;
    }
    if (fence && closes(*open_fence_, *fence)) {
        if (indent_columns < 4) {
            open_fence_.reset();
            ambiguous_ = false;
        } else {
            poisoned_ = true;  // closes the item's block but not a top-level one
        }
    }
}

bool may_hold_link_definition(std::string_view text, std::size_t from) {
    // A label holds at most 999 characters, of up to four bytes each.
    constexpr std::size_t label_reach = 4 * 999 + 1;
    for (std::size_t at = text.find("]:", from); at != std::string_view::npos;
         at = text.find("]:", at + 1)) {
        const std::size_t reach = at > label_reach ? at - label_reach : 0;
        std::size_t end = at;
        for (;;) {
            const std::size_t newline =
                end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
            const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
            const std::string_view line = text.substr(start, end - start);
            if (end != at && is_blank(line)) break;
            const std::size_t content = content_start(line);
            if (content < line.size() && line[content] == '[' && start + content >= reach)
                return true;
            if (start == 0 || start <= reach) break;
            end = start - 1;
        }
    }
    return false;
}

std::size_t last_block_boundary(std::string_view text, BoundaryScanProgress& progress) {
    BoundaryScan& scan = progress.scan;
    for (std::size_t at = progress.next_line; at < text.size() && !scan.poisoned();) {
        const std::size_t end = text.find('\n', at);
        // The first line is a boundary already (the text's start or an earlier one).
        if (end == std::string_view::npos) {
            // The last line may still grow: it is looked at, not taken into the scan.
            BoundaryScan last = scan;
            return last.boundary_at(text.substr(at)) && at > progress.from ? at : progress.boundary;
        }
        if (scan.boundary_at(text.substr(at, end - at)) && at > progress.from)
            progress.boundary = at;
        at = end + 1;
        progress.next_line = at;
    }
    return progress.boundary;
}

std::size_t last_block_boundary(std::string_view text, std::size_t from) {
    BoundaryScanProgress progress{from, from, from, {}};
    return last_block_boundary(text, progress);
}

namespace {

// Makes the first `size` bytes of `text` the done part of the state.
void keep_done_source(IncrementalMarkdown& state, std::string_view text, std::size_t size,
                      const SharedText* buffer) {
    const std::string_view held = buffer ? buffer->view() : std::string_view();
    // Ordered as std::less_equal orders them: `text` may lie in another buffer altogether.
    const std::less_equal<const char*> not_after;
    if (buffer && not_after(held.data(), text.data()) &&
        not_after(text.data() + size, held.data() + held.size())) {
        state.done_buffer = *buffer;
        state.done_from = static_cast<std::size_t>(text.data() - held.data());
    } else if (state.done_from == 0 && state.done_buffer.size() == state.done_size) {
        state.done_buffer.append(text.substr(state.done_size, size - state.done_size));
    } else {
        state.done_buffer = SharedText(text.substr(0, size));
        state.done_from = 0;
    }
    state.done_size = size;
}

}  // namespace

void render_markdown_incrementally(IncrementalMarkdown& state, std::string_view text,
                                   std::size_t width, const Theme& theme,
                                   const MarkdownLineFinish& finish,
                                   std::vector<std::string>& lines, bool extends_last,
                                   const SharedText* buffer) {
    const bool continues = extends_last && state.width == width && state.last_size <= text.size();
    // A link reference definition anywhere changes links everywhere. A text that continues the
    // last one is searched from where that one ended (less one byte, for a "]:" cut in two).
    const std::size_t searched_from = continues && state.last_size > 0 ? state.last_size - 1 : 0;
    if ((continues && state.link_definitions) || may_hold_link_definition(text, searched_from)) {
        state = IncrementalMarkdown{};
        state.width = width;
        state.last_size = text.size();
        state.link_definitions = true;
        lines.clear();
        append_rendered(lines, render_markdown(text, width, theme), finish);
        return;
    }
    if (state.width != width || state.link_definitions ||
        (!continues && !text.starts_with(state.done_source())) || lines.size() < state.done_lines) {
        state = IncrementalMarkdown{};
        state.width = width;
    }
    state.last_size = text.size();
    const std::size_t done = state.done_size;
    // The scan goes on where it stopped while the text only grows.
    if (!continues || state.scan.from != done)
        state.scan = BoundaryScanProgress{done, done, done, {}};
    const std::size_t boundary = last_block_boundary(text, state.scan);
    if (boundary > done) {
        lines.resize(state.done_lines);
        append_rendered(lines, render_markdown(text.substr(done, boundary - done), width, theme),
                        finish);
        keep_done_source(state, text, boundary, buffer);
        state.done_lines = lines.size();
    }
    if (render_open_code_block(state, boundary, text.substr(boundary), width, theme, finish, lines))
        return;
    lines.resize(state.done_lines);
    append_rendered(lines, render_markdown(text.substr(boundary), width, theme), finish);
}

}  // namespace moxel
