#pragma once
// Texts that come from outside (a model, a tool, a stored or imported session) are drawn only
// after their control characters became visible symbols: an escape sequence in them would
// otherwise reach the terminal as a command (clipboard writes, screen clears, title changes).
#include <string>
#include <string_view>

namespace moxel {

// The text with every control shown as a symbol and every TAB expanded to the next multiple of
// 8 columns of its line. A carriage return just before a line feed is dropped, as the lines of
// a text leave it out anyway.
std::string display_safe_text(std::string_view text);

}  // namespace moxel
