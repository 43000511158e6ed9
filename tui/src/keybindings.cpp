#include "tui/src/keybindings.h"

#include "platform/src/fs.h"
#include "platform/src/unicode_case.h"
#include "tui/src/json.h"

namespace moxel {
namespace {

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

const std::vector<DefaultKeybinding>& default_keybinding_rows() {
    static const std::vector<DefaultKeybinding> rows = {
        {"app.interrupt", {"escape"}, "Cancel or abort"},
        {"app.clear", {"ctrl+c"}, "Abort the running turn / clear the editor"},
        {"app.exit", {"ctrl+d"}, "Exit when the editor is empty"},
        {"app.thinking.cycle", {"shift+tab"}, "Cycle thinking level"},
        {"app.model.cycleForward", {"ctrl+p"}, "Cycle to the next model"},
        {"app.model.cycleBackward", {"shift+ctrl+p"}, "Cycle to the previous model"},
        {"app.model.select", {"ctrl+l"}, "Open the model selector"},
        {"app.tools.expand", {"ctrl+o"}, "Toggle tool output (expand/collapse all)"},
        {"app.thinking.toggle", {"ctrl+t"}, "Toggle thinking blocks (show/hide all)"},
        {"app.editor.external", {"ctrl+g"}, "Open external editor"},
        {"app.suspend", {"ctrl+z"}, "Suspend to the background (fg to resume)"},
        {"app.message.followUp", {"alt+enter"}, "Insert a newline in the editor"},
        {"app.message.dequeue", {"alt+up"}, "Restore queued messages to the editor"},
        {"app.clipboard.pasteImage", {"ctrl+v"}, "Paste an image from the clipboard"},
        {"app.scroll.up", {"pageup", "ctrl+u"}, "Scroll the transcript up"},
        {"app.scroll.down", {"pagedown"}, "Scroll the transcript down"},
        {"app.session.toggleNamedFilter", {"ctrl+n"}, "Toggle named session filter"},
        {"app.session.togglePath", {"ctrl+p"}, "Toggle session path display"},
        {"app.session.toggleSort", {"ctrl+s"}, "Toggle session sort mode"},
        {"app.session.rename", {"ctrl+r"}, "Rename session"},
        {"app.session.delete", {"ctrl+d"}, "Delete session"},
        {"app.session.deleteNoninvasive", {"ctrl+backspace"}, "Delete session when query is empty"},
        {"app.session.new", {}, "Start a new session"},
        {"app.session.tree", {}, "Open session tree"},
        {"app.session.fork", {}, "Fork current session"},
        {"app.session.resume", {}, "Resume a session"},
        {"app.models.save", {"ctrl+s"}, "Save model selection"},
        {"app.models.enableAll", {"ctrl+a"}, "Enable all models"},
        {"app.models.clearAll", {"ctrl+x"}, "Clear all models"},
        {"app.models.toggleProvider", {"ctrl+p"}, "Toggle all models for provider"},
        {"app.models.reorderUp", {"alt+up"}, "Move model up in order"},
        {"app.models.reorderDown", {"alt+down"}, "Move model down in order"},
        {"app.tree.foldOrUp", {"ctrl+left", "alt+left"}, "Fold tree branch or move up"},
        {"app.tree.unfoldOrDown", {"ctrl+right", "alt+right"}, "Unfold tree branch or move down"},
        {"app.tree.editLabel", {"shift+l"}, "Edit tree label"},
        {"app.tree.toggleLabelTimestamp", {"shift+t"}, "Toggle tree label timestamps"},
        {"app.tree.filter.default", {"ctrl+d"}, "Tree filter: default view"},
        {"app.tree.filter.noTools", {"ctrl+t"}, "Tree filter: hide tool results"},
        {"app.tree.filter.userOnly", {"ctrl+u"}, "Tree filter: user messages only"},
        {"app.tree.filter.labeledOnly", {"ctrl+l"}, "Tree filter: labeled entries only"},
        {"app.tree.filter.all", {"ctrl+a"}, "Tree filter: show all entries"},
        {"app.tree.filter.cycleForward", {"ctrl+o"}, "Tree filter: cycle forward"},
        {"app.tree.filter.cycleBackward", {"shift+ctrl+o"}, "Tree filter: cycle backward"},
        {"tui.editor.cursorUp", {"up"}, "Move cursor up"},
        {"tui.editor.cursorDown", {"down"}, "Move cursor down"},
        {"tui.editor.cursorLeft", {"left", "ctrl+b"}, "Move cursor left"},
        {"tui.editor.cursorRight", {"right", "ctrl+f"}, "Move cursor right"},
        {"tui.editor.cursorWordLeft", {"alt+left", "ctrl+left", "alt+b"}, "Move cursor word left"},
        {"tui.editor.cursorWordRight",
         {"alt+right", "ctrl+right", "alt+f"},
         "Move cursor word right"},
        {"tui.editor.cursorLineStart", {"home", "ctrl+a"}, "Move to line start"},
        {"tui.editor.cursorLineEnd", {"end", "ctrl+e"}, "Move to line end"},
        {"tui.editor.deleteCharBackward", {"backspace"}, "Delete character backward"},
        {"tui.editor.deleteCharForward", {"delete", "ctrl+d"}, "Delete character forward"},
        {"tui.editor.deleteWordBackward", {"ctrl+w", "alt+backspace"}, "Delete word backward"},
        {"tui.editor.deleteWordForward", {"alt+d", "alt+delete"}, "Delete word forward"},
        {"tui.editor.deleteToLineStart", {"ctrl+u"}, "Delete to line start"},
        {"tui.editor.deleteToLineEnd", {"ctrl+k"}, "Delete to line end"},
        {"tui.editor.yank", {"ctrl+y"}, "Yank (paste from the kill ring)"},
        {"tui.editor.yankPop", {"alt+y"}, "Yank pop (cycle to an older kill-ring entry)"},
        {"tui.editor.jumpForward", {"ctrl+]"}, "Jump forward to character"},
        {"tui.editor.jumpBackward", {"ctrl+alt+]"}, "Jump backward to character"},
        {"tui.editor.undo", {"ctrl+-"}, "Undo"},
        {"tui.editor.redo", {"alt+z"}, "Redo"},
        {"tui.editor.pageUp", {"pageUp"}, "Scroll the editor up a page"},
        {"tui.editor.pageDown", {"pageDown"}, "Scroll the editor down a page"},
        {"tui.input.newLine", {"shift+enter"}, "Insert a newline"},
        {"tui.input.submit", {"enter"}, "Submit input"},
        {"tui.input.tab", {"tab"}, "Tab / autocomplete"},
        {"tui.select.up", {"up"}, "Move selection up"},
        {"tui.select.down", {"down"}, "Move selection down"},
        {"tui.select.pageUp", {"pageUp"}, "Move selection up a page"},
        {"tui.select.pageDown", {"pageDown"}, "Move selection down a page"},
        {"tui.select.confirm", {"enter"}, "Confirm selection"},
        {"tui.select.cancel", {"escape", "ctrl+c"}, "Cancel selection"},
    };
    return rows;
}

bool key_spec_matches(std::string_view spec, const KeyPress& press) {
    Modifiers wanted;
    std::size_t start = 0;
    for (std::size_t plus = spec.find('+'); plus != std::string_view::npos;
         plus = spec.find('+', start)) {
        if (!add_modifier(spec.substr(start, plus - start), wanted)) return false;
        start = plus + 1;
    }
    const Modifiers pressed{press.ctrl, press.alt, press.shift, press.super};
    if (wanted != pressed) return false;
    const std::string key = to_lower_full(spec.substr(start));
    const std::string name = to_lower_full(press.name);
    if (name == key) return true;
    const std::string_view alias = key_alias(key);
    return !alias.empty() && name == alias;
}

bool Keybindings::matches(std::string_view action, const KeyPress& press) const {
    const auto* specs = keys(action);
    if (specs == nullptr) return false;
    for (const auto& spec : *specs) {
        if (key_spec_matches(spec, press)) return true;
    }
    return false;
}

const std::vector<std::string>* Keybindings::keys(std::string_view action) const {
    const auto found = actions_.find(action);
    return found == actions_.end() ? nullptr : &found->second;
}

void Keybindings::set_keys(std::string action, std::vector<std::string> specs) {
    actions_.insert_or_assign(std::move(action), std::move(specs));
}

Keybindings default_keybindings() {
    Keybindings bindings;
    for (const auto& row : default_keybinding_rows()) bindings.set_keys(row.action, row.keys);
    return bindings;
}

LoadedKeybindings load_keybindings(const std::filesystem::path& config_dir) {
    LoadedKeybindings loaded{default_keybindings(), std::nullopt};
    const auto text = read_file(config_dir / "keybindings.json");
    if (!text) return loaded;
    const auto document = parse_tui_json(*text);
    if (!document) {
        loaded.warning = "invalid keybindings JSON: " + document.error();
        return loaded;
    }
    if (!document->is_object()) {
        loaded.warning = "keybindings file must be a JSON object";
        return loaded;
    }
    for (const auto& [action, value] : document->object) {
        if (value.is_string()) {
            loaded.bindings.set_keys(action, {value.string});
        } else if (value.is_array()) {
            std::vector<std::string> specs;
            for (const auto& element : value.array) {
                if (element.is_string()) specs.push_back(element.string);
            }
            loaded.bindings.set_keys(action, std::move(specs));
        }
    }
    return loaded;
}

}  // namespace moxel
