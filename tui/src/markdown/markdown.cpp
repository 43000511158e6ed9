/*
 * Renders markdown to styled terminal lines by running md4c over a private copy of the text and
 * passing its events to a MarkdownRenderer. md4c calls plain function pointers, which find the
 * ParserEvents object through the userdata pointer and run its methods inside guarded.
 * ParserEvents joins split text, decodes references and sends text through terminal_safe_text
 * before the renderer gets it. Block and span events flush the joined text first, which keeps the
 * renderer's input in document order. An exception from a callback is stored and raised by finish
 * after md_parse has returned.
 */
#include "tui/src/markdown/markdown.h"

#include <md4c.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "platform/src/loaded_library.h"
#include "platform/src/terminal_safe_text.h"
#include "tui/src/markdown/html_entity.h"
#include "tui/src/markdown/markdown_renderer.h"
#include "tui/src/markdown/table_delimiters.h"

namespace moxel {
namespace {

constexpr std::string_view replacement_character_utf8 = "\xEF\xBF\xBD";

// md4c is opened on first use: only the interactive screen renders markdown, and every other run
// (--version, print mode) would pay its loading at start.
decltype(&::md_parse) md4c_parse() {
    // The static local runs the lambda on the first call and keeps the pointer for later ones. If
    // loading throws, the static stays uninitialised and the next call tries again.
    static const auto parse = [] {
        const LoadedLibrary library("libmd4c.so.0", "libmd4c");
        decltype(&::md_parse) function = nullptr;
        library.bind(function, "md_parse");
        return function;
    }();
    return parse;
}

// md4c hands over an attribute as raw text plus arrays of piece types and offsets, where the
// offset after the last piece equals the size. For "a&amp;b" the offsets are 0, 1, 6 and 7 with
// size 7: the pieces "a", "&amp;" and "b" give "a&b", and the loop stops at offset 7.
std::string attribute_text(const MD_ATTRIBUTE& attribute) {
    std::string out;
    // An attribute without text has no offsets to walk, so it must be answered before the loop.
    if (attribute.text == nullptr) return out;
    for (std::size_t i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const std::string_view piece(attribute.text + attribute.substr_offsets[i],
                                     attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
        switch (attribute.substr_types[i]) {
            case MD_TEXT_ENTITY:
                out += decode_html_entity(piece);
                break;
            case MD_TEXT_NULLCHAR:
                out += replacement_character_utf8;
                break;
            default:
                out += piece;
                break;
        }
    }
    // This runs on the decoded text, so a control character written as a reference such as "&#27;"
    // passes through it too.
    return terminal_safe_text(out);
}

ColumnAlignment column_alignment(MD_ALIGN align) {
    switch (align) {
        case MD_ALIGN_LEFT:
            return ColumnAlignment::Left;
        case MD_ALIGN_CENTER:
            return ColumnAlignment::Center;
        case MD_ALIGN_RIGHT:
            return ColumnAlignment::Right;
        default:
            return ColumnAlignment::None;
    }
}

// Translates the parser's callbacks into the renderer's events. Consecutive pieces of plain text
// (the parser splits at entities and escapes) reach the renderer as one text event.
class ParserEvents {
  public:
    explicit ParserEvents(MarkdownRenderer& renderer) : renderer_(renderer) {}

    void enter_block(MD_BLOCKTYPE type, void* detail) {
        // Text gathered so far comes before this block in the document, for example the text of a
        // tight list item that is followed by a nested list.
        flush_text();
        switch (type) {
            case MD_BLOCK_QUOTE:
                renderer_.start_block_quote();
                break;
            case MD_BLOCK_UL:
                renderer_.start_list(std::nullopt);
                break;
            case MD_BLOCK_OL:
                // detail points to a different struct for each block type, so each cast is valid
                // only under its own case label.
                renderer_.start_list(static_cast<const MD_BLOCK_OL_DETAIL*>(detail)->start);
                break;
            case MD_BLOCK_LI:
                renderer_.start_item();
                break;
            case MD_BLOCK_HR:
                renderer_.thematic_break();
                break;
            case MD_BLOCK_H:
                renderer_.start_heading(static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level);
                break;
            case MD_BLOCK_CODE: {
                const auto* code = static_cast<const MD_BLOCK_CODE_DETAIL*>(detail);
                // A fence character of zero marks an indented block. A fenced block passes its
                // info string even when that is empty.
                if (code->fence_char == 0) {
                    renderer_.start_code_block(std::nullopt);
                } else {
                    // The string needs a name because start_code_block takes a view of it, which
                    // must stay valid during the call.
                    const std::string info = attribute_text(code->info);
                    renderer_.start_code_block(info);
                }
                break;
            }
            case MD_BLOCK_P:
                renderer_.start_paragraph();
                break;
            case MD_BLOCK_TABLE:
                renderer_.start_table();
                break;
            case MD_BLOCK_THEAD:
                // Header and body rows arrive as the same MD_BLOCK_TR event; this flag is what
                // tells them apart when the row ends.
                in_table_head_ = true;
                break;
            case MD_BLOCK_TR:
                renderer_.start_table_row();
                break;
            case MD_BLOCK_TH:
                // The header cells alone supply the alignments, one per column in order, so body
                // cells do not add to the list again.
                if (in_table_head_) {
                    renderer_.add_column_alignment(
                        column_alignment(static_cast<const MD_BLOCK_TD_DETAIL*>(detail)->align));
                }
                renderer_.start_table_cell();
                break;
            case MD_BLOCK_TD:
                renderer_.start_table_cell();
                break;
            default:  // the document, HTML blocks and table bodies draw nothing of their own
                break;
        }
    }

    void leave_block(MD_BLOCKTYPE type) {
        // The block's last text must be in the renderer before its end handler runs, because
        // handlers such as end_paragraph and end_table_cell consume what has been collected.
        flush_text();
        switch (type) {
            case MD_BLOCK_QUOTE:
                renderer_.end_block_quote();
                break;
            case MD_BLOCK_UL:
            case MD_BLOCK_OL:
                renderer_.end_list();
                break;
            case MD_BLOCK_LI:
                renderer_.end_item();
                break;
            case MD_BLOCK_H:
                renderer_.end_heading();
                break;
            case MD_BLOCK_CODE:
                renderer_.end_code_block();
                break;
            case MD_BLOCK_P:
                renderer_.end_paragraph();
                break;
            case MD_BLOCK_TABLE:
                renderer_.end_table();
                break;
            case MD_BLOCK_THEAD:
                in_table_head_ = false;
                break;
            case MD_BLOCK_TR:
                // The header row of the parser is the table head of the renderer.
                if (in_table_head_) {
                    renderer_.end_table_head();
                } else {
                    renderer_.end_table_row();
                }
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                renderer_.end_table_cell();
                break;
            default:
                break;
        }
    }

    void enter_span(MD_SPANTYPE type, void* detail) {
        // The renderer reads its style flags at the moment text arrives. Text from before the span
        // therefore has to go out before a flag changes, or it would take on the span's style.
        flush_text();
        switch (type) {
            case MD_SPAN_EM:
                renderer_.italic = true;
                break;
            case MD_SPAN_STRONG:
                renderer_.bold = true;
                break;
            case MD_SPAN_DEL:
                renderer_.strike = true;
                break;
            case MD_SPAN_A:
                renderer_.start_link(
                    attribute_text(static_cast<const MD_SPAN_A_DETAIL*>(detail)->href));
                break;
            case MD_SPAN_IMG:
                renderer_.start_image();
                break;
            case MD_SPAN_CODE:
                // From here on text() collects into code_span_ instead of pending_text_, so the
                // span reaches the renderer as one piece when it closes.
                in_code_span_ = true;
                code_span_.clear();
                break;
            default:
                break;
        }
    }

    void leave_span(MD_SPANTYPE type) {
        // The span's own text goes out while its flag is still set; clearing the flag first would
        // lose the style.
        flush_text();
        switch (type) {
            case MD_SPAN_EM:
                renderer_.italic = false;
                break;
            case MD_SPAN_STRONG:
                renderer_.bold = false;
                break;
            case MD_SPAN_DEL:
                renderer_.strike = false;
                break;
            case MD_SPAN_A:
                renderer_.end_link();
                break;
            case MD_SPAN_IMG:
                renderer_.end_image();
                break;
            case MD_SPAN_CODE:
                in_code_span_ = false;
                renderer_.append_code_span(std::exchange(code_span_, {}));
                break;
            default:
                break;
        }
    }

    void text(MD_TEXTTYPE type, std::string_view raw) {
        // Decoding comes before terminal_safe_text for the same reason as in attribute_text: the
        // character behind a reference must go through it, not just the harmless-looking spelling.
        const std::string safe =
            terminal_safe_text(type == MD_TEXT_ENTITY ? decode_html_entity(raw) : std::string(raw));
        const std::string_view bytes = safe;
        if (in_code_span_) {
            // A line end inside a code span is a blank.
            if (type == MD_TEXT_SOFTBR || type == MD_TEXT_BR) {
                code_span_ += ' ';
            } else if (type == MD_TEXT_NULLCHAR) {
                code_span_ += replacement_character_utf8;
            } else {
                code_span_ += bytes;
                // Only the bytes just appended are scanned, since earlier ones were handled when
                // they arrived.
                std::replace(code_span_.end() - static_cast<std::ptrdiff_t>(bytes.size()),
                             code_span_.end(), '\n', ' ');
            }
            return;
        }
        switch (type) {
            // "a &amp; b" arrives as three pieces. Joined here, bold text gets one pair of escape
            // sequences around the whole instead of one around each piece.
            case MD_TEXT_NORMAL:
            case MD_TEXT_ENTITY:
                pending_text_ += bytes;
                return;
            case MD_TEXT_NULLCHAR:
                pending_text_ += replacement_character_utf8;
                return;
            default:
                break;
        }
        // A break or other kind of text follows what is pending, so the pending part has to go
        // first.
        flush_text();
        switch (type) {
            case MD_TEXT_BR:
                renderer_.hard_break();
                break;
            case MD_TEXT_SOFTBR:
                renderer_.soft_break();
                break;
            default:  // code block lines and raw HTML
                renderer_.append_inline_text(bytes);
                break;
        }
    }

    // A failure inside a callback stops the parse and is raised again once the parser returned.
    template <class Step>
    int guarded(Step&& step) noexcept {
        // An exception must not unwind through the C frames of md4c, so none leaves this function.
        // The non-zero result makes md_parse stop.
        try {
            step();
            return 0;
        } catch (...) {
            failure_ = std::current_exception();
            return -1;
        }
    }

    // Call this after md_parse has returned. It delivers text that no later event flushed, then
    // raises the stored failure, if there is one.
    void finish() {
        flush_text();
        if (failure_) std::rethrow_exception(failure_);
    }

  private:
    void flush_text() {
        // An empty event would still add bare escape sequences to the renderer's text when a style
        // flag is set.
        if (pending_text_.empty()) return;
        renderer_.append_inline_text(pending_text_);
        pending_text_.clear();
    }

    // Held by reference, so the renderer has to outlive this object; render_markdown declares it
    // first.
    MarkdownRenderer& renderer_;
    // Plain text not yet sent to the renderer; each block or span event and each break empties it.
    std::string pending_text_;
    std::string code_span_;
    bool in_code_span_ = false;
    bool in_table_head_ = false;
    std::exception_ptr failure_;
};

// The pointer must be the one render_markdown gives to md_parse, the address of its ParserEvents,
// as the cast is unchecked.
ParserEvents& events_of(void* userdata) { return *static_cast<ParserEvents*>(userdata); }

}  // namespace

std::vector<std::string> render_markdown(std::string_view markdown, std::size_t width,
                                         const Theme& theme) {
    // This also guarantees that source.back() below has a character to look at.
    if (markdown.empty()) return {};
    MarkdownRenderer renderer(theme, width);
    ParserEvents events(renderer);
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH;
    // A lambda without captures converts to the function pointer md4c expects, so the object has
    // to come in through userdata. The four callbacks below work the same way.
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* userdata) {
        auto& self = events_of(userdata);
        return self.guarded([&] { self.enter_block(type, detail); });
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* userdata) {
        auto& self = events_of(userdata);
        return self.guarded([&] { self.leave_block(type); });
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* userdata) {
        auto& self = events_of(userdata);
        return self.guarded([&] { self.enter_span(type, detail); });
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* userdata) {
        auto& self = events_of(userdata);
        return self.guarded([&] { self.leave_span(type); });
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* userdata) {
        auto& self = events_of(userdata);
        return self.guarded([&] { self.text(type, std::string_view(text, size)); });
    };
    // md4c may read the byte after the text it is given (an unclosed link destination at the end
    // looks one byte further), and a view's next byte belongs to someone else: a streamed answer
    // rendered while it grows would be parsed with its next delta. A private copy that ends in a
    // line feed gives md4c nothing to look past. The parser counts in 32 bits; a larger text is
    // rendered up to that length.
    std::string source(markdown.substr(
        0, std::min<std::size_t>(markdown.size(), std::numeric_limits<MD_SIZE>::max() - 1)));
    // The cut above stops one byte short of the MD_SIZE maximum, which leaves room for this line
    // feed.
    if (source.back() != '\n') source.push_back('\n');
    source = widen_table_delimiter_rows(std::move(source));
    // source, parser and events are locals that live through this call, and the callbacks run
    // inside it. The result is not read here: a callback's exception reaches the caller through
    // events.finish().
    md4c_parse()(source.data(), static_cast<MD_SIZE>(source.size()), &parser, &events);
    events.finish();
    return renderer.finish();
}

}  // namespace moxel
