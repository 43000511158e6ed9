/*
 * Matches key presses against written key specs and fills the table from action ids to those
 * specs. A lookup goes from an id to its list of specs, and each spec is then parsed afresh
 * against the press. The table starts from the built-in rows, and the user's file replaces whole
 * entries in it. Loading keeps the defaults it was given through every failure and reports the
 * problem as a warning text.
 */
#include "tui/src/keybindings.h"

#include "platform/src/fs.h"
#include "platform/src/unicode_case.h"
#include "platform/src/utf8.h"
#include "tui/src/json.h"

namespace moxel {
namespace {

// The field order matters: key_spec_matches fills this struct by position, as ctrl, alt, shift,
// super.
struct Modifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;

    bool operator==(const Modifiers&) const = default;
};

// Sets the modifier that `word` names; false when it names none.
bool add_modifier(std::string_view word, Modifiers& modifiers) {
    if (word == "ctrl" || word == "control") {
        modifiers.ctrl = true;
    } else if (word == "shift") {
        modifiers.shift = true;
    } else if (word == "alt" || word == "meta" || word == "option") {
        modifiers.alt = true;
    } else if (word == "super" || word == "cmd" || word == "command") {
        modifiers.super = true;
    } else {
        return false;
    }
    return true;
}

// The other name of a key that has two ("return" and "enter", ...); empty when it has one.
std::string_view key_alias(std::string_view key) {
    // The search looks only at the first name of a pair, so each pair is listed in both
    // directions.
    constexpr std::pair<std::string_view, std::string_view> aliases[] = {
        {"return", "enter"}, {"enter", "return"}, {"esc", "escape"},
        {"escape", "esc"},   {"del", "delete"},   {"delete", "del"},
    };
    for (const auto& [name, partner] : aliases) {
        if (name == key) return partner;
    }
    return {};
}

}  // namespace

// Every piece before a plus must be a modifier and what follows the last plus is the key:
// "ctrl+shift+p" sets ctrl and shift, then leaves "p" from position 11. One unknown modifier makes
// the whole spec match nothing.
bool key_spec_matches(std::string_view spec, const KeyPress& press) {
    Modifiers wanted;
    std::size_t start = 0;
    for (std::size_t plus = spec.find('+'); plus != std::string_view::npos;
         plus = spec.find('+', start)) {
        if (!add_modifier(spec.substr(start, plus - start), wanted)) return false;
        start = plus + 1;
    }
    const Modifiers pressed{press.ctrl, press.alt, press.shift, press.super};
    // The modifiers must be equal, not merely included, so "enter" does not fire on shift+enter
    // and submitting stays apart from inserting a newline.
    if (wanted != pressed) return false;
    // Both sides are lowercased, which lets the built-in "pageUp" match a press named "pageup".
    const std::string key = to_lower_full(spec.substr(start));
    const std::string name = to_lower_full(press.name);
    if (name == key) return true;
    const std::string_view alias = key_alias(key);
    // Without the emptiness test, a press with an empty name would match every key that has no
    // alias.
    return !alias.empty() && name == alias;
}

// An unknown id and an id with an empty list both match nothing, so an empty array in the user's
// file turns an action off.
bool Keybindings::matches_id(std::string_view id, const KeyPress& press) const {
    const auto* specs = keys_of_id(id);
    if (specs == nullptr) return false;
    for (const auto& spec : *specs) {
        if (key_spec_matches(spec, press)) return true;
    }
    return false;
}

// The pointer refers into the table, so it must not outlive the table, and setting the same id
// again changes the list behind it.
const std::vector<std::string>* Keybindings::keys_of_id(std::string_view id) const {
    const auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : &found->second;
}

// Replaces the whole list of an existing id; to add a key, the caller has to pass the old specs
// along too.
void Keybindings::set_keys_of_id(std::string id, std::vector<std::string> specs) {
    actions_.insert_or_assign(std::move(id), std::move(specs));
}

Keybindings toolkit_keybindings() {
    Keybindings bindings;
    // The span is spelled out because the action type cannot be deduced from a plain array.
    bindings.add_defaults(std::span<const ActionRow<TuiAction>>(toolkit_action_rows));
    return bindings;
}

LoadedKeybindings load_keybindings(const std::filesystem::path& config_dir, Keybindings defaults) {
    // The defaults move into the result first, so each early return below already carries them.
    LoadedKeybindings loaded{std::move(defaults), std::nullopt};
    const std::filesystem::path path = config_dir / "keybindings.json";
    const auto text = read_file_if_exists(path);
    // `text` has two layers: the outer one is empty when reading failed, the inner one when there
    // is no file. Only a failed read has an error text to quote.
    if (!text || (*text && !is_valid_utf8(**text))) {
        loaded.warning = "ignoring " + path.string() + ": " +
                         (text ? std::string("not valid UTF-8") : text.error());
        return loaded;
    }
    // Having no file is the normal case and gives no warning.
    if (!*text) return loaded;
    const auto document = parse_tui_json(**text);
    if (!document) {
        loaded.warning = "invalid keybindings JSON: " + document.error();
        return loaded;
    }
    if (!document->is_object()) {
        loaded.warning = "keybindings file must be a JSON object";
        return loaded;
    }
    // Values that are no key spec are skipped, and named: the user's binding is gone otherwise
    // without a word.
    std::vector<std::string_view> invalid;
    // Members come in key order, which also orders the names in the warning. `invalid` holds views
    // of these keys, so `document` must live until the warning is built.
    for (const auto& [action, value] : document->object) {
        if (value.is_string()) {
            // A single string is shorthand for a list of one.
            loaded.bindings.set_keys_of_id(action, {value.string});
        } else if (value.is_array()) {
            std::vector<std::string> specs;
            for (const auto& element : value.array) {
                if (element.is_string()) specs.push_back(element.string);
            }
            // A shorter list means that some elements were not strings. With ["ctrl+a", 5] the
            // action is named in the warning and still gets "ctrl+a" in place of its default keys.
            if (specs.size() != value.array.size()) invalid.push_back(action);
            loaded.bindings.set_keys_of_id(action, std::move(specs));
        } else {
            // Nothing is set here, so the action keeps its default keys.
            invalid.push_back(action);
        }
    }
    // Unlike the earlier warnings, this one comes with the valid overrides already applied.
    if (!invalid.empty()) {
        std::string names;
        for (const std::string_view action : invalid)
            names += (names.empty() ? "'" : ", '") + std::string(action) + "'";
        loaded.warning = std::string(invalid.size() == 1 ? "ignoring invalid keybinding "
                                                         : "ignoring invalid keybindings ") +
                         names + " in " + path.string();
    }
    return loaded;
}

}  // namespace moxel
