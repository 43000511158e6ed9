/*
 * Holds the text as lines of code points with a cursor, converts it from and to UTF-8, and keeps a
 * history of edits. An editing method brings the cursor within the text, records an undo step
 * while the old text is still there, and only then changes the lines. Insertions at the cursor
 * meet in one routine that takes pieces of valid UTF-8. Undo and redo share another, which applies
 * the newest step of one history and puts its reverse on the other.
 */
#include "tui/src/editor/editor.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "platform/src/free_memory.h"
#include "platform/src/utf8.h"
#include "tui/src/code_point.h"

namespace moxel {

namespace {

// The output buffers below are sized by this count, so it must agree with what append_utf8 writes:
// U+20AC is below 0x10000 and takes 3 bytes.
std::size_t encoded_length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// The bytes of a line's UTF-8.
std::size_t encoded_size(const std::u32string& characters) {
    std::size_t size = 0;
    for (const char32_t c : characters) size += encoded_length(c);
    return size;
}

// The bytes of the lines joined with "\n".
std::size_t joined_size(const std::vector<std::u32string>& lines) {
    // One break fewer than there are lines. This relies on `lines` holding at least one, as the
    // unsigned subtraction would wrap on zero.
    std::size_t size = lines.size() - 1;
    for (const auto& characters : lines) size += encoded_size(characters);
    return size;
}

// Writes the UTF-8 of `characters` at `at`, as many bytes as encoded_length says; returns the end.
char* encode_line(const std::u32string& characters, char* at) {
    for (const char32_t c : characters) {
        // ASCII is written directly, without the temporary string the longer encodings go through.
        if (c < 0x80) {
            *at++ = static_cast<char>(c);
            continue;
        }
        std::string encoded;
        append_utf8(encoded, c);
        at = std::copy(encoded.begin(), encoded.end(), at);
    }
    return at;
}

}  // namespace

std::string Editor::take_text() {
    const std::size_t size = joined_size(lines);
    // The lines' memory goes back to the system every few megabytes: it is many small pieces,
    // which the allocator would otherwise keep beside the text it is turned into.
    constexpr std::size_t return_every = std::size_t{4} << 20;
    std::string out;
    // The buffer is filled from its end, because the last line can be dropped without moving the
    // others. For the lines "ab" and "c" the size is 4: "c" goes to index 3, the break to 2 and
    // "ab" to 0.
    out.resize_and_overwrite(size, [&](char* data, std::size_t) {
        char* end = data + size;
        std::size_t freed = 0;
        while (true) {
            // encode_line writes forwards, so the line's size is taken off first to find where it
            // starts.
            end -= encoded_size(lines.back());
            encode_line(lines.back(), end);
            // The first line has no break before it, so the loop ends here without writing one.
            if (lines.size() == 1) break;
            // Counts the capacity, which is what the line really occupies, and must be read before
            // the line is dropped.
            freed += lines.back().capacity() * sizeof(char32_t);
            lines.pop_back();
            *--end = '\n';
            if (freed >= return_every) {
                return_free_memory();
                freed = 0;
            }
        }
        return size;
    });
    *this = Editor{};
    return out;
}

std::string Editor::text() const {
    // Measured first and written in place: the text of a long paste would otherwise grow by copies.
    std::string out;
    out.resize_and_overwrite(joined_size(lines), [&](char* data, std::size_t) {
        char* at = data;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) *at++ = '\n';
            at = encode_line(lines[i], at);
        }
        return static_cast<std::size_t>(at - data);
    });
    return out;
}

void Editor::set_text(std::string_view text) {
    keep_cursor_in_text();
    // The step spans the whole text with nothing unchanged after it, so whatever is inserted next
    // counts as its replacement.
    push_undo({0, 0}, {lines.size() - 1, lines.back().size()});
    lines.assign(1, std::u32string());
    line = 0;
    column = 0;
    insert_at_cursor(text);
    clear_transient();
}

void Editor::insert_text(std::string_view text) {
    push_undo();
    insert_at_cursor(text);
    clear_transient();
}

void Editor::insert_at_cursor(std::string_view text) {
    // Declared outside the branch because `text` may view it until the insertion is done.
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = decode_utf8_lossy(text);
        text = repaired;
    }
    insert_valid_pieces({text}, [](std::size_t) {});
}

void Editor::insert_pieces(std::vector<std::string>& pieces) {
    push_undo();
    const std::vector<std::string_view> views(pieces.begin(), pieces.end());
    // Swapping with an empty string gives up the piece's buffer, which clear() would keep. The
    // view of that piece is invalid from then on, so a piece may be released only after its last
    // read.
    insert_valid_pieces(views, [&](std::size_t i) { std::string().swap(pieces[i]); });
    clear_transient();
}

// Each target line is handled in two passes: the first counts its characters, the second decodes
// them. `piece` and `at` mark where reading stands between lines. Inserting "a\nb" at column 1 of
// "xy" gives "xa" and "by", with the cursor at column 1 of the second line.
template <typename Release>
void Editor::insert_valid_pieces(const std::vector<std::string_view>& pieces, Release release) {
    keep_cursor_in_text();
    // The new lines are made at once, and each gets its exact room before its characters are
    // decoded into it: a long paste grows nothing by copies, and its pieces go as they are used.
    std::size_t breaks = 0;
    for (const std::string_view piece : pieces) breaks += std::ranges::count(piece, '\n');
    // The text after the cursor is set aside here and goes back behind the last inserted
    // character.
    std::u32string tail = lines[line].substr(column);
    lines[line].erase(column);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(line) + 1, breaks, std::u32string());
    std::size_t piece = 0, at = 0;
    for (std::size_t target = line;; ++target) {
        // The characters up to the next line break, over as many pieces as it takes.
        std::size_t count = 0;
        bool last = true;
        // `at` applies only to the piece where reading stopped; the pieces after it are scanned
        // from 0.
        for (std::size_t i = piece, from = at; i < pieces.size(); ++i, from = 0) {
            const std::size_t end = pieces[i].find('\n', from);
            count += utf8_length(pieces[i].substr(
                from, end == std::string_view::npos ? std::string_view::npos : end - from));
            if (end != std::string_view::npos) {
                last = false;
                break;
            }
        }
        std::u32string& characters = lines[target];
        // Only the last line also needs room for the tail.
        characters.reserve(characters.size() + count + (last ? tail.size() : 0));
        for (; piece < pieces.size(); ++piece, at = 0) {
            const std::string_view text = pieces[piece];
            const std::size_t end = std::min(text.find('\n', at), text.size());
            for (std::size_t i = at; i < end;) {
                std::size_t length = 1;
                // Bytes that do not decode become U+FFFD instead of ending the insertion.
                characters.push_back(decode_code_point(text, i, length).value_or(U'\uFFFD'));
                i += length;
            }
            if (end < text.size()) {
                at = end + 1;
                // The break was the piece's last byte, so the piece can go now, before the next
                // line reserves its room.
                if (at == text.size()) {
                    release(piece);
                    ++piece;
                    at = 0;
                }
                break;
            }
            release(piece);
        }
        if (last) {
            line = target;
            break;
        }
    }
    // Taken before the tail is added back, so the cursor ends just after the inserted text.
    column = lines[line].size();
    lines[line] += tail;
}

void Editor::backspace() {
    keep_cursor_in_text();
    // Returning before push_undo matters: a key that changes nothing must not add a step or clear
    // redo.
    if (line == 0 && column == 0) return;
    if (column > 0) {
        push_undo({line, column - 1}, cursor());
        lines[line].erase(column - 1, 1);
        --column;
    } else {
        // The removed range is the line break alone, from the end of the previous line to column 0
        // of this one.
        push_undo({line - 1, lines[line - 1].size()}, cursor());
        std::u32string joined = std::move(lines[line]);
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line));
        --line;
        // The old length of the previous line is where the two lines meet, so it is read before
        // the append.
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
    keep_cursor_in_text();
    // An empty range stands for an insertion: nothing is removed, and the rest of the text starts
    // at the cursor.
    push_undo(cursor(), cursor());
}

void Editor::push_undo(TextPosition from, TextPosition to) {
    keep_cursor_in_text();
    from = clamped(from);
    to = std::max(from, clamped(to));
    // Both the removed text and the distances from the end are read from the text before the edit.
    // Removing columns 1 to 3 of "hello" stores "el" with `rest_lines` 0 and `rest_columns` 5 - 3
    // = 2.
    undo.push_back(EditorEdit{from, text_between(from, to), lines.size() - 1 - to.line,
                              lines[to.line].size() - to.column, cursor()});
    // The history's size is summed afresh: redo also appends to it.
    std::size_t bytes = 0;
    for (const EditorEdit& step : undo) bytes += step.bytes();
    while (undo.size() > kMaxUndo || (undo.size() > 1 && bytes > kMaxUndoBytes)) {
        bytes -= undo.front().bytes();
        undo.pop_front();
    }
    // Redo steps describe places in the text as it stood before this edit and would not fit the
    // new one.
    redo.clear();
    yank_active = false;
}

void Editor::undo_edit() { take_back(undo, redo); }

void Editor::redo_edit() { take_back(redo, undo); }

// Swaps the text that now stands in the step's place for the text it removed. With "hello" cut to
// "hlo" at column 1 and `rest_columns` 2, the rest starts at 3 - 2 = 1, so the range is empty and
// "el" goes back in. The reverse step then holds an empty text and the same distances, and redo
// finds columns 1 to 3 again.
void Editor::take_back(std::deque<EditorEdit>& from, std::deque<EditorEdit>& to) {
    keep_cursor_in_text();
    if (from.empty()) return;
    EditorEdit step = std::move(from.back());
    from.pop_back();
    const TextPosition start = clamped(step.from);
    // If the lines were changed directly, the rest may now begin before the start; the range is
    // then empty.
    const TextPosition end = std::max(start, rest_start(step));
    std::u32string taken = text_between(start, end);
    replace_between(start, end, step.removed);
    // The rest of the text is where it was relative to the end, so the reverse finds it alike.
    to.push_back(EditorEdit{start, std::move(taken), step.rest_lines, step.rest_columns, cursor()});
    // Set only after the reverse step has recorded the cursor as it stood until now.
    line = step.cursor.line;
    column = step.cursor.column;
    keep_cursor_in_text();
    clear_transient();
}

std::u32string Editor::text_between(TextPosition from, TextPosition to) const {
    from = clamped(from);
    to = std::max(from, clamped(to));
    if (from.line == to.line) return lines[from.line].substr(from.column, to.column - from.column);
    std::u32string out = lines[from.line].substr(from.column);
    for (std::size_t i = from.line + 1; i < to.line; ++i) {
        out += U'\n';
        out += lines[i];
    }
    out += U'\n';
    out.append(lines[to.line], 0, to.column);
    return out;
}

void Editor::replace_between(TextPosition from, TextPosition to, std::u32string_view text) {
    if (lines.empty()) lines.emplace_back();
    from = clamped(from);
    to = std::max(from, clamped(to));
    // The common case of an edit within one line changes that line in place and leaves the list of
    // lines alone.
    if (from.line == to.line && text.find(U'\n') == std::u32string_view::npos) {
        lines[from.line].replace(from.column, to.column - from.column, text);
        return;
    }
    // Saved before the erase below, which drops the line it comes from when the range spans
    // several lines.
    std::u32string tail = lines[to.line].substr(to.column);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from.line) + 1,
                lines.begin() + static_cast<std::ptrdiff_t>(to.line) + 1);
    lines[from.line].erase(from.column);
    // New lines are gathered apart, since inserting into `lines` while `target` points into it
    // could leave that pointer dangling. The single insert also moves the following lines only
    // once.
    std::vector<std::u32string> added;
    std::u32string* target = &lines[from.line];
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(text.find(U'\n', start), text.size());
        target->append(text.substr(start, end - start));
        if (end == text.size()) break;
        target = &added.emplace_back();
        start = end + 1;
    }
    // `target` is the last line written: the starting line itself when `text` has no break, which
    // joins both ends of the range.
    target->append(tail);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(from.line) + 1,
                 std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

void Editor::push_kill(std::string text) {
    if (text.empty()) return;
    kill_ring.push_back(std::move(text));
    yank_active = false;
}

void Editor::clear_transient() { transient.reset(); }

void Editor::keep_cursor_in_text() {
    if (lines.empty()) lines.emplace_back();
    // The line is settled first because the column's limit depends on it.
    line = std::min(line, lines.size() - 1);
    column = std::min(column, lines[line].size());
}

// Line and column are limited separately, so with the single line "abc" the place {5, 2} becomes
// {0, 2}.
TextPosition Editor::clamped(TextPosition at) const {
    const std::size_t in_line = std::min(at.line, lines.size() - 1);
    return {in_line, std::min(at.column, lines[in_line].size())};
}

TextPosition Editor::rest_start(const EditorEdit& edit) const {
    const std::size_t rest_line = lines.size() - 1 - std::min(edit.rest_lines, lines.size() - 1);
    const std::size_t length = lines[rest_line].size();
    return {rest_line, length - std::min(edit.rest_columns, length)};
}

// ASCII is answered without asking ICU, and "_" counts only through that branch. Beyond it,
// alphabetic characters and the three number categories count, so a run of Chinese characters is
// one word and a superscript two belongs to a word.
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
