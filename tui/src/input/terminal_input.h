#pragma once
// Decodes the bytes a terminal sends in raw mode into key presses and pastes.
//
// Understood: UTF-8 text (split anywhere across reads); C0 control bytes as ctrl+letter; legacy
// xterm/VT sequences (CSI and SS3, with the "1;mod" modifier parameter); ESC-prefixed alt;
// xterm's modifyOtherKeys (CSI 27;mod;code ~); the kitty keyboard protocol (CSI code;mods:event u,
// with alternate keys and associated text); bracketed paste (CSI 200~ ... CSI 201~).
//
// Decisions a reader of the events must know:
// - 0x0D is "enter"; 0x0A is ctrl+j (what terminals send for ctrl+j in raw mode); 0x7F and
//   0x08 are both "backspace" (terminals differ in which one the key sends), so ctrl+backspace
//   is only told apart through the kitty protocol.
// - 0x00 is ctrl+space, 0x1C ctrl+\, 0x1D ctrl+], 0x1E ctrl+^, 0x1F ctrl+-.
// - A character's `name` is its full lower-case mapping, and `shift` is set when that differs
//   from the character ("A" gives "a" with shift); the space bar is named "space".
// - `text` is present only for keys that type: a character without ctrl, alt or super.
// - Key release events are dropped; repeats are presses.
// - A lone ESC (and ESC followed by the start of a sequence that never finishes) waits; the
//   caller resolves it with flush_pending() after a short timeout.
// - Paste content is never read as keys, whatever bytes it holds. A paste whose end marker does
//   not come (a broken terminal, a cut connection) is ended by the caller with
//   end_stalled_paste() once no byte has come for a while; an end marker after that is dropped
//   like any unknown sequence.
// - A paste is held as it arrives in its final form (valid UTF-8, line breaks as LF), once. One
//   of more than kMaxPasteBytes is not held at all: its event carries only its size.
// - Unknown sequences (mouse, focus, replies to queries, media keys) and invalid UTF-8 bytes are
//   dropped.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/src/keybindings.h"

namespace moxel {

struct KeyEvent {
    KeyPress key;
    std::optional<std::string> text;  // the typed characters, for keys that type
};

struct PasteEvent {
    // The text in pieces of about a mebibyte, each valid UTF-8 ending on a character's end; CR
    // LF and lone CR already turned into LF. In pieces, so that whoever takes a long paste in
    // can let go of each piece as soon as it has it.
    std::vector<std::string> pieces;
    // A paste too large to take: the bytes it had, and no text.
    std::size_t refused_bytes = 0;

    // The pieces joined.
    std::string text() const;
};

using TerminalEvent = std::variant<KeyEvent, PasteEvent>;

class InputDecoder {
  public:
    static constexpr std::size_t kMaxPasteBytes = std::size_t{32} << 20;

    // The events completed by `bytes`; an incomplete sequence at the end is kept for later.
    std::vector<TerminalEvent> feed(std::string_view bytes);

    // Whether an incomplete key sequence (such as a lone ESC) waits for more bytes.
    bool has_pending() const;

    // Resolves a waiting key sequence as if no more bytes will follow: a lone ESC becomes
    // "escape", ESC [ becomes alt+[, an unfinished sequence is dropped. Called by the caller's
    // timer (30 to 50 ms after the last byte) while has_pending() holds.
    std::vector<TerminalEvent> flush_pending();

    // Whether a paste has started and not yet ended.
    bool in_paste() const { return in_paste_; }
    // Ends a paste whose end marker has not come: what it holds becomes its event, and the
    // bytes that follow are keys again.
    std::vector<TerminalEvent> end_stalled_paste();

  private:
    std::vector<TerminalEvent> decode(bool at_end);
    // Takes raw paste bytes into the held paste.
    void append_paste(std::string_view bytes);
    PasteEvent finish_paste();

    std::string pending_;  // bytes not yet decoded
    bool in_paste_ = false;
    std::vector<std::string> paste_;  // the paste so far in its final form, while in_paste_
    std::string paste_tail_;       // the start of a character whose other bytes are still to come
    bool paste_after_cr_ = false;  // the last byte taken was a CR (a LF after it is dropped)
    std::size_t paste_bytes_ = 0;  // raw bytes of the paste so far
};

}  // namespace moxel
