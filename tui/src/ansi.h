#pragma once
// Measuring and cutting styled text: UTF-8 that may carry SGR sequences, OSC 8 hyperlinks and the
// renderer's cursor marker. Escape sequences take no columns, a TAB takes 3 (and stays a TAB),
// everything else counts by grapheme cluster.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace moxel {

struct EscapeSequence {
    std::string_view text;  // the whole sequence, ESC included
    std::size_t length = 0;
};

// The escape sequence that starts at byte `position`, when one is recognised there: CSI ending in
// G, H, J, K or m; OSC and APC ending in BEL or ESC "\".
std::optional<EscapeSequence> scan_escape_sequence(std::string_view text, std::size_t position);

// Display columns of one grapheme cluster.
std::size_t grapheme_width(std::string_view grapheme);

// Display columns of a styled text.
std::size_t visible_width(std::string_view text);

// The text itself when it fits into `width` columns; else its longest prefix that fits, closed by
// "\x1b[0m" (escape sequences after the last kept character are dropped).
std::string fit_to_width(std::string_view text, std::size_t width);
// The same for a text the caller lets go of, which is kept without a copy when it fits.
std::string fit_to_width(std::string&& text, std::size_t width);

}  // namespace moxel
