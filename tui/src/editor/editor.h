#pragma once
// The multi-line text model behind the prompt input: lines of characters, a cursor, undo and
// redo of the edits made, and a kill ring. It knows nothing of the terminal: a column is a
// character index, not a display column. The key handling builds its composite edits from these
// primitives and from direct changes of the fields, which is why the fields are public.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moxel {

// Where the next typed character sends the cursor (a jump to that character), if anywhere.
enum class JumpMode { None, Forward, Backward };

// A place in the text: a line and a character index in it.
struct TextPosition {
    std::size_t line = 0;
    std::size_t column = 0;
    auto operator<=>(const TextPosition&) const = default;
};

// One undo (or redo) step: the edit itself rather than a copy of the text, so that a key costs
// the same however long the text is. The edit replaced `removed` at `from` by what now stands
// between `from` and the unchanged rest of the text, which is found from the text's end: it
// starts `rest_columns` characters before the end of the line that is `rest_lines` lines before
// the last one (the rest does not change, whatever is inserted before it).
struct EditorEdit {
    TextPosition from;
    std::u32string removed;  // "\n" between lines
    std::size_t rest_lines = 0;
    std::size_t rest_columns = 0;
    TextPosition cursor;  // where the cursor stood before the edit

    // What the step holds in memory, for the history's bound.
    std::size_t bytes() const { return sizeof(EditorEdit) + removed.capacity() * sizeof(char32_t); }
    bool operator==(const EditorEdit&) const = default;
};

struct Editor {
    // Bound the undo history: besides the count of steps, the removed texts they keep stay
    // below a size together (the newest step stays even when it alone is larger).
    static constexpr std::size_t kMaxUndo = 256;
    static constexpr std::size_t kMaxUndoBytes = std::size_t{32} << 20;

    // The lines joined with "\n".
    std::string text() const;
    // The same text, leaving the editor empty (its history too). Each line is let go as soon as
    // it is written, and its memory given back to the system as it goes: a long paste is not
    // held both as lines and as text.
    std::string take_text();
    // Replaces the whole text (one undo step); the cursor goes to the end of the last line.
    void set_text(std::string_view text);
    // Inserts at the cursor as one undo step.
    void insert_text(std::string_view text);
    // Inserts at the cursor without an undo step, so a caller can group several insertions
    // under one. "\n" splits the line; every other character, CR and TAB included, is inserted.
    void insert_at_cursor(std::string_view text);
    // Inserts valid UTF-8 given in pieces (each ending on a character's end) at the cursor as one
    // undo step, emptying each piece as soon as it is taken in: a long paste is held once.
    void insert_pieces(std::vector<std::string>& pieces);
    // Removes the character before the cursor, or joins the line to the previous one.
    void backspace();
    void cursor_left();
    void cursor_right();
    // Records an undo step for an edit about to replace the text between `from` and `to` (an
    // insertion at the cursor without arguments), and forgets redo. Only the text between them
    // is copied. Past kMaxUndo or kMaxUndoBytes the oldest steps are dropped.
    void push_undo();
    void push_undo(TextPosition from, TextPosition to);
    // Takes back the newest undo step and keeps its reverse for redo; redo_edit the other way.
    // The cursor returns to where it stood before the step. No step: nothing happens.
    void undo_edit();
    void redo_edit();
    // The characters between two places of the text, "\n" between lines.
    std::u32string text_between(TextPosition from, TextPosition to) const;
    // Replaces the text between two places by `text` ("\n" splits lines), without an undo step.
    void replace_between(TextPosition from, TextPosition to, std::u32string_view text);
    // Adds a killed text to the ring; an empty text is not worth a ring entry.
    void push_kill(std::string text);
    void clear_transient();

    TextPosition cursor() const { return {line, column}; }

    std::vector<std::u32string> lines{std::u32string()};  // never empty
    std::size_t line = 0;
    std::size_t column = 0;
    std::deque<EditorEdit> undo;  // oldest first
    std::deque<EditorEdit> redo;
    std::vector<std::string> kill_ring;  // oldest first, newest last
    // A value the key handling carries from one key to the next.
    std::optional<std::string> transient;
    bool yank_active = false;
    JumpMode jump_mode = JumpMode::None;

  private:
    // Inserts pieces of valid UTF-8 at the cursor; `release(i)` is called once piece i is taken.
    template <typename Release>
    void insert_valid_pieces(const std::vector<std::string_view>& pieces, Release release);
    // Brings fields that a caller changed directly back within the invariants before they index.
    void keep_cursor_in_text();
    // A place brought within the text.
    TextPosition clamped(TextPosition at) const;
    // Where the rest of the text that an edit left unchanged begins now.
    TextPosition rest_start(const EditorEdit& edit) const;
    // Applies the reverse of the newest step of `from` and keeps the step that reverses that on
    // `to`.
    void take_back(std::deque<EditorEdit>& from, std::deque<EditorEdit>& to);
};

// Letters and digits of any script and "_": what word motions and word kills stop at.
bool is_word_char(char32_t c);

}  // namespace moxel
