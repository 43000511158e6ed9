#pragma once
// Text from outside (a model, a tool, a stored session) may hold control characters that a
// terminal takes as commands (colours, cursor moves, title or clipboard writes). They are shown
// as symbols instead, on the screen and in the exported page alike.
#include <cstddef>
#include <string>
#include <string_view>

namespace moxel {

// The text with every C0 control but TAB and line feed, and DEL, replaced by its Unicode control
// picture (ESC becomes "␛"), and every C1 control replaced by U+FFFD.
std::string terminal_safe_text(std::string_view text);

// When a control of that kind starts at `at`, appends its symbol and returns the bytes it took
// (1, or 2 for a C1 control in UTF-8); else appends nothing and returns 0.
std::size_t append_control_symbol(std::string& out, std::string_view text, std::size_t at);

}  // namespace moxel
