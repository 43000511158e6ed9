#pragma once
// The action-to-keys table: the application never tests keys itself, it asks whether a key press
// matches a named action such as "app.interrupt". The user's keybindings.json replaces the keys of
// single actions.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moxel {

// A key press as the main loop reads it from the terminal.
struct KeyPress {
    std::string name;  // "enter", "escape", "pageup", a typed character, ...
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
};

struct DefaultKeybinding {
    std::string action;
    std::vector<std::string> keys;
    std::string description;
};

// The 74 built-in rows in their documented order, descriptions included.
const std::vector<DefaultKeybinding>& default_keybinding_rows();

class Keybindings {
  public:
    // Whether any key spec of `action` matches the press; an unknown action never matches.
    bool matches(std::string_view action, const KeyPress& press) const;

    // The key specs of `action`; null when the table has no such action.
    const std::vector<std::string>* keys(std::string_view action) const;
    void set_keys(std::string action, std::vector<std::string> specs);

    // Every action with its specs, ordered by action id.
    const std::map<std::string, std::vector<std::string>, std::less<>>& actions() const {
        return actions_;
    }

  private:
    std::map<std::string, std::vector<std::string>, std::less<>> actions_;
};

// Whether one key spec ("ctrl+shift+p", "alt+enter", "pageUp") matches the press.
bool key_spec_matches(std::string_view spec, const KeyPress& press);

Keybindings default_keybindings();

struct LoadedKeybindings {
    Keybindings bindings;
    std::optional<std::string> warning;  // for the user; the defaults are in use then
};

// The defaults with the overrides of `config_dir`/keybindings.json. Never fails: a missing file
// gives the defaults, an invalid one the defaults and a warning.
LoadedKeybindings load_keybindings(const std::filesystem::path& config_dir);

}  // namespace moxel
