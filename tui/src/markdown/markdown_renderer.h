#pragma once
// The event consumer behind render_markdown: block structure becomes lines (blank lines between
// blocks, heading marks, list markers, quote bars, code frames, tables), inline structure becomes
// SGR attributes and theme colours. The parser side only translates its events into these calls.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/src/markdown/highlight.h"
#include "tui/src/markdown/markdown_table.h"
#include "tui/src/theme.h"

namespace moxel {

struct MarkdownRenderer {
    std::vector<std::string> lines;
    std::string text;  // the pending inline text of the current block
    std::vector<std::optional<std::uint64_t>> lists;  // next item number; nothing for bullets
    std::optional<std::vector<std::string>> code;     // the open code block's lines
    std::string code_line;
    CodeLanguage language = CodeLanguage::Plain;
    std::optional<MarkdownTable> table;
    std::optional<std::string> link;  // the open link's destination
    const Theme& theme;
    std::size_t width = 0;
    std::size_t quote_depth = 0;
    bool bold = false;
    bool italic = false;
    bool strike = false;
    bool blank_pending = false;

    MarkdownRenderer(const Theme& theme, std::size_t width) : theme(theme), width(width) {}

    void separate_block();
    void flush_paragraph();
    // Flushes the pending text of a list item before a block inside the item.
    void flush_item_text();
    void append_inline_text(std::string_view s);
    void append_code_span(std::string_view s);

    void start_paragraph() { separate_block(); }
    void start_heading(unsigned level);
    void start_block_quote();
    // `info` is a fenced block's info string; nothing for an indented block.
    void start_code_block(std::optional<std::string_view> info);
    void start_list(std::optional<std::uint64_t> start_number);
    void start_item();
    void start_table();
    void add_column_alignment(ColumnAlignment alignment);
    void start_table_row();
    void start_table_cell() { text.clear(); }
    void start_link(std::string destination);
    void start_image() { text += "[image: "; }

    void end_paragraph() { flush_paragraph(); }
    void end_heading();
    void end_block_quote();
    void end_code_block();
    void end_list();
    void end_item() { flush_paragraph(); }
    void end_table();
    void end_table_head();
    void end_table_row();
    void end_table_cell();
    void end_link();
    void end_image() { text += "]"; }

    void soft_break() { text += ' '; }
    void hard_break() { flush_paragraph(); }
    void thematic_break();

    // The finished lines, without trailing empty ones; text no handler flushed is dropped.
    std::vector<std::string> finish();
};

}  // namespace moxel
