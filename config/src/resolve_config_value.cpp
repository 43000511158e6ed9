/*
 * Turns a configured text into the value it stands for, by one of two routes chosen by its first
 * character. A leading "!" runs the rest through the shell. Other text is parsed into literal and
 * variable segments, which are then joined with the environment's values. Both routes give none
 * instead of a partial value when something fails.
 */
#include "config/src/resolve_config_value.h"

#include <cstdlib>
#include <variant>
#include <vector>

#include "platform/src/process.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {

bool is_env_name_char(char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

namespace {

bool is_env_name_start(char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_env_name(std::string_view text) {
    if (text.empty() || !is_env_name_start(text.front())) return false;
    for (char c : text)
        if (!is_env_name_char(c)) return false;
    return true;
}

std::optional<std::string> run_command_value(std::string_view command) {
    SpawnOptions options;
    options.program = "sh";
    options.args = {"-c", std::string(command)};
    options.stdin_mode = StdioMode::Null;
    options.stdout_mode = StdioMode::Pipe;
    options.stderr_mode = StdioMode::Null;
    auto completed = run_to_completion(options);
    // Output printed before a non-zero exit is discarded, so a failing command never supplies a
    // half-made value.
    if (!completed || !completed->status.success()) return std::nullopt;
    const std::string decoded = decode_utf8_lossy(completed->stdout_text);
    const std::string_view trimmed = trim_unicode_space(decoded);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

struct Literal {
    std::string text;
};
struct Variable {
    // A view into the configured text, so a Template must not outlive the string it was parsed
    // from.
    std::string_view name;
};
using Segment = std::variant<Literal, Variable>;

class Template {
  public:
    void literal(std::string_view text) {
        if (text.empty()) return;
        // Extends a preceding literal instead of adding a segment: "a$$b" arrives as "a", "$" and
        // "b" but is stored as the single literal "a$b".
        if (!segments_.empty())
            if (auto* last = std::get_if<Literal>(&segments_.back())) {
                last->text.append(text);
                return;
            }
        segments_.push_back(Literal{std::string(text)});
    }
    void variable(std::string_view name) { segments_.push_back(Variable{name}); }
    const std::vector<Segment>& segments() const { return segments_; }

  private:
    std::vector<Segment> segments_;
};

// Scans from one "$" to the next and cannot fail: a "$" that starts no valid reference is kept as
// text. "k-${A}$$" becomes the literal "k-", the variable A and the literal "$".
Template parse_template(std::string_view text) {
    Template parsed;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t dollar = text.find('$', position);
        if (dollar == std::string_view::npos) {
            parsed.literal(text.substr(position));
            break;
        }
        parsed.literal(text.substr(position, dollar - position));
        const std::size_t after = dollar + 1;
        const char next = after < text.size() ? text[after] : '\0';
        if (after < text.size() && (next == '$' || next == '!')) {
            parsed.literal(text.substr(after, 1));
            position = after + 1;
        } else if (after < text.size() && next == '{') {
            const std::size_t close = text.find('}', after + 1);
            if (close == std::string_view::npos) {
                // No closing brace: only the "$" is consumed, and the scan resumes at the "{", so
                // "${A" comes out unchanged.
                parsed.literal("$");
                position = after;
                continue;
            }
            // Braces around something that is not a variable name, such as "${1A}" or "${}", are
            // copied whole, braces included.
            const std::string_view inside = text.substr(after + 1, close - after - 1);
            if (is_env_name(inside))
                parsed.variable(inside);
            else
                parsed.literal(text.substr(dollar, close + 1 - dollar));
            position = close + 1;
        } else {
            // Takes the longest run of name characters. In "$5" the digit cannot start a name, so
            // end stays at after, "$" becomes text and the "5" is picked up by the next round.
            std::size_t end = after;
            if (end < text.size() && is_env_name_start(text[end])) {
                ++end;
                while (end < text.size() && is_env_name_char(text[end])) ++end;
            }
            if (end == after)
                parsed.literal("$");
            else
                parsed.variable(text.substr(after, end - after));
            position = end;
        }
    }
    return parsed;
}

std::optional<std::string> evaluate(const Template& parsed) {
    std::string value;
    for (const Segment& segment : parsed.segments()) {
        if (const auto* literal = std::get_if<Literal>(&segment)) {
            value.append(literal->text);
            continue;
        }
        // getenv needs a terminated string, which a view into the middle of the text is not.
        const std::string name(std::get<Variable>(segment).name);
        const char* found = std::getenv(name.c_str());
        if (found == nullptr || found[0] == '\0' || !is_valid_utf8(found)) return std::nullopt;
        value.append(found);
    }
    return value;
}

}  // namespace

std::optional<std::string> resolve_config_value(std::string_view configured) {
    // Only the very first character selects the command route: "a!b" is a template, and "$!b" is
    // the way to get a value starting with "!".
    if (configured.starts_with('!')) return run_command_value(configured.substr(1));
    return evaluate(parse_template(configured));
}

}  // namespace moxel
