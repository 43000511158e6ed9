/*
 * Builds a theme from a JSON document and turns its colour tokens into the SGR sequences that are
 * written to the terminal. Parsing keeps colours as given, including references to variables;
 * resolve_escapes then follows the references and stores a foreground and a background sequence
 * per token, which append_sgr looks up. The stored sequences depend on `truecolor`, so load_theme
 * sets that flag and resolves once more. Errors in the document's structure are returned to the
 * caller, while a colour that cannot be resolved yields an empty sequence.
 */
#include "tui/src/theme.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/src/fs.h"
#include "tui/src/builtin_theme_documents.h"
#include "tui/src/color_support.h"

namespace moxel {
namespace {

ThemeError theme_error(std::string message) { return ThemeError{std::move(message)}; }

// Numbers as a person reads them in a message: integral values without a fraction.
std::string format_number(double value) {
    // The bound keeps the cast within the range of long long, and the finite check keeps
    // infinities and NaN away from it. 256.0 reads "256", 1.5 stays "1.5".
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        return fmt::format("{}", static_cast<long long>(value));
    }
    return fmt::format("{}", value);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<ThemeColor> parse_hex_color(std::string_view text) {
    // Only the form "#rrggbb" is taken. In "#ff8000" the second channel reads the characters at 3
    // and 4, "80", which gives 8 * 16 + 0 = 128.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::uint8_t channels[3] = {};
    for (int i = 0; i < 3; ++i) {
        const int high = hex_digit(text[1 + 2 * i]);
        const int low = hex_digit(text[2 + 2 * i]);
        if (high < 0 || low < 0) return std::nullopt;
        channels[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return ThemeColor::rgb(channels[0], channels[1], channels[2]);
}

// The channel values of the 6x6x6 colour cube in the 256-colour palette. The steps are uneven,
// hence a table; `position` must be 0 to 5.
std::uint8_t cube_level(int position) {
    constexpr std::uint8_t levels[] = {0, 95, 135, 175, 215, 255};
    return levels[position];
}

[[noreturn]] void builtin_theme_invalid(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

// The built-in documents are part of the program, so a missing or unparsable one is a broken
// invariant: the message goes to stderr and the process aborts instead of returning an error.
Theme builtin_theme(std::string_view name, const char* invariant) {
    const auto document = builtin_theme_document(name);
    if (!document) builtin_theme_invalid(invariant);
    auto theme = parse_theme_json(*document);
    if (!theme) builtin_theme_invalid(invariant);
    return std::move(*theme);
}

}  // namespace

ThemeColor ThemeColor::rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    ThemeColor color;
    color.kind = Kind::Rgb;
    color.red = red;
    color.green = green;
    color.blue = blue;
    return color;
}

ThemeColor ThemeColor::palette(std::uint8_t index) {
    ThemeColor color;
    color.kind = Kind::Index;
    color.index = index;
    return color;
}

ThemeColor ThemeColor::variable(std::string name) {
    ThemeColor color;
    color.kind = Kind::Var;
    color.var = std::move(name);
    return color;
}

ThemeColor ThemeColor::terminal_default() { return ThemeColor{}; }

ThemeResult<ThemeColor> parse_color_value(const TuiJson& value) {
    if (value.is_number()) {
        const double number = value.number;
        const double whole = std::trunc(number);
        // Written as a negated comparison so that NaN and infinities fail too: their difference is
        // NaN, for which `<=` is false. 255.0 passes, while 255.4 is refused for its fraction and
        // 256 for its range.
        if (!(std::fabs(number - whole) <= 0x1p-52) || whole < 0 || whole > 255) {
            return std::unexpected(theme_error(fmt::format(
                "color index must be an integer in 0..=255, got {}", format_number(number))));
        }
        return ThemeColor::palette(static_cast<std::uint8_t>(whole));
    }
    if (value.is_string()) {
        if (value.string.empty()) return ThemeColor::terminal_default();
        if (auto rgb = parse_hex_color(value.string)) return *rgb;
        // Any other text is taken for a variable name, even a malformed hex colour such as "#12";
        // the error for that comes from resolve_theme_color, which refuses names that start with
        // "#".
        return ThemeColor::variable(value.string);
    }
    return std::unexpected(theme_error(
        fmt::format("color value must be a string or number, got {}", tui_json_type_name(value))));
}

ThemeResult<Theme> parse_theme_json(std::string_view text) {
    auto document = parse_tui_json(text);
    if (!document) return std::unexpected(theme_error("invalid JSON: " + document.error()));
    if (!document->is_object())
        return std::unexpected(theme_error("document must be a JSON object"));
    Theme theme;
    if (const TuiJson* name = document->find("name")) {
        if (!name->is_string()) {
            return std::unexpected(theme_error(
                fmt::format("'name' must be a string, got {}", tui_json_type_name(*name))));
        }
        theme.name = name->string;
    }
    if (const TuiJson* vars = document->find("vars")) {
        if (!vars->is_object()) return std::unexpected(theme_error("'vars' must be an object"));
        for (const auto& [var, value] : vars->object) {
            auto color = parse_color_value(value);
            if (!color) return std::unexpected(std::move(color.error()));
            // Variables are stored unresolved, so one may refer to another that comes later in the
            // document.
            theme.vars.emplace(var, std::move(*color));
        }
    }
    const TuiJson* colors = document->find("colors");
    if (colors == nullptr) return std::unexpected(theme_error("missing 'colors' object"));
    if (!colors->is_object()) return std::unexpected(theme_error("'colors' must be an object"));
    // Goes by the list of known tokens, not by the document: each of them must be present, and
    // further entries under "colors" are ignored.
    for (const std::string_view token : theme_tokens) {
        const TuiJson* value = colors->find(token);
        if (value == nullptr) {
            return std::unexpected(theme_error(fmt::format("missing required token '{}'", token)));
        }
        auto color = parse_color_value(*value);
        if (!color) return std::unexpected(std::move(color.error()));
        theme.colors.emplace(std::string(token), std::move(*color));
    }
    theme.resolve_escapes();
    return theme;
}

Theme builtin_dark_theme() { return builtin_theme("dark", "built-in dark theme must be valid"); }

Theme builtin_light_theme() { return builtin_theme("light", "built-in light theme must be valid"); }

ThemeResult<Theme> load_theme(const std::optional<std::string>& name_or_path) {
    Theme theme;
    if (!name_or_path || *name_or_path == "dark") {
        theme = builtin_dark_theme();
    } else if (*name_or_path == "light") {
        theme = builtin_light_theme();
    } else {
        const std::string& path = *name_or_path;
        auto text = read_file(path);
        if (!text) {
            return std::unexpected(
                theme_error(fmt::format("cannot read theme '{}': {}", path, text.error())));
        }
        auto parsed = parse_theme_json(*text);
        if (!parsed) {
            return std::unexpected(
                theme_error(fmt::format("invalid theme '{}': {}", path, parsed.error().message)));
        }
        theme = std::move(*parsed);
    }
    // The parser has already built the sequences, but before the terminal's colour depth was
    // known, so they are built again once the flag is set.
    theme.truecolor = detect_truecolor();
    theme.resolve_escapes();
    return theme;
}

Result<ThemeColor> resolve_theme_color(const Theme& theme, const ThemeColor& color,
                                       std::vector<std::string>& visited) {
    // Follows the chain by pointer and copies only the colour at its end. `visited` collects the
    // names passed, so with a -> b -> a the second "a" is found there and reported as a cycle
    // instead of looping for ever. It should come in empty, as a name already in it counts as
    // visited.
    const ThemeColor* current = &color;
    while (current->kind == ThemeColor::Kind::Var) {
        const std::string& name = current->var;
        if (name.starts_with('#')) return fail(fmt::format("invalid hex color '{}'", name));
        if (std::find(visited.begin(), visited.end(), name) != visited.end()) {
            return fail(fmt::format("cyclic var reference '{}'", name));
        }
        const auto found = theme.vars.find(name);
        if (found == theme.vars.end()) return fail(fmt::format("unknown var '{}'", name));
        visited.push_back(name);
        current = &found->second;
    }
    return *current;
}

// A squared distance, weighted because the eye is most sensitive to green and least to blue. The
// root is left out since it would not change which of two distances is smaller. Only the RGB
// channels are read, so both colours should be of kind Rgb.
double color_distance(const ThemeColor& a, const ThemeColor& b) {
    const double red = static_cast<double>(a.red) - b.red;
    const double green = static_cast<double>(a.green) - b.green;
    const double blue = static_cast<double>(a.blue) - b.blue;
    return 0.299 * red * red + 0.587 * green * green + 0.114 * blue * blue;
}

std::uint8_t nearest_palette_index(const ThemeColor& rgb) {
    // The search starts at 16 because the first 16 palette entries are commonly redefined by the
    // user's terminal settings, so their real colours are not known.
    int best_index = 16;
    double best_distance = INFINITY;
    const auto consider = [&](int index, const ThemeColor& entry) {
        const double distance = color_distance(rgb, entry);
        // The strict comparison lets the earlier index win a tie, so a cube colour is preferred to
        // an equally distant grey.
        if (distance < best_distance) {
            best_distance = distance;
            best_index = index;
        }
    };
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                // Pure red has r = 5 and g = b = 0, which is index 16 + 36 * 5 = 196.
                consider(16 + 36 * r + 6 * g + b,
                         ThemeColor::rgb(cube_level(r), cube_level(g), cube_level(b)));
            }
        }
    }
    // The grey ramp takes indexes 232 to 255, with levels from 8 to 238 in steps of 10.
    for (int k = 0; k < 24; ++k) {
        const auto level = static_cast<std::uint8_t>(8 + 10 * k);
        consider(232 + k, ThemeColor::rgb(level, level, level));
    }
    return static_cast<std::uint8_t>(best_index);
}

std::string Theme::sgr(std::string_view token, bool background) const {
    std::string sequence;
    append_sgr(sequence, token, background);
    return sequence;
}

void Theme::append_sgr(std::string& out, std::string_view token, bool background) const {
    // The stored sequences serve only while they match the current `truecolor`; after a change of
    // the flag each call resolves afresh until resolve_escapes runs again. Changes to `colors` or
    // `vars` are not noticed here, so resolve_escapes must be called after them. An unknown token
    // appends nothing.
    if (!escapes_.empty() && escapes_truecolor_ == truecolor) {
        const auto found = escapes_.find(token);
        if (found != escapes_.end()) out.append(background ? found->second.bg : found->second.fg);
        return;
    }
    out.append(resolve_sgr(token, background));
}

// Tokens that fail to resolve are stored too, with empty sequences.
void Theme::resolve_escapes() {
    escapes_.clear();
    for (const auto& [token, color] : colors) {
        escapes_.emplace(token, TokenEscapes{resolve_sgr(token, false), resolve_sgr(token, true)});
    }
    escapes_truecolor_ = truecolor;
}

std::string Theme::resolve_sgr(std::string_view token, bool background) const {
    const auto found = colors.find(token);
    if (found == colors.end()) return {};
    std::vector<std::string> visited;
    const auto color = resolve_theme_color(*this, found->second, visited);
    if (!color) return {};
    const int layer = background ? 48 : 38;
    switch (color->kind) {
        case ThemeColor::Kind::Default:
            return background ? "\x1b[49m" : "\x1b[39m";
        case ThemeColor::Kind::Index:
            return fmt::format("\x1b[{};5;{}m", layer, color->index);
        case ThemeColor::Kind::Rgb:
            if (truecolor) {
                return fmt::format("\x1b[{};2;{};{};{}m", layer, color->red, color->green,
                                   color->blue);
            }
            // Without truecolor the RGB value is replaced by the closest entry of the 256-colour
            // palette.
            return fmt::format("\x1b[{};5;{}m", layer, nearest_palette_index(*color));
        // Not reached, because resolve_theme_color returns only when the colour is no longer a
        // variable.
        case ThemeColor::Kind::Var:
            break;
    }
    return {};
}

}  // namespace moxel
