#include "cli/src/modes/interactive/overlays/info_panel.h"

#include <limits>

#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/overlays/overlay_view.h"
#include "cli/src/modes/interactive/views/key_hints.h"
#include "platform/src/terminal_safe_text.h"
#include "tui/src/ansi.h"
#include "tui/src/wrap.h"

namespace moxel {
namespace {

constexpr std::size_t max_body_lines = 16;

}  // namespace

void handle_info_panel_key(InteractiveApp& app, KeyTargets& targets, const KeyPress& key) {
    auto& state = std::get<InfoPanelState>(*targets.overlay);
    const Keybindings& bindings = app.keybindings;
    const auto on = [&](auto action) { return bindings.matches(action, key); };
    if (on(AppAction::Interrupt) || on(TuiAction::InputSubmit) || on(AppAction::Exit)) {
        targets.overlay.reset();
    } else if (on(TuiAction::EditorCursorUp) || on(AppAction::ScrollUp) ||
               on(TuiAction::EditorPageUp) || on(TuiAction::SelectPageUp)) {
        if (state.scroll > 0) --state.scroll;
    } else if (on(TuiAction::EditorCursorDown) || on(AppAction::ScrollDown) ||
               on(TuiAction::EditorPageDown) || on(TuiAction::SelectPageDown)) {
        if (state.scroll < std::numeric_limits<std::uint16_t>::max()) ++state.scroll;
    }
}

std::vector<std::string> info_panel_lines(const InteractiveApp& app, const InfoPanelState& state,
                                          std::size_t width, std::size_t /*rows*/) {
    const Theme& theme = app.theme;
    const std::string reset = "\x1b[0m";
    std::vector<std::string> lines;
    lines.push_back(
        fit_to_width(" " + theme.fg("heading") + "\x1b[1m" + state.title + reset, width));
    const std::size_t wrap_width = width > 1 ? width - 1 : 1;
    const std::string_view body = state.text;
    std::size_t skipped = 0;
    std::size_t drawn = 0;
    for (std::size_t start = 0; start <= body.size() && drawn < max_body_lines;) {
        std::size_t end = body.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = body.size();
        std::string_view line(body.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A text ending in a line feed has no line after it.
        if (last && line.empty() && start > 0) break;
        if (skipped < state.scroll) {
            ++skipped;
        } else {
            for (const auto& piece : wrap_styled_text(terminal_safe_text(line), wrap_width)) {
                if (drawn == max_body_lines) break;
                std::string line = " " + theme.fg("text");
                line.append(piece).append(reset);
                lines.push_back(fit_to_width(line, width));
                ++drawn;
            }
        }
        if (last) break;
        start = end + 1;
    }
    const Keybindings& keys = app.keybindings;
    const std::string footer = hint_line(
        {{hint_key_pair(keys, TuiAction::EditorCursorUp, TuiAction::EditorCursorDown), "scroll"},
         {hint_key(keys, AppAction::Interrupt), "close"}});
    lines.push_back(fit_to_width(" " + theme.fg("muted") + "\x1b[2m" + footer + reset, width));
    return lines;
}

}  // namespace moxel
