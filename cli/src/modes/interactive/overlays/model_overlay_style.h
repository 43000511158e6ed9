#pragma once
// The styling pieces that the model, scoped-models, login and logout overlays draw with.
#include <cstddef>
#include <string>
#include <string_view>

#include "cli/src/modes/interactive/overlays/overlay_list.h"
#include "tui/src/ansi.h"
#include "tui/src/sgr.h"
#include "tui/src/theme.h"

namespace moxel::overlay_style {

using sgr::bold;
using sgr::dim;
using sgr::reset;

// Outside text (catalog names, addresses, statuses from a server) shown, never obeyed, on one row.
inline std::string shown(std::string_view text) { return overlay_row_text(text); }

inline std::string colored(const Theme& theme, std::string_view token, std::string_view text) {
    return theme.fg(token) + std::string(text) + std::string(reset);
}

inline std::string rule(const Theme& theme, std::size_t width) {
    return horizontal_rule(theme, width);
}

// " " + heading in bold.
inline std::string heading(const Theme& theme, std::string_view text) {
    return " " + theme.fg("heading") + std::string(bold) + std::string(text) + std::string(reset);
}

// " " + a muted, dim hint.
inline std::string hint(const Theme& theme, std::string_view text) {
    return " " + theme.fg("muted") + std::string(dim) + std::string(text) + std::string(reset);
}

// A list row: the selected one with an arrow in bold primary, the others plain.
inline std::string choice_row(const Theme& theme, std::string_view text, bool selected) {
    if (selected)
        return theme.fg("primary") + std::string(bold) + "\u2192 " + std::string(text) +
               std::string(reset);
    return "  " + colored(theme, "text", text);
}

// The first row of a window of at most `size` rows that keeps `selected` in view.
inline std::size_t window_start(std::size_t selected, std::size_t size) {
    return selected + 1 > size ? selected + 1 - size : 0;
}

}  // namespace moxel::overlay_style
