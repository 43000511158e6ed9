#pragma once
// Hints name keys as the bindings in force have them (keybindings.json included), never as the
// defaults happen to be: a hint for an action without a key is left out.
#include <initializer_list>
#include <string>
#include <string_view>

#include "cli/src/modes/interactive/input/app_actions.h"

namespace moxel {

// One key spec as hints write it: escape as "esc", the arrow keys as arrows.
std::string shown_key(std::string_view spec);

// The first key of the action, shown; empty when it has none.
std::string hint_key(const Keybindings& bindings, AnyAction action);

// The first keys of two actions, shown: "↑↓" for two arrows, else joined with "/"; empty when
// either has no key.
std::string hint_key_pair(const Keybindings& bindings, AnyAction first, AnyAction second);

// The first keys of several actions, shown and joined with "/"; actions without a key are
// skipped.
std::string hint_key_list(const Keybindings& bindings, std::initializer_list<AnyAction> actions);

struct KeyHint {
    std::string keys;  // empty: the hint is left out
    std::string_view text;
};

// The hints that have keys, each "keys text" (or the keys alone without a text), joined with
// " · ".
std::string hint_line(std::initializer_list<KeyHint> hints);

}  // namespace moxel
