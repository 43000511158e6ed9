/*
 * Builds the output lines from a stream of block and inline events. Inline events append styled
 * text to one shared buffer, and the end of a block wraps that buffer into lines or moves it into
 * a table cell. While a code block is open, inline text goes to its lines instead. Blocks do not
 * draw the space after themselves: they set blank_pending, and the next block to start turns it
 * into a blank line. Start and end calls must be paired and nested, since lists, quote depth, the
 * table and the code block are kept as open state between them.
 */
#include "tui/src/markdown/markdown_renderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tui/src/markdown/code_frame.h"
#include "tui/src/markdown/styled_chunks.h"
#include "tui/src/sgr.h"
#include "tui/src/tabs.h"
#include "tui/src/wrap.h"

namespace moxel {
namespace {

using sgr::reset;

}  // namespace

void MarkdownRenderer::flush_item_text() {
    // A tight item's text has no paragraph of its own to end it: it goes before the item's
    // next block, so blocks keep their order.
    if (!lists.empty()) flush_paragraph();
}

void MarkdownRenderer::separate_block() {
    // The blank line between blocks carries no quote bar, also inside a quote.
    if (blank_pending && !lines.empty()) lines.emplace_back();
    // Cleared even when no line was drawn, so one request never yields two blank lines. As the
    // blank waits for a following block, none is left after the last one.
    blank_pending = false;
}

// Wraps the collected text into lines behind the quote bars and leaves the buffer empty. With
// nothing collected it does nothing, so callers may flush freely.
void MarkdownRenderer::flush_paragraph() {
    if (text.empty()) return;
    const std::string pending = std::exchange(text, {});
    // Deep quotes draw only the bars that fit in about a quarter of the width: a bar for every
    // level would repeat the whole prefix on each wrapped line and squeeze the text to one
    // column (thousands of levels made gigabytes of lines).
    const std::size_t bars = std::min(quote_depth, std::max<std::size_t>(1, width / 8));
    // At width 80 at most 10 bars are drawn, at width 20 at most 2, and below 16 a single one.
    // Outside quotes the depth is zero and so is the number of bars.
    std::string prefix;
    for (std::size_t i = 0; i < bars; ++i) {
        prefix += theme.fg("mdQuote") + "│" + std::string(reset) + " ";
    }
    const std::size_t prefix_width = styled_text_width(prefix);
    // The test avoids unsigned wrap-around when the prefix fills the width; one column is then
    // left for text.
    const std::size_t wrap_width = width > prefix_width ? width - prefix_width : 1;
    for (std::string& line : wrap_styled_text(pending, wrap_width)) {
        lines.push_back(prefix + line);
    }
    // Inside a list the items follow each other without blank lines; end_list asks for the blank
    // once the outermost list closes.
    if (lists.empty()) blank_pending = true;
}

void MarkdownRenderer::append_inline_text(std::string_view s) {
    // Code may arrive in pieces that do not match lines. "a\nb" completes the line "a" and keeps
    // "b" in code_line for the next piece or for end_code_block.
    if (code) {
        for (const char c : s) {
            if (c == '\n') {
                code->push_back(std::exchange(code_line, {}));
            } else {
                code_line += c;
            }
        }
        return;
    }
    std::string attributes;
    if (bold) attributes += "\x1b[1m";
    if (italic) attributes += "\x1b[3m";
    if (strike) attributes += "\x1b[9m";
    if (attributes.empty()) {
        text.append(s);
        return;
    }
    text += attributes;
    text.append(s);
    text.append(reset);
}

void MarkdownRenderer::append_code_span(std::string_view s) {
    text += theme.fg("mdCode");
    text.append(s);
    text.append(reset);
}

void MarkdownRenderer::start_heading(unsigned level) {
    separate_block();
    // Level 2 gives "## ". The colour stays open here, and bold takes effect through
    // append_inline_text until end_heading clears it.
    text += theme.fg("mdHeading") + std::string(level, '#') + " ";
    bold = true;
}

void MarkdownRenderer::start_block_quote() {
    separate_block();
    // flush_paragraph reads the depth when it draws, so the quote's text has to be flushed before
    // end_block_quote lowers it.
    ++quote_depth;
}

void MarkdownRenderer::start_code_block(std::optional<std::string_view> info) {
    flush_item_text();
    separate_block();
    // An engaged code switches append_inline_text to collecting code lines until end_code_block
    // resets it.
    code.emplace();
    code_line.clear();
    language = code_language(info);
}

void MarkdownRenderer::start_list(std::optional<std::uint64_t> start_number) {
    separate_block();
    lists.push_back(start_number);
}

void MarkdownRenderer::start_item() {
    // In a nested list the parent item's text may still be pending; it must become a line before
    // the marker of this item is added.
    flush_paragraph();
    std::string indent;
    // The outermost list is not indented and each further level adds two blanks, so a third-level
    // item starts after four.
    for (std::size_t i = 1; i < lists.size(); ++i) indent += "  ";
    std::string marker = "- ";
    if (!lists.empty() && lists.back()) {
        marker = fmt::format("{}. ", *lists.back());
        // The counter lives in the list's own entry, so a list starting at 3 shows "3. " then "4.
        // ", also after a nested list in between.
        ++*lists.back();
    }
    text += indent + theme.fg("mdList") + marker + std::string(reset);
}

void MarkdownRenderer::start_table() {
    flush_item_text();
    separate_block();
    table.emplace();
}

void MarkdownRenderer::add_column_alignment(ColumnAlignment alignment) {
    if (table) table->alignments.push_back(alignment);
}

void MarkdownRenderer::start_table_row() {
    if (table) table->row.clear();
}

void MarkdownRenderer::start_link(std::string destination) {
    text += theme.fg("mdLink");
    link = std::move(destination);
}

void MarkdownRenderer::end_heading() {
    bold = false;
    text.append(reset);
    flush_paragraph();
}

void MarkdownRenderer::end_block_quote() {
    if (quote_depth > 0) --quote_depth;
}

void MarkdownRenderer::end_code_block() {
    if (!code) return;
    std::vector<std::string> block = std::move(*code);
    code.reset();
    // A last line without a line feed is still waiting in code_line and would otherwise be lost.
    if (!code_line.empty()) block.push_back(std::exchange(code_line, {}));
    for (std::string& line : render_code_frame(std::move(block), language, width, theme)) {
        lines.push_back(std::move(line));
    }
    blank_pending = true;
}

void MarkdownRenderer::end_list() {
    if (!lists.empty()) lists.pop_back();
    if (lists.empty()) blank_pending = true;
}

void MarkdownRenderer::end_table() {
    if (!table) return;
    const MarkdownTable finished = std::move(*table);
    table.reset();
    std::vector<std::string> drawn = render_table(finished, width, theme);
    if (drawn.empty()) return;
    for (std::string& line : drawn) lines.push_back(std::move(line));
    blank_pending = true;
}

void MarkdownRenderer::end_table_head() {
    // The exchange leaves row empty, and the header is kept apart from rows because it is drawn
    // differently.
    if (table) table->header = std::exchange(table->row, {});
}

void MarkdownRenderer::end_table_row() {
    if (table) table->rows.push_back(std::exchange(table->row, {}));
}

// A cell's text never becomes lines of its own: start_table_cell clears the buffer, inline events
// fill it, and it moves into the current row here.
void MarkdownRenderer::end_table_cell() {
    // A cell is one row of its column: a TAB there is one blank.
    std::string cell = replace_tabs(std::exchange(text, {}), 1);
    if (table) table->row.push_back(std::move(cell));
}

void MarkdownRenderer::end_link() {
    const std::optional<std::string> destination = std::exchange(link, std::nullopt);
    text.append(reset);
    // The destination was kept since start_link because it is shown after the link's text, as in
    // "docs (address)".
    if (destination) text += " (" + *destination + ")";
}

void MarkdownRenderer::thematic_break() {
    flush_item_text();
    separate_block();
    std::string line = theme.fg("mdHr");
    for (std::size_t i = 0; i < width; ++i) line += "─";
    line.append(reset);
    lines.push_back(std::move(line));
    blank_pending = true;
}

std::vector<std::string> MarkdownRenderer::finish() {
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    text.clear();
    // Moves the lines out, so this has to be the last call on the renderer.
    return std::move(lines);
}

}  // namespace moxel
