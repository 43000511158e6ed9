#include "tui/src/keybindings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

KeyPress press(std::string name, std::string_view modifiers = "") {
    KeyPress key;
    key.name = std::move(name);
    key.ctrl = modifiers.find('c') != std::string_view::npos;
    key.alt = modifiers.find('a') != std::string_view::npos;
    key.shift = modifiers.find('s') != std::string_view::npos;
    key.super = modifiers.find('w') != std::string_view::npos;
    return key;
}

struct MatchCase {
    std::string action;
    KeyPress key;
    bool matches;
};

TEST(Keybindings, DefaultsMatchExactlyTheirModifiers) {
    const Keybindings keys = default_keybindings();
    const MatchCase cases[] = {
        {"app.interrupt", press("escape"), true},
        {"app.interrupt", press("escape", "s"), false},
        {"app.interrupt", press("esc"), true},  // aliases match both ways
        {"tui.editor.jumpBackward", press("]", "ca"), true},
        {"tui.editor.jumpBackward", press("]", "c"), false},
        {"tui.editor.jumpForward", press("]", "ca"), false},
        {"tui.editor.jumpForward", press("]", "c"), true},
        {"tui.editor.pageUp", press("pageup"), true},
        {"tui.input.submit", press("Enter"), true},
        {"tui.input.submit", press("return"), true},
        {"app.model.cycleBackward", press("p", "cs"), true},
        {"app.model.cycleBackward", press("p", "c"), false},
        {"app.scroll.up", press("u", "c"), true},
        {"tui.editor.deleteCharForward", press("del"), true},
        {"app.session.new", press("n", "c"), false},  // keyless by default
        {"no.such.action", press("escape"), false},
        {"app.interrupt", press(""), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys.matches(c.action, c.key), c.matches) << c.action << " " << c.key.name;
    }
    EXPECT_EQ(default_keybinding_rows().size(), 74u);
    EXPECT_EQ(keys.actions().size(), 74u);
    EXPECT_EQ(default_keybinding_rows()[13].description, "Paste an image from the clipboard");
}

TEST(Keybindings, SpecSyntax) {
    const struct {
        std::string spec;
        KeyPress key;
        bool matches;
    } cases[] = {
        {"control+meta+x", press("x", "ca"), true},
        {"cmd+k", press("k", "w"), true},
        {"option+command+shift+k", press("K", "asw"), true},
        {"ctrl+ctrl+x", press("x", "c"), true},
        {"hyper+x", press("x"), false},  // not a modifier word
        {"Ctrl+x", press("x", "c"), false},
        {"ctrl++", press("+", "c"), false},  // the key part is empty
        {"", press(""), true},
    };
    for (const auto& c : cases) EXPECT_EQ(key_spec_matches(c.spec, c.key), c.matches) << c.spec;
}

TEST(Keybindings, FileOverridesSingleActions) {
    testing::TempDir dir;
    dir.write("keybindings.json",
              R"({"app.exit": ["ctrl+d", 5, "ctrl+q"], "app.clear": [], "app.suspend": 7,
                  "app.session.new": "ctrl+alt+n", "future.action": "f5"})");
    const auto loaded = load_keybindings(dir.path());
    EXPECT_FALSE(loaded.warning.has_value());
    const Keybindings& keys = loaded.bindings;
    EXPECT_EQ(*keys.keys("app.exit"), (std::vector<std::string>{"ctrl+d", "ctrl+q"}));
    EXPECT_TRUE(keys.keys("app.clear")->empty());
    EXPECT_FALSE(keys.matches("app.clear", press("c", "c")));
    EXPECT_TRUE(keys.matches("app.suspend", press("z", "c")));
    EXPECT_TRUE(keys.matches("app.session.new", press("n", "ca")));
    EXPECT_TRUE(keys.matches("future.action", press("f5")));
    EXPECT_TRUE(keys.matches("app.interrupt", press("escape")));
}

TEST(Keybindings, BadFilesFallBackToTheDefaults) {
    const struct {
        std::string content;
        std::optional<std::string> warning;
    } cases[] = {
        {"{\"app.exit\": ", "invalid keybindings JSON: unexpected end of input"},
        {"[\"ctrl+q\"]", "keybindings file must be a JSON object"},
        {"\"x\"", "keybindings file must be a JSON object"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        dir.write("keybindings.json", c.content);
        const auto loaded = load_keybindings(dir.path());
        EXPECT_EQ(loaded.warning, c.warning) << c.content;
        EXPECT_TRUE(loaded.bindings.matches("app.exit", press("d", "c")));
    }
    testing::TempDir empty;
    const auto none = load_keybindings(empty.path());
    EXPECT_FALSE(none.warning.has_value());
    EXPECT_EQ(none.bindings.actions(), default_keybindings().actions());
    // A folder in the file's place cannot be read: the defaults, silently.
    empty.mkdir("keybindings.json");
    EXPECT_FALSE(load_keybindings(empty.path()).warning.has_value());
}

}  // namespace
}  // namespace moxel
