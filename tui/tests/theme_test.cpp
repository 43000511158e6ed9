/*
 * Checks how JSON theme documents become terminal escape sequences and when 24-bit colour is
 * assumed. theme_document fills in the full token list so that a test varies one token or the
 * variables, and primary_fg takes such a document through parsing and lookup. Tests that load
 * themes pin the environment first, because the loaded colour mode follows it; the detection test
 * hands in its own lookup instead.
 */
#include "tui/src/theme.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "tui/src/color_support.h"

namespace moxel {
namespace {

// A theme document whose tokens all name the variable "v", with `vars` and one token overridden.
std::string theme_document(const std::string& vars, const std::string& token = "",
                           const std::string& value = "") {
    std::string colors;
    for (const auto name : theme_tokens) {
        // The overridden token is left out here, so it appears once when a value is given and is
        // missing from the document when none is, which is how the missing-token error is
        // provoked.
        if (name == token) continue;
        colors += "\"" + std::string(name) + "\": \"v\", ";
    }
    if (!token.empty() && !value.empty()) colors += "\"" + token + "\": " + value + ", ";
    // Ends the list without a comma, keeping the JSON valid after entries that end in one. The
    // name lies outside theme_tokens, so a successful parse also shows that an unknown token is
    // accepted.
    colors += "\"extraToken\": 1";
    return "{\"vars\": {" + vars + "}, \"colors\": {" + colors + "}}";
}

std::string primary_fg(const std::string& vars, const std::string& value, bool truecolor = true) {
    auto theme = parse_theme_json(theme_document(vars, "primary", value));
    EXPECT_TRUE(theme.has_value()) << theme.error().message;
    // EXPECT_TRUE does not leave the function and ASSERT_TRUE cannot be used where a value is
    // returned, so a failed parse ends here with a text that matches no expected sequence.
    if (!theme) return "<error>";
    theme->truecolor = truecolor;
    return theme->fg("primary");
}

// A hex colour becomes three decimal parts (FF8000 gives 255, 128, 0), and 255.0 still counts as
// the whole index 255. A name that leads to no colour gives an empty sequence on lookup, not a
// parse error, so a theme with dangling or circular variables still loads.
TEST(Theme, ColourValuesRenderAsSgr) {
    const struct {
        std::string vars;
        std::string value;
        std::string fg;
    } cases[] = {
        {"\"v\": 1", "\"#FF8000\"", "\x1b[38;2;255;128;0m"},
        {"\"v\": 1", "255.0", "\x1b[38;5;255m"},
        {"\"v\": 1", "\"\"", "\x1b[39m"},
        {"\"a\": \"b\", \"b\": \"c\", \"c\": 42", "\"a\"", "\x1b[38;5;42m"},  // a chain of vars
        {"\"a\": \"b\", \"b\": \"a\"", "\"a\"", ""},                          // a cycle
        {"\"v\": 1", "\"missing\"", ""},
        {"\"v\": 1", "\"#12345\"", ""},   // five digits: a variable name, never resolved
        {"\"v\": 1", "\"#12345g\"", ""},  // a non-hex digit likewise
        {"\"a\": \"#abc\"", "\"a\"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(primary_fg(c.vars, c.value), c.fg) << c.value;

    auto theme = parse_theme_json(theme_document("\"v\": \"\""));
    ASSERT_TRUE(theme.has_value());
    EXPECT_EQ(theme->name, "custom");
    EXPECT_EQ(theme->bg("text"), "\x1b[49m");
    EXPECT_EQ(theme->fg("extraToken"), "");
    EXPECT_EQ(theme->fg("nope"), "");
}

// The 6x6x6 cube starts at 16 with channel levels 0, 95, 135, 175, 215 and 255; the grey ramp
// starts at 232 with level 8 and climbs by 10. Pure red is 16 + 36*5 = 196, #808080 is 128 = 8 +
// 10*12 and so 232 + 12 = 244, and #5fd7af has levels 1, 4 and 3, so 16 + 36 + 6*4 + 3 = 79.
TEST(Theme, RgbFallsBackToTheNearestPaletteEntry) {
    EXPECT_EQ(primary_fg("\"v\": 1", "\"#ff0000\"", false), "\x1b[38;5;196m");
    EXPECT_EQ(primary_fg("\"v\": 1", "\"#808080\"", false), "\x1b[38;5;244m");
    EXPECT_EQ(primary_fg("\"v\": 1", "\"#000000\"", false), "\x1b[38;5;16m");  // cube before grey
    EXPECT_EQ(primary_fg("\"v\": 1", "\"#5fd7af\"", false), "\x1b[38;5;79m");
}

TEST(Theme, ParseErrors) {
    // Some documents lack colors and still report their name or vars, so those keys have to be
    // checked first. Where vars is empty, the other tokens name an undefined v, which must not
    // hide the error of the token under test.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"{", "invalid JSON: expected object key at position 1"},
        {"[]", "document must be a JSON object"},
        {"{\"name\": 3}", "'name' must be a string, got number"},
        {"{\"vars\": []}", "'vars' must be an object"},
        {"{\"vars\": {\"a\": true}}", "color value must be a string or number, got boolean"},
        {"{}", "missing 'colors' object"},
        {"{\"colors\": \"x\"}", "'colors' must be an object"},
        {theme_document("", "bashPrompt"), "missing required token 'bashPrompt'"},
        {theme_document("", "primary", "256"),
         "color index must be an integer in 0..=255, got 256"},
        {theme_document("", "primary", "-1"), "color index must be an integer in 0..=255, got -1"},
        {theme_document("", "primary", "1.5"),
         "color index must be an integer in 0..=255, got 1.5"},
        {theme_document("", "primary", "null"), "color value must be a string or number, got null"},
    };
    for (const auto& c : cases) {
        const auto theme = parse_theme_json(c.text);
        ASSERT_FALSE(theme.has_value()) << c.text;
        EXPECT_EQ(theme.error().message, c.message);
    }
}

TEST(Theme, BuiltInThemesResolveEveryToken) {
    for (const Theme& theme : {builtin_dark_theme(), builtin_light_theme()}) {
        for (const auto token : theme_tokens) {
            // Lookup gives an empty string for a token it cannot resolve, so this catches a token
            // missing from a built-in theme as well as one naming an undefined variable.
            EXPECT_NE(theme.fg(token), "") << theme.name << " " << token;
        }
    }
    Theme dark = builtin_dark_theme();
    EXPECT_EQ(dark.name, "dark");
    EXPECT_EQ(dark.fg("mdItalic"), "\x1b[38;2;233;226;211m");  // cream
    EXPECT_EQ(dark.bg("diffAddedBg"), "\x1b[48;2;21;54;46m");
    Theme light = builtin_light_theme();
    EXPECT_EQ(light.fg("mdItalic"), "\x1b[38;2;15;46;40m");  // pine
}

// The sequences worked out at load time are the ones the colours give, in both colour modes, and
// a later change of the mode is still followed.
TEST(Theme, ResolvedSequencesMatchTheColours) {
    testing::ScopedEnv env;
    // COLORTERM has to be blanked because a truecolor value there wins even inside tmux; without
    // it the tmux settings make the load choose palette colours, whatever terminal runs the test.
    env.set("TMUX", "x").set("COLORTERM", "").set("TERM", "tmux-256color");
    for (const char* name : {"dark", "light"}) {
        auto loaded = load_theme(name);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_FALSE(loaded->truecolor);
        for (const bool truecolor : {false, true}) {
            // The first pass keeps the mode of the load and the second switches it, so sequences
            // resolved for the palette must no longer be used then.
            loaded->truecolor = truecolor;
            Theme fresh;  // nothing resolved: every call works the sequence out
            fresh.vars = loaded->vars;
            fresh.colors = loaded->colors;
            fresh.truecolor = truecolor;
            for (const std::string_view token : theme_tokens) {
                EXPECT_EQ(loaded->fg(token), fresh.fg(token)) << name << " " << token;
                EXPECT_EQ(loaded->bg(token), fresh.bg(token)) << name << " " << token;
                // Appending gives the same sequences, resolved or worked out on the call.
                for (const Theme* theme : {&*loaded, &fresh}) {
                    std::string appended = ">";
                    theme->append_sgr(appended, token, false);
                    theme->append_sgr(appended, token, true);
                    EXPECT_EQ(appended, ">" + fresh.fg(token) + fresh.bg(token)) << token;
                }
            }
            EXPECT_EQ(loaded->fg("noSuchToken"), "");
            std::string unknown = ">";
            loaded->append_sgr(unknown, "noSuchToken", false);
            EXPECT_EQ(unknown, ">");
        }
    }
    // Red maps to palette entry 196 without truecolor.
    Theme red;
    red.colors.emplace("error", ThemeColor::rgb(255, 0, 0));
    red.truecolor = false;
    // Resolving comes after the colour and the mode are in place, so both lookups below cover the
    // palette fallback in its resolved form.
    red.resolve_escapes();
    EXPECT_EQ(red.fg("error"), "\x1b[38;5;196m");
    EXPECT_EQ(red.bg("error"), "\x1b[48;5;196m");
}

TEST(Theme, LoadByNameOrPath) {
    testing::TempDir dir;
    const auto good = dir.write("mine.json", theme_document("\"v\": 7"));
    const auto bad = dir.write("bad.json", "{\"colors\": {}}");
    testing::ScopedEnv env;
    env.set("COLORTERM", "truecolor").unset("TMUX").set("TERM", "xterm-256color");

    EXPECT_EQ(load_theme(std::nullopt)->name, "dark");
    EXPECT_EQ(load_theme("dark")->name, "dark");
    EXPECT_EQ(load_theme("light")->name, "light");
    const auto mine = load_theme(good.string());
    ASSERT_TRUE(mine.has_value());
    EXPECT_EQ(mine->fg("primary"), "\x1b[38;5;7m");
    EXPECT_TRUE(mine->truecolor);

    EXPECT_EQ(load_theme(bad.string()).error().message,
              "invalid theme '" + bad.string() + "': missing required token 'primary'");
    const std::string missing = (dir.path() / "none.json").string();
    EXPECT_EQ(load_theme(missing).error().message,
              "cannot read theme '" + missing + "': No such file or directory");
}

TEST(ColorSupport, TruecolorFromTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    // COLORTERM decides first, in any letter case and even inside tmux. Next, tmux or screen, seen
    // from TMUX or TERM, rules truecolor out despite hints from the outer terminal; a TMUX that is
    // set but empty counts too. Terminal-specific variables come last, and a plain xterm-256color
    // is not enough.
    const struct {
        Env env;
        bool truecolor;
    } cases[] = {
        {{}, false},
        {{{"COLORTERM", "TrueColor"}}, true},
        {{{"COLORTERM", "24BIT"}}, true},
        {{{"TMUX", ""}, {"KITTY_WINDOW_ID", "1"}}, false},
        {{{"TMUX", "x"}, {"COLORTERM", "truecolor"}}, true},
        {{{"TERM", "screen-256color"}, {"TERM_PROGRAM", "kitty"}}, false},
        {{{"TERM", "tmux-256color"}, {"WT_SESSION", "1"}}, false},
        {{{"KITTY_WINDOW_ID", "1"}}, true},
        {{{"TERM_PROGRAM", "Ghostty"}}, true},
        {{{"TERM_PROGRAM", "iTerm.app"}}, true},
        {{{"TERM_PROGRAM", "vscode"}}, true},
        {{{"TERM_PROGRAM", "Apple_Terminal"}}, false},
        {{{"TERM", "xterm-ghostty"}}, true},
        {{{"WEZTERM_PANE", "0"}}, true},
        {{{"ITERM_SESSION_ID", "x"}}, true},
        {{{"GHOSTTY_RESOURCES_DIR", "/x"}}, true},
        {{{"TERMINAL_EMULATOR", "JetBrains-JediTerm"}}, true},
        {{{"TERM", "xterm-256color"}}, false},
    };
    for (const auto& c : cases) {
        const bool detected = detect_truecolor([&](std::string_view name) {
            const auto found = c.env.find(std::string(name));
            // An absent variable gives nullopt, which keeps it apart from one set to an empty
            // string.
            return found == c.env.end() ? std::nullopt : std::optional(found->second);
        });
        std::string described;
        for (const auto& [name, value] : c.env) described += name + "=" + value + " ";
        EXPECT_EQ(detected, c.truecolor) << described;
    }
}

}  // namespace
}  // namespace moxel
