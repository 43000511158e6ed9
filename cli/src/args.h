#pragma once
// The command line: `moxel [subcommand] [options] [@files...] [messages...]`, parsed once at
// start-up into a CliArgs that every later step reads through a const reference.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/result.h"

namespace moxel {

enum class Subcommand { none, install, remove, list, config, changelog, update };

// The subcommand word and its operand. `install` and `remove` always carry an operand (empty
// when the word was missing, so the subcommand can report it); `update` carries its target only
// when one was given; the others carry none.
struct SubcommandKind {
    Subcommand kind = Subcommand::none;
    std::optional<std::string> operand;

    bool operator==(const SubcommandKind&) const = default;
};

// Fields are named after the long options. Optional texts and lists keep their last occurrence;
// the repeatable options append.
struct CliArgs {
    SubcommandKind subcommand;
    std::vector<std::string> append_system_prompt;
    std::vector<std::string> messages;
    std::vector<std::string> files;
    std::vector<std::string> models;
    std::vector<std::string> extension;
    std::vector<std::string> skill;
    std::vector<std::string> prompt_template;
    std::vector<std::string> theme;
    std::optional<std::string> login;
    std::optional<std::string> logout;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> api_key;
    std::optional<std::string> system_prompt;
    std::optional<std::string> mode;
    std::optional<std::vector<std::string>> tools;
    std::optional<std::vector<std::string>> exclude_tools;
    std::optional<std::string> thinking;
    std::optional<std::string> session;
    std::optional<std::string> session_dir;
    std::optional<std::string> fork;
    std::optional<std::string> navigate;
    std::optional<std::string> export_path;
    std::optional<std::string> share_file;
    std::optional<std::string> name;
    std::optional<std::string> set_key;
    std::optional<std::string> list_models_search;
    bool print = false;
    bool no_tools = false;
    bool no_builtin_tools = false;
    bool no_context_files = false;
    bool no_session = false;
    bool continue_session = false;
    bool resume = false;
    bool no_extensions = false;
    bool no_skills = false;
    bool no_prompt_templates = false;
    bool no_themes = false;
    bool verbose = false;
    bool offline = false;
    bool list_sessions = false;
    bool tree = false;
    bool share = false;
    bool changelog = false;
    bool auth_status = false;
    bool list_models = false;
    bool help = false;
    bool version = false;
    // Arguments beginning with "--" that name no option: ignored, so that newer scripts still run,
    // but named on stderr (command_line_warnings).
    std::vector<std::string> unknown_options;

    bool operator==(const CliArgs&) const = default;
};

// Parses the process arguments after the program name. Errors are "unknown flag: {}",
// "flag {} requires a value", "unknown mode '{}' (expected text, json or rpc)" and, for an
// argument that is not UTF-8, "argument is not valid UTF-8: {}"; the caller prints "moxel: {}"
// and exits with 2.
Result<CliArgs> parse_args(const std::vector<std::string>& args);

// What the command line holds that the run goes on without: unknown long options, and a
// --thinking value that names no level. The caller prints each as "moxel: {}" on stderr.
std::vector<std::string> command_line_warnings(const CliArgs& args);

// Advances `position` to the value of the option `long_name` and returns it, whatever it looks
// like; fails with "flag {long_name} requires a value" at the end of the arguments.
Result<std::string> take_flag_value(std::size_t& position, const std::vector<std::string>& args,
                                    std::string_view long_name);

// Splits on ",", trims Unicode white space from each piece and drops empty pieces.
std::vector<std::string> split_csv_flag(std::string_view value);

// Case-insensitive wildcard match anchored at both ends: "?" is one character, "*" any run.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace moxel
