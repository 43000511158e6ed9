/*
 * Decides from environment variables whether 24-bit colour can be used. One overload holds the
 * rules and reads variables through a lookup it is given; the other passes it the process
 * environment. The rules run in order and the first match decides: multiplexers, then signs of
 * known terminals, then what COLORTERM announces.
 */
#include "tui/src/color_support.h"

#include "tui/src/images/terminal_env.h"

namespace moxel {

bool detect_truecolor(const EnvLookup& env) {
    // Values come back in lower case, so the names compared below must be too: "iTerm.app" matches
    // "iterm.app".
    const auto value = [&](std::string_view name) -> std::optional<std::string> {
        auto found = env(name);
        if (!found) return std::nullopt;
        return ascii_lowercase_copy(*found);
    };
    const auto is_set = [&](std::string_view name) { return env(name).has_value(); };
    const auto colorterm = value("COLORTERM");
    const bool announced = colorterm == "truecolor" || colorterm == "24bit";
    const std::string term = value("TERM").value_or("");
    const std::string program = value("TERM_PROGRAM").value_or("");

    // Multiplexers pass 24-bit colour on only when they say so themselves.
    if (is_set("TMUX") || term.starts_with("tmux") || term.starts_with("screen")) return announced;
    if (is_set("KITTY_WINDOW_ID")) return true;
    if (program == "kitty" || program == "ghostty" || is_set("WEZTERM_PANE") ||
        is_set("GHOSTTY_RESOURCES_DIR") || contains_ghostty(term) || is_set("ITERM_SESSION_ID") ||
        program == "wezterm" || is_set("WT_SESSION") || program == "iterm.app" ||
        program == "vscode" || program == "alacritty") {
        return true;
    }
    if (value("TERMINAL_EMULATOR") == "jetbrains-jediterm") return true;
    return announced;
}

bool detect_truecolor() {
    return detect_truecolor([](std::string_view name) { return env_var_string(name); });
}

}  // namespace moxel
