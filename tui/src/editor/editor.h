#pragma once
// The multi-line text model behind the prompt input: lines of characters, a cursor, whole-text
// undo and redo snapshots and a kill ring. It knows nothing of the terminal: a column is a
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

// One undo step: the text as UTF-8 (a quarter of the memory of the editor's own lines, whose
// characters take four bytes each) and the cursor.
struct EditorSnapshot {
    std::string text;  // the lines joined with "\n"
    std::size_t line = 0;
    std::size_t column = 0;

    // What the snapshot holds in memory, for the history's bound.
    std::size_t bytes() const { return sizeof(EditorSnapshot) + text.capacity(); }
    bool operator==(const EditorSnapshot&) const = default;
};

struct Editor {
    // Bound the undo history: every snapshot copies the whole text, so besides the count the
    // snapshots together keep below a size (the newest one stays even when it alone is larger).
    static constexpr std::size_t kMaxUndo = 256;
    static constexpr std::size_t kMaxUndoBytes = std::size_t{32} << 20;

    // The lines joined with "\n".
    std::string text() const;
    // Replaces the whole text (one undo step); the cursor goes to the end of the last line.
    void set_text(std::string_view text);
    // Inserts at the cursor as one undo step.
    void insert_text(std::string_view text);
    // Inserts at the cursor without an undo snapshot, so a caller can group several insertions
    // under one. "\n" splits the line; every other character, CR and TAB included, is inserted.
    void insert_at_cursor(std::string_view text);
    // Removes the character before the cursor, or joins the line to the previous one.
    void backspace();
    void cursor_left();
    void cursor_right();
    // Records the current state for undo (dropping the oldest past kMaxUndo or kMaxUndoBytes) and
    // forgets redo.
    void push_undo();
    // The current text and cursor, and their return: the lines become the snapshot's text, the
    // cursor its place kept within them.
    EditorSnapshot snapshot() const;
    void restore(const EditorSnapshot& snapshot);
    // Adds a killed text to the ring; an empty text is not worth a ring entry.
    void push_kill(std::string text);
    void clear_transient();

    std::vector<std::u32string> lines{std::u32string()};  // never empty
    std::size_t line = 0;
    std::size_t column = 0;
    std::deque<EditorSnapshot> undo;  // oldest first
    std::vector<EditorSnapshot> redo;
    std::vector<std::string> kill_ring;  // oldest first, newest last
    // A value the key handling carries from one key to the next.
    std::optional<std::string> transient;
    bool yank_active = false;
    JumpMode jump_mode = JumpMode::None;

  private:
    // Brings fields that a caller changed directly back within the invariants before they index.
    void keep_cursor_in_text();
};

// Letters and digits of any script and "_": what word motions and word kills stop at.
bool is_word_char(char32_t c);

}  // namespace moxel
