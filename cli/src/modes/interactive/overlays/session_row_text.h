#pragma once
// Session text shown on one row of the session picker or the tree: names, previews and labels
// come from models, tools and files, so their control characters are shown as symbols instead of
// reaching the terminal.
#include <string>
#include <string_view>

namespace moxel {

// TAB and line breaks as blanks, every other control character as its visible symbol, trimmed.
std::string one_line_text(std::string_view text);

// Pasted text for a one-line field (a query, a name, a label): line breaks and TABs as blanks.
std::string pasted_field_text(std::string_view text);

}  // namespace moxel
