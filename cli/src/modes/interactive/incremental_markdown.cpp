#include "cli/src/modes/interactive/incremental_markdown.h"

#include <optional>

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

struct Fence {
    char mark = '`';
    std::size_t length = 0;
    std::size_t indent = 0;
    bool closes_only = false;  // nothing but white space after the run
};

// A run of three or more backticks or tildes after the indentation.
std::optional<Fence> fence_of(std::string_view line, const Indent& indent) {
    const std::string_view rest = line.substr(indent.end);
    if (rest.empty() || (rest[0] != '`' && rest[0] != '~')) return std::nullopt;
    const std::size_t run = rest.find_first_not_of(rest[0]);
    const std::size_t length = run == std::string_view::npos ? rest.size() : run;
    if (length < 3) return std::nullopt;
    const std::string_view info = rest.substr(length);
    if (rest[0] == '`' && info.find('`') != std::string_view::npos) return std::nullopt;
    return Fence{rest[0], length, indent.columns, is_blank(info)};
}

bool closes(const Fence& open, const Fence& line) {
    return line.mark == open.mark && line.length >= open.length && line.closes_only;
}

// "-", "+", "*" or up to nine digits with "." or ")", then white space or the line's end.
bool starts_list_item(std::string_view rest) {
    if (rest.empty()) return false;
    std::size_t marker = 0;
    if (rest[0] == '-' || rest[0] == '+' || rest[0] == '*') {
        marker = 1;
    } else {
        while (marker < rest.size() && marker < 9 && rest[marker] >= '0' && rest[marker] <= '9')
            ++marker;
        if (marker == 0 || marker >= rest.size() || (rest[marker] != '.' && rest[marker] != ')'))
            return false;
        ++marker;
    }
    return marker == rest.size() || rest[marker] == ' ' || rest[marker] == '\t' ||
           rest[marker] == '\r';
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

// Follows the fenced code blocks that may be open at each line. A fence inside a list item is
// told from one at the top level only by the item's indentation; where the two readings could
// part, the scan gives up rather than guess.
class BoundaryScan {
  public:
    // Whether a new block starts at this line, then takes the line into the state.
    bool boundary_at(std::string_view line) {
        if (poisoned_) return false;
        const Indent indent = indent_of(line);
        const bool blank = is_blank(line);
        const std::optional<Fence> fence = blank ? std::nullopt : fence_of(line, indent);
        bool boundary = false;
        if (open_fence_) {
            take_fenced_line(indent, blank, fence);
        } else if (!blank) {
            const char first = line[indent.end];
            boundary = previous_blank_ && indent.columns == 0 && opens_new_block(first);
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

    bool poisoned() const { return poisoned_; }

  private:
    void take_fenced_line(const Indent& indent, bool blank, const std::optional<Fence>& fence) {
        if (!ambiguous_) {
            if (fence && indent.columns < 4 && closes(*open_fence_, *fence)) open_fence_.reset();
            return;
        }
        if (blank) return;
        // Inside a list item the block ends with the item at the first line indented less than
        // the item's text, a top-level block does not: the readings part there.
        if (indent.columns < open_fence_->indent) {
            poisoned_ = true;
            return;
        }
        if (fence && closes(*open_fence_, *fence)) {
            if (indent.columns < 4) {
                open_fence_.reset();
                ambiguous_ = false;
            } else {
                poisoned_ = true;  // closes the item's block but not a top-level one
            }
        }
    }

    std::optional<Fence> open_fence_;
    bool ambiguous_ = false;
    bool previous_blank_ = false;
    bool in_list_ = false;
    bool poisoned_ = false;
};

// Two renders one after the other as one: a blank line between them when both have lines.
void append_rendered(std::vector<std::string>& lines, const std::vector<std::string>& more,
                     const MarkdownLineFinish& finish) {
    if (more.empty()) return;
    if (!lines.empty()) lines.push_back(finish(std::string()));
    for (const auto& line : more) lines.push_back(finish(line));
}

}  // namespace

std::size_t last_block_boundary(std::string_view text, std::size_t from) {
    BoundaryScan scan;
    std::size_t boundary = from;
    for (std::size_t at = from; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // The first line is a boundary already (the text's start or an earlier one).
        if (scan.boundary_at(line) && at > from) boundary = at;
        if (scan.poisoned() || end == std::string_view::npos) break;
        at = end + 1;
    }
    return boundary;
}

void render_markdown_incrementally(IncrementalMarkdown& state, std::string_view text,
                                   std::size_t width, const Theme& theme,
                                   const MarkdownLineFinish& finish,
                                   std::vector<std::string>& lines, bool extends_last) {
    const bool continues = extends_last && state.width == width && state.last_size <= text.size();
    // A link reference definition anywhere changes links everywhere. A text that continues the
    // last one is searched from where that one ended (less one byte, for a "]:" cut in two).
    const std::size_t searched_from = continues && state.last_size > 0 ? state.last_size - 1 : 0;
    if ((continues && state.link_definitions) ||
        text.find("]:", searched_from) != std::string_view::npos) {
        state = IncrementalMarkdown{};
        state.width = width;
        state.last_size = text.size();
        state.link_definitions = true;
        lines.clear();
        append_rendered(lines, render_markdown(text, width, theme), finish);
        return;
    }
    if (state.width != width || state.link_definitions ||
        (!continues && !text.starts_with(state.done_source)) || lines.size() < state.done_lines) {
        state = IncrementalMarkdown{};
        state.width = width;
    }
    state.last_size = text.size();
    lines.resize(state.done_lines);
    const std::size_t done = state.done_source.size();
    const std::size_t boundary = last_block_boundary(text, done);
    if (boundary > done) {
        append_rendered(lines, render_markdown(text.substr(done, boundary - done), width, theme),
                        finish);
        state.done_source.append(text.substr(done, boundary - done));
        state.done_lines = lines.size();
    }
    append_rendered(lines, render_markdown(text.substr(boundary), width, theme), finish);
}

}  // namespace moxel
