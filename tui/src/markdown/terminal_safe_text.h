#pragma once
// Markdown comes from models and tool output: a control character in it would reach the terminal
// as a command (colours, cursor moves, title or clipboard writes). The renderer shows such
// characters instead of sending them.
#include <string>
#include <string_view>

namespace moxel {

// The text with every C0 control but TAB and line feed, and DEL, replaced by its Unicode control
// picture (ESC becomes "␛"), and every C1 control replaced by U+FFFD.
std::string terminal_safe_text(std::string_view text);

}  // namespace moxel
