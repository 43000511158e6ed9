#pragma once
// The terminal in the app's state and back. The app draws inline in the normal screen and reads
// keys in raw mode, with bracketed paste and the kitty keyboard flags on. The saved mode is
// process-wide: the orderly way out, a crash and a terminating signal all restore from it, the
// last two with async-signal-safe calls only.
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/src/result.h"

namespace moxel {

struct TerminalSize;

// Where keys are read and frames are written.
struct TerminalFds {
    int input = 0;   // the controlling terminal: stdin when it is one, else /dev/tty
    int output = 1;  // stdout
};

// Raw mode (once: a second call keeps the first saved mode), then cursor hidden, bracketed paste
// on and the keyboard flags pushed. Nothing is written when raw mode cannot be entered.
Status setup_terminal(const TerminalFds& fds);

// What happens to keys typed but not yet read when the terminal is given back: kept for the
// program that has it next (an editor, the shell until `fg`), or thrown away when we end, since
// they may be in the keyboard protocol we asked for and the shell does not read.
enum class PendingInput { Keep, Discard };

// Writes `epilogue` (the renderer's bytes that leave the cursor on the row below the frame; when
// it is empty, a line break instead), pops the keyboard flags, shows the cursor, turns bracketed
// paste off, and gives back the saved mode. Never fails; every step is tried.
void restore_terminal(std::string_view epilogue = {}, PendingInput pending = PendingInput::Discard);

// What a crash or a terminating signal writes before the restore sequences; kept up to date by
// the loop after every frame. Bytes past the first 256 are dropped.
void set_crash_epilogue(std::string_view epilogue);

// The restore for signal handlers and the terminate handler: async-signal-safe calls only.
void restore_terminal_after_crash() noexcept;

// Columns and rows; absent when they cannot be read.
std::optional<TerminalSize> read_terminal_size(int fd);

// Writes everything, retrying short writes; errors are ignored (a hung-up terminal).
void write_terminal(int fd, std::string_view bytes);

}  // namespace moxel
