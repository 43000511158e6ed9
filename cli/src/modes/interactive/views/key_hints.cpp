/*
 * Turns the bindings in force into the key names and hint lines drawn on screen. Single keys,
 * pairs and lists all go through hint_key, which takes the first spec bound to an action and has
 * shown_key write it for display. An empty string means "no key" throughout, and hint_line drops a
 * hint whose keys are empty.
 */
#include "cli/src/modes/interactive/views/key_hints.h"

#include <vector>

#include "platform/src/terminal_safe_text.h"

namespace moxel {
namespace {

bool is_arrow(std::string_view shown) {
    return shown == "\u2191" || shown == "\u2193" || shown == "\u2190" || shown == "\u2192";
}

}  // namespace

std::string shown_key(std::string_view spec) {
    constexpr std::pair<std::string_view, std::string_view> short_names[] = {
        {"escape", "esc"},  {"up", "\u2191"},    {"down", "\u2193"},
        {"left", "\u2190"}, {"right", "\u2192"},
    };
    // Only a whole spec matches: "up" becomes an arrow, but "ctrl+up" goes to terminal_safe_text
    // as it is.
    for (const auto& [name, shown] : short_names)
        if (spec == name) return std::string(shown);
    // A spec comes from the user's file: nothing in it may reach the terminal as a control.
    return terminal_safe_text(spec);
}

std::string hint_key(const Keybindings& bindings, AnyAction action) {
    const std::vector<std::string>* keys = bindings.keys_of_id(action.id);
    if (!keys || keys->empty()) return {};
    return shown_key(keys->front());
}

std::string hint_key_pair(const Keybindings& bindings, AnyAction first, AnyAction second) {
    const std::string one = hint_key(bindings, first);
    const std::string other = hint_key(bindings, second);
    if (one.empty() || other.empty()) return {};
    // Both are compared in their shown form: "up" and "down" give "↑↓", "up" and "k" give "↑/k".
    if (is_arrow(one) && is_arrow(other)) return one + other;
    return one + "/" + other;
}

std::string hint_key_list(const Keybindings& bindings, std::initializer_list<AnyAction> actions) {
    std::string list;
    for (const AnyAction action : actions) {
        const std::string key = hint_key(bindings, action);
        if (key.empty()) continue;
        list += (list.empty() ? "" : "/") + key;
    }
    return list;
}

std::string hint_line(std::initializer_list<KeyHint> hints) {
    std::string line;
    for (const KeyHint& hint : hints) {
        if (hint.keys.empty()) continue;
        if (!line.empty()) line += " \u00b7 ";
        line += hint.keys;
        if (!hint.text.empty()) line += " " + std::string(hint.text);
    }
    return line;
}

}  // namespace moxel
