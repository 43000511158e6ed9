/*
 * Turns the argument vector into a CliArgs in one pass from left to right, and holds the small
 * text helpers for flag values and name patterns. An optional subcommand is taken first; each
 * later argument is then looked up among the options with a value, then the plain switches, then
 * the options with an optional word, and what remains is a file, an ignored long option, an error
 * or a message. All steps share one index: a helper that consumes a further argument leaves the
 * index on it, and the loop's own increment moves past it. Values are checked little here, apart
 * from UTF-8 and the mode name.
 */
#include "cli/src/args.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <array>
#include <utility>

#include "ai/src/resolve_model.h"
#include "platform/src/unicode_case.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

using OptionalText = std::optional<std::string> CliArgs::*;
using TextList = std::vector<std::string> CliArgs::*;
using OptionalList = std::optional<std::vector<std::string>> CliArgs::*;
using Flag = bool CliArgs::*;

// An option that needs a value, with the CliArgs member that receives it. Each row sets exactly
// one of the four member pointers and leaves the others null. parse_args relies on this: it moves
// the value into the first two kinds of target, so a second target in the same row would receive a
// moved-from string.
struct ValueOption {
    std::string_view long_name;
    std::string_view short_name;  // empty when the option has none
    OptionalText text = nullptr;
    TextList appended = nullptr;
    OptionalList csv = nullptr;
    TextList replaced_csv = nullptr;  // --models: a later list replaces the earlier one
};

// The place of the pointer in a row decides how the value is stored: third replaces a text, fourth
// appends to a list, fifth sets an optional list, sixth replaces a plain list. A new row therefore
// needs the right number of nullptr entries before its member.
constexpr std::array value_options{
    ValueOption{"--provider", "", &CliArgs::provider},
    ValueOption{"--model", "", &CliArgs::model},
    ValueOption{"--api-key", "", &CliArgs::api_key},
    ValueOption{"--system-prompt", "", &CliArgs::system_prompt},
    ValueOption{"--append-system-prompt", "", nullptr, &CliArgs::append_system_prompt},
    ValueOption{"--mode", "", &CliArgs::mode},
    ValueOption{"--thinking", "", &CliArgs::thinking},
    ValueOption{"--tools", "-t", nullptr, nullptr, &CliArgs::tools},
    ValueOption{"--exclude-tools", "-xt", nullptr, nullptr, &CliArgs::exclude_tools},
    ValueOption{"--models", "", nullptr, nullptr, nullptr, &CliArgs::models},
    ValueOption{"--session", "", &CliArgs::session},
    ValueOption{"--session-dir", "", &CliArgs::session_dir},
    ValueOption{"--fork", "", &CliArgs::fork},
    ValueOption{"--extension", "-e", nullptr, &CliArgs::extension},
    ValueOption{"--skill", "", nullptr, &CliArgs::skill},
    ValueOption{"--prompt-template", "", nullptr, &CliArgs::prompt_template},
    ValueOption{"--theme", "", nullptr, &CliArgs::theme},
    ValueOption{"--navigate", "", &CliArgs::navigate},
    ValueOption{"--export", "", &CliArgs::export_path},
    ValueOption{"--name", "", &CliArgs::name},
    ValueOption{"--set-key", "", &CliArgs::set_key},
    ValueOption{"--login", "", &CliArgs::login},
    ValueOption{"--logout", "", &CliArgs::logout},
};

// An option without a value; seeing it sets its flag to true, and repeating it changes nothing.
struct Switch {
    std::string_view long_name;
    std::string_view short_name;
    Flag flag;
};

constexpr std::array switches{
    Switch{"--no-tools", "-nt", &CliArgs::no_tools},
    Switch{"--no-builtin-tools", "-nbt", &CliArgs::no_builtin_tools},
    Switch{"--no-context-files", "-nc", &CliArgs::no_context_files},
    Switch{"--no-session", "", &CliArgs::no_session},
    Switch{"--continue", "-c", &CliArgs::continue_session},
    Switch{"--resume", "-r", &CliArgs::resume},
    Switch{"--no-extensions", "-ne", &CliArgs::no_extensions},
    Switch{"--no-skills", "-ns", &CliArgs::no_skills},
    Switch{"--no-prompt-templates", "-np", &CliArgs::no_prompt_templates},
    Switch{"--no-themes", "", &CliArgs::no_themes},
    Switch{"--verbose", "", &CliArgs::verbose},
    Switch{"--offline", "", &CliArgs::offline},
    Switch{"--list-sessions", "", &CliArgs::list_sessions},
    Switch{"--tree", "", &CliArgs::tree},
    Switch{"--changelog", "", &CliArgs::changelog},
    Switch{"--auth-status", "", &CliArgs::auth_status},
    Switch{"--help", "-h", &CliArgs::help},
    Switch{"--version", "-v", &CliArgs::version},
};

// Compares the whole argument, so "--model=x" does not name "--model" and ends up among the
// unknown options. The check for an empty short name keeps an empty argument from matching every
// option that has no short form.
bool names(std::string_view argument, std::string_view long_name, std::string_view short_name) {
    return argument == long_name || (!short_name.empty() && argument == short_name);
}

// A following argument that is neither an option nor a file counts as the switch's word.
std::optional<std::string> take_optional_word(std::size_t& position,
                                              const std::vector<std::string>& args) {
    // On entry the index stands on the switch itself, which may be the last argument.
    if (position + 1 >= args.size()) return std::nullopt;
    const std::string& next = args[position + 1];
    // A refused argument is not consumed: the main loop reads it next, as an option or a file of
    // its own.
    if (next.starts_with('-') || next.starts_with('@')) return std::nullopt;
    ++position;
    return next;
}

// The first argument may name a subcommand; returns where option parsing starts.
std::size_t detect_subcommand(const std::vector<std::string>& args, SubcommandKind& subcommand) {
    if (args.empty()) return 0;
    const std::string& word = args[0];
    // Stores an empty operand, not nullopt, when the word is missing, and returns the index after
    // what was used: 2 for "install x", 1 for "install" alone. The operand is taken whatever it
    // looks like.
    const auto with_operand = [&](Subcommand kind) {
        subcommand.kind = kind;
        subcommand.operand = args.size() > 1 ? args[1] : std::string();
        return args.size() > 1 ? std::size_t{2} : std::size_t{1};
    };
    if (word == "install") return with_operand(Subcommand::install);
    if (word == "remove" || word == "uninstall") return with_operand(Subcommand::remove);
    if (word == "list" || word == "config" || word == "changelog") {
        subcommand.kind = word == "list"     ? Subcommand::list
                          : word == "config" ? Subcommand::config
                                             : Subcommand::changelog;
        return 1;
    }
    if (word == "update") {
        subcommand.kind = Subcommand::update;
        // An option after "update" is not its target: "update --offline" returns 1 with no
        // operand, and --offline is then parsed as a switch.
        if (args.size() > 1 && !args[1].starts_with('-')) {
            subcommand.operand = args[1];
            return 2;
        }
        return 1;
    }
    // The first argument is no subcommand, so parsing starts with it and it may become an ordinary
    // message.
    return 0;
}

// Exact and case-sensitive. parse_args asks only after its loop, so just the last --mode counts:
// "--mode bad --mode json" is accepted.
bool is_mode_name(std::string_view mode) {
    return mode == "text" || mode == "json" || mode == "rpc";
}

// Gives glob_match one element per code point, so that "?" covers a whole character such as "é"
// and not one of its bytes.
std::u32string lowercase_code_points(std::string_view text) {
    const std::string lower = to_lower_full(text);  // valid UTF-8 from here on
    std::u32string out;
    // The byte count is an upper bound for the number of code points, so the loop never has to
    // grow the string.
    out.reserve(lower.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(lower.data());
    utf8proc_ssize_t position = 0;
    const auto size = static_cast<utf8proc_ssize_t>(lower.size());
    while (position < size) {
        utf8proc_int32_t code_point = 0;
        const utf8proc_ssize_t length =
            utf8proc_iterate(bytes + position, size - position, &code_point);
        // utf8proc_iterate returns a negative number on an error; adding that to the position
        // would move it backwards.
        if (length <= 0) break;
        out.push_back(static_cast<char32_t>(code_point));
        position += length;
    }
    return out;
}

}  // namespace

Result<std::string> take_flag_value(std::size_t& position, const std::vector<std::string>& args,
                                    std::string_view long_name) {
    // The index moves even when the value is missing; on success it stays on the value, not after
    // it.
    ++position;
    if (position >= args.size()) return fail(fmt::format("flag {} requires a value", long_name));
    return args[position];
}

// Turns " a, ,b" into "a" and "b". An empty value gives an empty list, so --tools "" sets
// parsed.tools to an empty list, which differs from the option being absent.
std::vector<std::string> split_csv_flag(std::string_view value) {
    std::vector<std::string> pieces;
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view piece = trim_unicode_space(value.substr(0, comma));
        if (!piece.empty()) pieces.emplace_back(piece);
        // Must come before the removal below: npos + 1 wraps to 0, which would remove nothing and
        // loop for ever.
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return pieces;
}

Result<CliArgs> parse_args(const std::vector<std::string>& args) {
    // Runs over all arguments before any is interpreted, so later steps can count on valid UTF-8.
    // The message holds a lossy decoding, since the raw bytes could not be printed as text.
    for (const std::string& argument : args) {
        if (!is_valid_utf8(argument)) {
            return fail(
                fmt::format("argument is not valid UTF-8: {}", decode_utf8_lossy(argument)));
        }
    }

    CliArgs parsed;
    std::size_t position = detect_subcommand(args, parsed.subcommand);
    for (; position < args.size(); ++position) {
        const std::string& argument = args[position];

        bool handled = false;
        for (const ValueOption& option : value_options) {
            if (!names(argument, option.long_name, option.short_name)) continue;
            // Takes the next argument even when it begins with "-", so "--name -x" sets the name
            // to "-x".
            Result<std::string> value = take_flag_value(position, args, option.long_name);
            if (!value) return fail(std::move(value.error()));
            if (option.text) parsed.*option.text = std::move(*value);
            if (option.appended) (parsed.*option.appended).push_back(std::move(*value));
            if (option.csv) parsed.*option.csv = split_csv_flag(*value);
            if (option.replaced_csv) parsed.*option.replaced_csv = split_csv_flag(*value);
            handled = true;
            break;
        }
        if (handled) continue;

        for (const Switch& option : switches) {
            if (!names(argument, option.long_name, option.short_name)) continue;
            parsed.*option.flag = true;
            handled = true;
            break;
        }
        if (handled) continue;

        // These three work with or without a word, so they fit neither table: "-p hello" sets
        // print and adds the message "hello", while "-p --verbose" only sets print.
        if (argument == "--share") {
            parsed.share = true;
            if (auto word = take_optional_word(position, args)) parsed.share_file = std::move(word);
        } else if (argument == "--list-models") {
            parsed.list_models = true;
            if (auto word = take_optional_word(position, args)) {
                parsed.list_models_search = std::move(word);
            }
        } else if (argument == "--print" || argument == "-p") {
            parsed.print = true;
            if (auto word = take_optional_word(position, args)) {
                parsed.messages.push_back(std::move(*word));
            }
        } else if (argument.starts_with('@')) {
            parsed.files.push_back(argument.substr(1));
        } else if (argument.starts_with("--")) {
            // Ignored, so newer scripts still run; named on stderr, since a typo runs anyway.
            parsed.unknown_options.push_back(argument);
        } else if (argument.starts_with('-') && argument.size() >= 2) {
            // Long options were caught by the branch before, so only single-dash arguments arrive
            // here. A lone "-" is too short for this branch and becomes a message.
            return fail(fmt::format("unknown flag: {}", argument));
        } else {
            parsed.messages.push_back(argument);
        }
    }
    // A script that asked for one output form must never get another one.
    if (parsed.mode && !is_mode_name(*parsed.mode)) {
        return fail(fmt::format("unknown mode '{}' (expected text, json or rpc)", *parsed.mode));
    }
    return parsed;
}

std::vector<std::string> command_line_warnings(const CliArgs& args) {
    std::vector<std::string> warnings;
    for (const std::string& option : args.unknown_options)
        warnings.push_back(fmt::format("ignoring unknown option {}", option));
    // Unlike a wrong mode, a wrong level does not stop the run; the text stays in args.thinking as
    // it was given.
    if (args.thinking && !parse_thinking_level(*args.thinking)) {
        warnings.push_back(fmt::format(
            "unknown thinking level '{}' (expected off, minimal, low, medium, high or xhigh)",
            *args.thinking));
    }
    return warnings;
}

// Matches greedily and remembers only the latest star. For "a*bc" and "abxbc", the star first
// takes nothing, "b" matches, and "c" fails on "x"; the star is then widened one character at a
// time until "bc" meets the end of the text.
bool glob_match(std::string_view pattern_text, std::string_view text_text) {
    const std::u32string pattern = lowercase_code_points(pattern_text);
    const std::u32string text = lowercase_code_points(text_text);
    std::size_t p = 0;
    std::size_t t = 0;
    std::optional<std::size_t> star;  // position of the most recent "*" in the pattern
    std::size_t star_text = 0;        // where the text stood when that "*" was taken
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == text[t] || pattern[p] == U'?')) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            star = p;
            star_text = t;
            ++p;
        } else if (star) {
            // Let the star take one more character and retry the rest of the pattern from just
            // behind it.
            p = *star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') ++p;
    // The text is used up and trailing stars have been skipped as empty runs; anything left in the
    // pattern needs a character, so "gpt?" does not match "gpt".
    return p == pattern.size();
}

}  // namespace moxel
