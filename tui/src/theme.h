#pragma once
// Colour themes: 53 named tokens, each a literal colour, a palette index, the terminal's default
// colour or a reference to a variable of the theme. Rendering asks for a token's SGR sequence and
// never fails: what cannot be resolved draws in the terminal's current colour.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/result.h"
#include "tui/src/json.h"

namespace moxel {

struct ThemeColor {
    enum class Kind { Rgb, Index, Var, Default };

    Kind kind = Kind::Default;
    std::uint8_t red = 0;  // Rgb
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t index = 0;  // Index
    std::string var;         // Var: the variable's name

    static ThemeColor rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    static ThemeColor palette(std::uint8_t index);
    static ThemeColor variable(std::string name);
    static ThemeColor terminal_default();

    bool operator==(const ThemeColor&) const = default;
};

struct ThemeError {
    std::string message;
};

template <class T>
using ThemeResult = std::expected<T, ThemeError>;

// The tokens in the order they are read from a theme file.
inline constexpr std::array<std::string_view, 53> theme_tokens = {
    "primary",        "secondary",   "accent",        "muted",          "error",
    "warning",        "success",     "info",          "background",     "backgroundAlt",
    "surface",        "border",      "text",          "textMuted",      "heading",
    "link",           "mdHeading",   "mdBold",        "mdItalic",       "mdCode",
    "mdCodeBlock",    "mdQuote",     "mdList",        "mdLink",         "mdHr",
    "diffAdded",      "diffRemoved", "diffContext",   "diffHeader",     "diffAddedBg",
    "diffRemovedBg",  "toolTitle",   "toolPendingBg", "toolSuccessBg",  "toolErrorBg",
    "synKeyword",     "synString",   "synNumber",     "synComment",     "synFunction",
    "synType",        "synOperator", "synVariable",   "synConstant",    "synProperty",
    "synPunctuation", "synTag",      "synAttribute",  "thinkingBorder", "thinkingText",
    "bashBorder",     "bashText",    "bashPrompt",
};

struct Theme {
    std::string name = "custom";
    std::map<std::string, ThemeColor, std::less<>> vars;
    std::map<std::string, ThemeColor, std::less<>> colors;  // exactly the 53 tokens
    // RGB colours as 24-bit SGR; otherwise mapped to the 256-colour palette.
    bool truecolor = true;

    // The SGR sequence of `token`; empty when the token is unknown or cannot be resolved.
    std::string sgr(std::string_view token, bool background) const;
    std::string fg(std::string_view token) const { return sgr(token, false); }
    std::string bg(std::string_view token) const { return sgr(token, true); }
    // Appends the SGR sequence of `token` to `out`, without the string `sgr` makes for it.
    void append_sgr(std::string& out, std::string_view token, bool background) const;

    // Works out every token's sequences once for the current `truecolor`, so that `sgr` is a
    // look-up (following variables and searching the palette for each call made 256-colour
    // rendering slow). load_theme and parse_theme_json call it; call it again after changing
    // `vars` or `colors` by hand. A change of `truecolor` alone is noticed: `sgr` then works the
    // sequence out on each call until the next resolve.
    void resolve_escapes();

  private:
    struct TokenEscapes {
        std::string fg;
        std::string bg;
    };
    std::string resolve_sgr(std::string_view token, bool background) const;

    std::map<std::string, TokenEscapes, std::less<>> escapes_;
    bool escapes_truecolor_ = false;
};

// Absent or "dark": the built-in dark theme; "light": the built-in light theme; anything else is
// the path of a theme file. `truecolor` comes from the environment.
ThemeResult<Theme> load_theme(const std::optional<std::string>& name_or_path);

Theme builtin_dark_theme();
Theme builtin_light_theme();

ThemeResult<Theme> parse_theme_json(std::string_view text);
ThemeResult<ThemeColor> parse_color_value(const TuiJson& value);

// Follows variables until an Rgb, Index or Default colour. `visited` holds the variables already
// followed, for the cycle check.
Result<ThemeColor> resolve_theme_color(const Theme& theme, const ThemeColor& color,
                                       std::vector<std::string>& visited);

// Weighted squared distance of two RGB colours (Rgb kinds only).
double color_distance(const ThemeColor& a, const ThemeColor& b);

// The 256-colour palette entry (16..255) nearest to an RGB colour.
std::uint8_t nearest_palette_index(const ThemeColor& rgb);

}  // namespace moxel
