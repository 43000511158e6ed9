#include "tui/src/editor/editor.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "platform/src/utf8.h"
#include "tui/src/code_point.h"

namespace moxel {

namespace {

// The text split at every "\n"; never an empty list.
std::vector<std::u32string> split_lines(std::string_view text) {
    std::vector<std::u32string> lines;
    std::u32string current;
    for (const char32_t c : decode_code_points_lossy(text)) {
        if (c == U'\n') {
            lines.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    lines.push_back(std::move(current));
    return lines;
}

}  // namespace

std::string Editor::text() const {
    // Measured first and written in place: the text of a long paste is copied for every undo step.
    const auto encoded_length = [](char32_t c) -> std::size_t {
        return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    };
    std::size_t size = lines.size() - 1;
    for (const auto& characters : lines) {
        for (const char32_t c : characters) size += encoded_length(c);
    }
    std::string out;
    out.resize_and_overwrite(size, [&](char* data, std::size_t) {
        char* at = data;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) *at++ = '\n';
            for (const char32_t c : lines[i]) {
                if (c < 0x80) {
                    *at++ = static_cast<char>(c);
                    continue;
                }
                std::string encoded;  // as many bytes as measured above
                append_utf8(encoded, c);
                at = std::copy(encoded.begin(), encoded.end(), at);
            }
        }
        return static_cast<std::size_t>(at - data);
    });
    return out;
}

void Editor::set_text(std::string_view text) {
    push_undo();
    lines = split_lines(text);
    line = lines.size() - 1;
    column = lines.back().size();
    clear_transient();
}

EditorSnapshot Editor::snapshot() const { return EditorSnapshot{text(), line, column}; }

void Editor::restore(const EditorSnapshot& snapshot) {
    lines = split_lines(snapshot.text);
    line = std::min(snapshot.line, lines.size() - 1);
    column = std::min(snapshot.column, lines[line].size());
}

void Editor::insert_text(std::string_view text) {
    push_undo();
    insert_at_cursor(text);
    clear_transient();
}

void Editor::insert_at_cursor(std::string_view text) {
    keep_cursor_in_text();
    // The rest of the line moves along as a whole, so a long paste costs one pass.
    std::u32string tail = lines[line].substr(column);
    lines[line].erase(column);
    std::vector<std::u32string> added;
    for (const char32_t c : decode_code_points_lossy(text)) {
        if (c == U'\n') {
            added.emplace_back();
        } else {
            (added.empty() ? lines[line] : added.back()).push_back(c);
        }
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(line) + 1,
                 std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    line += added.size();
    column = lines[line].size();
    lines[line] += tail;
}

void Editor::backspace() {
    keep_cursor_in_text();
    if (line == 0 && column == 0) return;
    push_undo();
    if (column > 0) {
        lines[line].erase(column - 1, 1);
        --column;
    } else {
        std::u32string joined = std::move(lines[line]);
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line));
        --line;
        column = lines[line].size();
        lines[line] += joined;
    }
    clear_transient();
}

void Editor::cursor_left() {
    keep_cursor_in_text();
    yank_active = false;
    if (column > 0) {
        --column;
    } else if (line > 0) {
        --line;
        column = lines[line].size();
    }
}

void Editor::cursor_right() {
    keep_cursor_in_text();
    yank_active = false;
    if (column < lines[line].size()) {
        ++column;
    } else if (line + 1 < lines.size()) {
        ++line;
        column = 0;
    }
}

void Editor::push_undo() {
    undo.push_back(snapshot());
    // The history's size is summed afresh: callers also append to it directly (redo does).
    std::size_t bytes = 0;
    for (const EditorSnapshot& step : undo) bytes += step.bytes();
    while (undo.size() > kMaxUndo || (undo.size() > 1 && bytes > kMaxUndoBytes)) {
        bytes -= undo.front().bytes();
        undo.pop_front();
    }
    redo.clear();
    yank_active = false;
}

void Editor::push_kill(std::string text) {
    if (text.empty()) return;
    kill_ring.push_back(std::move(text));
    yank_active = false;
}

void Editor::clear_transient() { transient.reset(); }

void Editor::keep_cursor_in_text() {
    if (lines.empty()) lines.emplace_back();
    line = std::min(line, lines.size() - 1);
    column = std::min(column, lines[line].size());
}

bool is_word_char(char32_t c) {
    if (c < 0x80) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
               c == U'_';
    }
    const auto point = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(point, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(point)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

}  // namespace moxel
