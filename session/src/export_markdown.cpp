// The markdown of assistant texts in the exported page: a deliberately small dialect that needs
// no parser library and never lets text from the session through unescaped.
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "platform/src/terminal_safe_text.h"
#include "platform/src/unicode_space.h"
#include "session/src/export.h"

namespace moxel {
namespace {

std::string_view trim_leading_space(std::string_view text) {
    while (std::size_t space = unicode_space_length_at(text)) text.remove_prefix(space);
    return text;
}

// The five characters of markup as entities, and every control but line feed and TAB as its
// symbol: a page viewed with `cat` in a terminal must not run what a tool printed.
void append_escaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const std::size_t taken = append_control_symbol(out, text, i)) {
            i += taken - 1;
            continue;
        }
        const char c = text[i];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
}

// Lines split at line feeds, a carriage return before a line feed dropped with it; a final line
// feed starts no empty line.
std::vector<std::string_view> split_markdown_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The fence character when the trimmed line opens (or closes) a fence.
std::optional<char> markdown_fence_char(std::string_view trimmed) {
    if (trimmed.starts_with("```")) return '`';
    if (trimmed.starts_with("~~~")) return '~';
    return std::nullopt;
}

struct Heading {
    int level;
    std::string_view text;
};

std::optional<Heading> markdown_heading(std::string_view trimmed) {
    std::size_t hashes = 0;
    while (hashes < trimmed.size() && trimmed[hashes] == '#') ++hashes;
    if (hashes == 0 || hashes > 6 || hashes >= trimmed.size() || trimmed[hashes] != ' ')
        return std::nullopt;
    std::string_view text = trimmed.substr(hashes + 1);
    while (!text.empty() && (text.back() == '#' || text.back() == ' ')) text.remove_suffix(1);
    return Heading{static_cast<int>(hashes), text};
}

bool is_bullet_item(std::string_view trimmed) {
    return trimmed.starts_with("- ") || trimmed.starts_with("* ") || trimmed.starts_with("+ ");
}

std::optional<std::string_view> bullet_item_text(std::string_view trimmed) {
    if (!is_bullet_item(trimmed)) return std::nullopt;
    return trimmed.substr(2);
}

// The text after "<digits>. ", when the trimmed line is a numbered item.
std::optional<std::string_view> ordered_item_text(std::string_view trimmed) {
    std::size_t digits = 0;
    while (digits < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[digits])))
        ++digits;
    if (digits == 0 || trimmed.substr(digits).substr(0, 2) != ". ") return std::nullopt;
    return trimmed.substr(digits + 2);
}

struct ListItem {
    std::size_t indent;   // columns before the marker
    std::size_t content;  // columns before the item's text
    bool ordered;
    std::string_view trimmed;
    std::string_view text;
};

// The columns of a line's leading white space, a TAB to the next multiple of 4.
std::size_t indent_columns(std::string_view line) {
    std::size_t columns = 0;
    while (std::size_t space = unicode_space_length_at(line)) {
        columns = line.front() == '\t' ? (columns / 4 + 1) * 4 : columns + 1;
        line.remove_prefix(space);
    }
    return columns;
}

std::optional<ListItem> list_item_at(std::string_view line) {
    const std::string_view trimmed = trim_leading_space(line);
    std::optional<std::string_view> text = bullet_item_text(trimmed);
    const bool ordered = !text;
    if (!text) text = ordered_item_text(trimmed);
    if (!text) return std::nullopt;
    const std::size_t indent = indent_columns(line);
    return ListItem{indent, indent + trimmed.size() - text->size(), ordered, trimmed, *text};
}

bool is_quote(std::string_view trimmed) { return trimmed.starts_with('>'); }

// A quoted line without its ">" marks and the white space after them.
std::optional<std::string_view> quoted_text(std::string_view trimmed) {
    if (!is_quote(trimmed)) return std::nullopt;
    while (trimmed.starts_with('>')) trimmed.remove_prefix(1);
    return trim_leading_space(trimmed);
}

bool starts_other_block(std::string_view trimmed) {
    return markdown_fence_char(trimmed) || markdown_heading(trimmed) || is_bullet_item(trimmed) ||
           ordered_item_text(trimmed) || is_quote(trimmed);
}

// The cells of a table row: split at the pipes that no backslash escapes (an escaped pipe is a
// pipe of the cell's text), without the pipes at the row's two ends, each cell trimmed.
std::vector<std::string> table_cells(std::string_view row) {
    row = trim_unicode_space(row);
    if (row.starts_with('|')) row.remove_prefix(1);
    if (row.ends_with('|') && !row.ends_with("\\|")) row.remove_suffix(1);
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (row[i] == '|') {
            cells.emplace_back(trim_unicode_space(cell));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    cells.emplace_back(trim_unicode_space(cell));
    return cells;
}

bool has_cell_pipe(std::string_view line) {
    for (std::size_t at = line.find('|'); at != std::string_view::npos; at = line.find('|', at + 1))
        if (at == 0 || line[at - 1] != '\\') return true;
    return false;
}

// A delimiter cell: dashes, with a colon at either end for the column's alignment.
bool is_delimiter_cell(std::string_view cell) {
    if (cell.starts_with(':')) cell.remove_prefix(1);
    if (cell.ends_with(':')) cell.remove_suffix(1);
    return !cell.empty() && cell.find_first_not_of('-') == std::string_view::npos;
}

// The header cells when a pipe table starts at line `i`: a header row and a delimiter row with
// as many cells, both with a pipe between or around their cells.
std::optional<std::vector<std::string>> table_header_at(const std::vector<std::string_view>& lines,
                                                        std::size_t i) {
    if (i + 1 >= lines.size() || !has_cell_pipe(lines[i]) || !has_cell_pipe(lines[i + 1]))
        return std::nullopt;
    std::vector<std::string> header = table_cells(lines[i]);
    const std::vector<std::string> delimiters = table_cells(lines[i + 1]);
    if (delimiters.size() != header.size() ||
        !std::ranges::all_of(delimiters, [](const std::string& c) { return is_delimiter_cell(c); }))
        return std::nullopt;
    return header;
}

bool starts_block_at(const std::vector<std::string_view>& lines, std::size_t i) {
    const std::string_view trimmed = trim_leading_space(lines[i]);
    return trimmed.empty() || starts_other_block(trimmed) || table_header_at(lines, i);
}

// First occurrences of the delimiters at or after a position that only moves forward, each
// remembered until the scan passes it, so a text full of unclosed delimiters stays linear.
class DelimiterFinder {
  public:
    explicit DelimiterFinder(std::string_view text) : text_(text) {}

    std::size_t find(std::string_view needle, std::size_t from) {
        for (auto& slot : slots_) {
            if (slot.needle == needle) {
                if (slot.found == std::string_view::npos || slot.found >= from) return slot.found;
                slot.found = text_.find(needle, from);
                return slot.found;
            }
            if (slot.needle.empty()) {
                slot.needle = needle;
                slot.found = text_.find(needle, from);
                return slot.found;
            }
        }
        return text_.find(needle, from);
    }

  private:
    struct Slot {
        std::string_view needle;
        std::size_t found = std::string_view::npos;
    };
    std::string_view text_;
    std::array<Slot, 8> slots_{};
};

// Links in a shared page must not run script: an address with a scheme other than http, https or
// mailto (javascript:, data:, ...) keeps only its text. The address runs to the ")" that matches
// its "(", so that one with parentheses in it leaves nothing behind.
bool is_safe_link_address(std::string_view address) {
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos || address.find_first_of("/?#") < colon) return true;
    std::string scheme;
    for (char c : address.substr(0, colon))
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// For each "(" of a text, the position of the ")" that closes it (npos when none does), found in
// one pass when the first link asks for it, so that links stay linear in the text.
class ParenthesisMatches {
  public:
    explicit ParenthesisMatches(std::string_view text) : text_(text) {}

    std::size_t closing(std::size_t open) {
        if (closing_.empty()) {
            closing_.assign(text_.size(), std::string_view::npos);
            std::vector<std::size_t> opened;
            for (std::size_t at = 0; at < text_.size(); ++at) {
                if (text_[at] == '(') {
                    opened.push_back(at);
                } else if (text_[at] == ')' && !opened.empty()) {
                    closing_[opened.back()] = at;
                    opened.pop_back();
                }
            }
        }
        return closing_[open];
    }

  private:
    std::string_view text_;
    std::vector<std::size_t> closing_;
};

void append_inline(std::string& out, std::string_view text) {
    DelimiterFinder finder(text);
    ParenthesisMatches parentheses(text);
    constexpr auto npos = std::string_view::npos;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if ((c == '*' || c == '_') && text.substr(pos + 1, 1) == std::string_view(&c, 1)) {
            const std::string_view pair = text.substr(pos, 2);
            const std::size_t close = finder.find(pair, pos + 2);
            if (close == npos) {
                append_escaped(out, pair);
                pos += 2;
                continue;
            }
            out += "<strong>";
            append_inline(out, text.substr(pos + 2, close - pos - 2));
            out += "</strong>";
            pos = close + 2;
            continue;
        }
        if (c == '*' || c == '_') {
            const std::size_t close = finder.find(text.substr(pos, 1), pos + 1);
            if (close != npos) {
                out += "<em>";
                append_inline(out, text.substr(pos + 1, close - pos - 1));
                out += "</em>";
                pos = close + 1;
                continue;
            }
        } else if (c == '`') {
            const std::size_t close = finder.find("`", pos + 1);
            if (close == npos) {
                out += "&#96;";
            } else {
                out += "<code>";
                append_escaped(out, text.substr(pos + 1, close - pos - 1));
                out += "</code>";
                pos = close;
            }
            ++pos;
            continue;
        } else if (c == '[') {
            const std::size_t label_end = finder.find("]", pos + 1);
            const std::size_t address_end =
                label_end != npos && text.substr(label_end + 1, 1) == "("
                    ? parentheses.closing(label_end + 1)
                    : npos;
            if (address_end == npos) {
                out += "&#91;";
                ++pos;
                continue;
            }
            const std::string_view address =
                trim_unicode_space(text.substr(label_end + 2, address_end - label_end - 2));
            const bool safe = is_safe_link_address(address);
            if (safe) {
                out += "<a href=\"";
                append_escaped(out, address);
                out += "\">";
            }
            append_inline(out, text.substr(pos + 1, label_end - pos - 1));
            if (safe) out += "</a>";
            pos = address_end + 1;
            continue;
        }
        // The run up to the next character of markup, escaped as one text: a character of
        // several bytes (a C1 control among them) is only recognised whole.
        const std::size_t run_end = std::min(text.find_first_of("*_`[", pos + 1), text.size());
        append_escaped(out, text.substr(pos, run_end - pos));
        pos = run_end;
    }
}

void append_table_row(std::string& out, const std::vector<std::string>& cells, std::size_t columns,
                      std::string_view tag) {
    out += "<tr>";
    for (std::size_t c = 0; c < columns; ++c) {
        out += "<" + std::string(tag) + ">";
        if (c < cells.size()) append_inline(out, cells[c]);
        out += "</" + std::string(tag) + ">";
    }
    out += "</tr>\n";
}

// A pipe table from its header at line `i`: the body rows run to a blank line or another block,
// each with the header's number of cells (missing ones empty, extra ones dropped).
void append_table(std::string& out, const std::vector<std::string_view>& lines, std::size_t& i,
                  const std::vector<std::string>& header) {
    out += "<table>\n<thead>\n";
    append_table_row(out, header, header.size(), "th");
    out += "</thead>\n";
    i += 2;
    bool body = false;
    for (; i < lines.size() && !starts_block_at(lines, i); ++i) {
        if (!body) out += "<tbody>\n";
        body = true;
        append_table_row(out, table_cells(lines[i]), header.size(), "td");
    }
    if (body) out += "</tbody>\n";
    out += "</table>\n";
}

// The "start" attribute of a numbered list whose first item is not number 1, so the numbers
// stay those of the text when a list goes on after a code block or a blank line.
std::string list_start_attribute(std::string_view trimmed) {
    std::string_view digits = trimmed.substr(0, trimmed.find('.'));
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits == "1" || digits.size() > 9) return {};
    return " start=\"" + std::string(digits) + "\"";
}

// Deeper lists are shown as items of the deepest one: the nesting stays bounded whatever the
// text holds.
constexpr int max_list_depth = 16;

// A list from the item at line `i`: one element per item line of its kind, with the lines after
// it that start no block of their own (indented or not) as the rest of its text, rendered
// inline. An item line indented to an item's text or deeper is a list inside that item, as the
// terminal shows it; one indented less than `min_indent` (the text of the item that holds this
// list) ends the list.
void append_list(std::string& out, const std::vector<std::string_view>& lines, std::size_t& i,
                 std::size_t min_indent, int depth) {
    const ListItem first = *list_item_at(lines[i]);
    const std::string tag = first.ordered ? "ol" : "ul";
    out += "<" + tag + (first.ordered ? list_start_attribute(first.trimmed) : "") + ">\n";
    while (i < lines.size()) {
        const std::optional<ListItem> item = list_item_at(lines[i]);
        if (!item || item->ordered != first.ordered || item->indent < min_indent) break;
        std::string text(item->text);
        for (++i; i < lines.size() && !starts_block_at(lines, i); ++i) {
            text += '\n';
            text += lines[i];
        }
        out += "<li>" + replace_line_breaks(render_inline_markdown(text));
        bool nested = false;
        while (depth < max_list_depth && i < lines.size()) {
            const std::optional<ListItem> child = list_item_at(lines[i]);
            if (!child || child->indent < item->content) break;
            if (!nested) out += '\n';
            nested = true;
            append_list(out, lines, i, item->content, depth + 1);
        }
        out += "</li>\n";
    }
    out += "</" + tag + ">\n";
}

// A quote: one paragraph per quoted line.
void append_quote(std::string& out, const std::vector<std::string_view>& lines, std::size_t& i) {
    out += "<blockquote>\n";
    for (; i < lines.size(); ++i) {
        const std::optional<std::string_view> quoted = quoted_text(trim_leading_space(lines[i]));
        if (!quoted) break;
        out += "<p>";
        append_inline(out, *quoted);
        out += "</p>\n";
    }
    out += "</blockquote>\n";
}

}  // namespace

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

std::string replace_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            out += "<br>\n";
        else
            out += c;
    }
    return out;
}

std::string escape_with_line_breaks(std::string_view text) {
    if (text.find("\r\n") == std::string_view::npos) return replace_line_breaks(escape_html(text));
    // A carriage return that ends a line goes with its line feed, as in the markdown's lines.
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') lines += text[i];
    return replace_line_breaks(escape_html(lines));
}

std::string render_inline_markdown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_inline(out, text);
    return out;
}

std::string render_markdown_blocks(std::string_view text) {
    const std::vector<std::string_view> lines = split_markdown_lines(text);
    std::string out;
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string_view trimmed = trim_leading_space(lines[i]);
        if (std::optional<char> fence = markdown_fence_char(trimmed)) {
            out += "<pre><code>";
            for (++i; i < lines.size(); ++i) {
                if (markdown_fence_char(trim_leading_space(lines[i])) == fence) {
                    ++i;
                    break;
                }
                append_escaped(out, lines[i]);
                out += '\n';
            }
            out += "</code></pre>\n";
        } else if (trimmed.empty()) {
            ++i;
        } else if (std::optional<Heading> heading = markdown_heading(trimmed)) {
            const std::string level = std::to_string(heading->level);
            out +=
                "<h" + level + ">" + render_inline_markdown(heading->text) + "</h" + level + ">\n";
            ++i;
        } else if (list_item_at(lines[i])) {
            append_list(out, lines, i, 0, 1);
        } else if (quoted_text(trimmed)) {
            append_quote(out, lines, i);
        } else if (std::optional<std::vector<std::string>> header = table_header_at(lines, i)) {
            append_table(out, lines, i, *header);
        } else {
            std::string paragraph(lines[i]);
            for (++i; i < lines.size() && !starts_block_at(lines, i); ++i) {
                paragraph += '\n';
                paragraph += lines[i];
            }
            out += "<p>" + replace_line_breaks(render_inline_markdown(paragraph)) + "</p>\n";
        }
    }
    return out;
}

}  // namespace moxel
