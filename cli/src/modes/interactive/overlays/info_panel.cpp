/*
 * Draws and scrolls a read-only text panel from its state, a title, a text and a scroll position.
 * Both the key handler and the drawing code split the text with panel_lines, wrap each line with
 * panel_pieces and bound the scroll with last_scroll, so scrolling stops where drawing does. The
 * scroll counts body lines, while the panel's height counts the wrapped pieces of those lines.
 */
#include "cli/src/modes/interactive/overlays/info_panel.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/views/key_hints.h"
#include "platform/src/terminal_safe_text.h"
#include "tui/src/ansi.h"
#include "tui/src/wrap.h"

namespace moxel {
namespace {

// Counts wrapped pieces, not body lines. The title and the footer come on top of it, so the panel
// is at most 18 rows high.
constexpr std::size_t max_body_lines = 16;

// The body's lines: cut at line feeds, a carriage return before one dropped; a text ending in a
// line feed has no line after it.
std::vector<std::string_view> panel_lines(std::string_view body) {
    // The views point into `body`, which must outlive them. An empty body still gives one empty
    // line, so the result is never empty and last_scroll can subtract one from its size.
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= body.size();) {
        std::size_t end = body.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = body.size();
        std::string_view line = body.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (last && line.empty() && start > 0) break;
        lines.push_back(line);
        if (last) break;
        start = end + 1;
    }
    return lines;
}

// One column goes to the space drawn before each piece, so 80 columns wrap at 79; widths 0 and 1
// still wrap at 1.
std::size_t wrap_width_of(std::size_t width) { return width > 1 ? width - 1 : 1; }

std::vector<std::string> panel_pieces(std::string_view line, std::size_t width) {
    return wrap_styled_text(terminal_safe_text(line), wrap_width_of(width));
}

// The largest scroll that still shows the text's last line: scrolling stops at the end, so the
// text never scrolls out of sight and Up moves it at once.
std::size_t last_scroll(const std::vector<std::string_view>& lines, std::size_t width) {
    std::size_t pieces = 0;
    for (std::size_t first = lines.size(); first > 0; --first) {
        pieces += panel_pieces(lines[first - 1], width).size();
        if (pieces > max_body_lines) return std::min(first, lines.size() - 1);
    }
    return 0;
}

}  // namespace

void handle_info_panel_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key) {
    auto& state = std::get<InfoPanelState>(*targets.overlay);
    const Keybindings& bindings = app.keybindings;
    const auto on = [&](auto action) { return bindings.matches(action, key); };
    if (on(AppAction::Interrupt) || on(TuiAction::InputSubmit) || on(AppAction::Exit)) {
        // This destroys the panel's state, so `state` must not be used after it.
        targets.overlay.reset();
    } else if (on(TuiAction::EditorCursorUp) || on(AppAction::ScrollUp) ||
               on(TuiAction::EditorPageUp) || on(TuiAction::SelectPageUp)) {
        if (state.scroll > 0) --state.scroll;
    } else if (on(TuiAction::EditorCursorDown) || on(AppAction::ScrollDown) ||
               on(TuiAction::EditorPageDown) || on(TuiAction::SelectPageDown)) {
        // The text is wrapped again on each press because the end depends on the current width.
        // The cap keeps the increment from wrapping the 16-bit scroll back to 0.
        const std::size_t end =
            std::min<std::size_t>(last_scroll(panel_lines(state.text), targets.columns),
                                  std::numeric_limits<std::uint16_t>::max());
        if (state.scroll < end) ++state.scroll;
    }
}

std::vector<std::string> info_panel_lines(const InteractiveApp& app, const InfoPanelState& state,
                                          std::size_t width, std::size_t /*rows*/) {
    const Theme& theme = app.theme;
    const std::string reset = "\x1b[0m";
    std::vector<std::string> lines;
    lines.push_back(
        fit_to_width(" " + theme.fg("heading") + "\x1b[1m" + state.title + reset, width));
    const std::vector<std::string_view> body = panel_lines(state.text);
    // Scrolled to its end before the terminal widened, the panel still shows a full page.
    const std::size_t first = std::min<std::size_t>(state.scroll, last_scroll(body, width));
    // Counts pieces over all body lines, so a long line at the bottom may be cut in the middle.
    std::size_t drawn = 0;
    for (std::size_t i = first; i < body.size() && drawn < max_body_lines; ++i) {
        for (const auto& piece : panel_pieces(body[i], width)) {
            if (drawn == max_body_lines) break;
            std::string line = " " + theme.fg("text");
            line.append(piece).append(reset);
            lines.push_back(fit_to_width(line, width));
            ++drawn;
        }
    }
    const Keybindings& keys = app.keybindings;
    const std::string footer = hint_line(
        {{hint_key_pair(keys, TuiAction::EditorCursorUp, TuiAction::EditorCursorDown), "scroll"},
         {hint_key(keys, AppAction::Interrupt), "close"}});
    lines.push_back(fit_to_width(" " + theme.fg("muted") + "\x1b[2m" + footer + reset, width));
    return lines;
}

}  // namespace moxel
