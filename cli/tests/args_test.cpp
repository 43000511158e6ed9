/*
 * Pins down how the command line is read: parse_args as a whole, then the helpers take_flag_value,
 * split_csv_flag and glob_match by themselves. The parser tests are tables. Each row of the first
 * gives the arguments and the changes they make to a default CliArgs, and each row of the second
 * gives the exact error text. A new flag or rule is covered by adding a row.
 */
#include "cli/src/args.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace moxel {
namespace {

using Args = std::vector<std::string>;
using Texts = std::vector<std::string>;

struct ParseCase {
    Args argv;
    std::function<void(CliArgs&)> expect;  // applied to a default record
};

// Flags that collect, such as --extension, keep each value, while --model, --models, --tools and
// --mode keep the last one. A flag that requires a value takes the next argument even if it looks
// like a flag, so `--model --print` sets the model to "--print". An empty --tools gives a list
// that is present but empty, which differs from no --tools at all.
TEST(ParseArgs, FillsTheFieldsAsTheArgumentsSay) {
    const ParseCase cases[] = {
        {{}, [](CliArgs&) {}},
        {{"-p", "hello", "world"},
         [](CliArgs& a) {
             // -p takes no value of its own, so both words become messages, in the order given.
             a.print = true;
             a.messages = {"hello", "world"};
         }},
        {{"-p", "@a.md"},
         [](CliArgs& a) {
             // The leading "@" sends the word to files and is cut off. Only one is cut, so "@@x"
             // further down gives "@x".
             a.print = true;
             a.files = {"a.md"};
         }},
        {{"--print", "-c"},
         [](CliArgs& a) {
             a.print = true;
             a.continue_session = true;
         }},
        {{"--share", "-p", "x"},
         [](CliArgs& a) {
             // The file after --share is optional, and a following flag is not taken for it: -p
             // still counts as a flag here.
             a.share = true;
             a.print = true;
             a.messages = {"x"};
         }},
        {{"--share", "out.html"},
         [](CliArgs& a) {
             a.share = true;
             a.share_file = "out.html";
         }},
        {{"--list-models", "sonnet", "rest"},
         [](CliArgs& a) {
             // Only one word becomes the search text; the next is an ordinary message.
             a.list_models = true;
             a.list_models_search = "sonnet";
             a.messages = {"rest"};
         }},
        {{"--list-models", "@f"},
         [](CliArgs& a) {
             // An "@" word is not taken as the search text, so the search stays absent.
             a.list_models = true;
             a.files = {"f"};
         }},
        {{"--tools", "read, ,grep"},
         [](CliArgs& a) {
             a.tools = Texts{"read", "grep"};
         }},
        {{"--tools", ""}, [](CliArgs& a) { a.tools = Texts{}; }},
        {{"-xt", " bash\u3000,\u00a0"}, [](CliArgs& a) { a.exclude_tools = Texts{"bash"}; }},
        {{"--models", "a,b", "--models", "c"}, [](CliArgs& a) { a.models = {"c"}; }},
        {{"-e", "one", "--extension", "two"},
         [](CliArgs& a) {
             // The short and the long spelling add to the same list.
             a.extension = {"one", "two"};
         }},
        {{"--model", "a", "--model", "b"}, [](CliArgs& a) { a.model = "b"; }},
        {{"--tools", "read", "-t", "bash"}, [](CliArgs& a) { a.tools = Texts{"bash"}; }},
        {{"--model", "--print"}, [](CliArgs& a) { a.model = "--print"; }},
        {{"--append-system-prompt", "x", "--append-system-prompt", "y"},
         [](CliArgs& a) {
             a.append_system_prompt = {"x", "y"};
         }},
        {{"--set-key", "openai=sk-1=2"}, [](CliArgs& a) { a.set_key = "openai=sk-1=2"; }},
        {{"--mode", "json", "--thinking", "huge"},
         [](CliArgs& a) {
             // The parser checks the mode but not the thinking level, so "huge" is kept as it
             // stands.
             a.mode = "json";
             a.thinking = "huge";
         }},
        {{"--mode", "text", "--mode", "rpc"}, [](CliArgs& a) { a.mode = "rpc"; }},
        {{"-"}, [](CliArgs& a) { a.messages = {"-"}; }},
        {{"--", "-"},
         [](CliArgs& a) {
             // "--" does not end the options. It is recorded as an unknown option, and a lone "-"
             // is a message.
             a.messages = {"-"};
             a.unknown_options = {"--"};
         }},
        {{"--frobnicate", "x", "--no-sesion"},
         [](CliArgs& a) {
             // An unknown long option is recorded and does not swallow the next word, so "x"
             // remains a message. An unknown short flag is an error, as the next test shows.
             a.messages = {"x"};
             a.unknown_options = {"--frobnicate", "--no-sesion"};
         }},
        {{"@"}, [](CliArgs& a) { a.files = {""}; }},
        {{"@@x"}, [](CliArgs& a) { a.files = {"@x"}; }},
        {{"-nt", "-nbt", "-nc", "-ne", "-ns", "-np", "-r", "-h", "-v"},
         [](CliArgs& a) {
             a.no_tools = a.no_builtin_tools = a.no_context_files = true;
             a.no_extensions = a.no_skills = a.no_prompt_templates = true;
             a.resume = a.help = a.version = true;
         }},
        {{"--no-session", "--no-themes", "--verbose", "--offline", "--list-sessions", "--tree",
          "--changelog", "--auth-status"},
         [](CliArgs& a) {
             a.no_session = a.no_themes = a.verbose = a.offline = true;
             a.list_sessions = a.tree = a.changelog = a.auth_status = true;
         }},
        {{"--session", "s", "--session-dir", "d", "--fork", "f", "--navigate", "n", "--export",
          "e.html", "--name", "nm", "--login", "anthropic", "--logout", "openai"},
         [](CliArgs& a) {
             a.session = "s";
             a.session_dir = "d";
             a.fork = "f";
             a.navigate = "n";
             a.export_path = "e.html";
             a.name = "nm";
             a.login = "anthropic";
             a.logout = "openai";
         }},
        {{"héllo", "wörld"},
         [](CliArgs& a) {
             a.messages = {"héllo", "wörld"};
         }},
        // Subcommand words count only as the first argument.
        {{"list", "more", "words"},
         [](CliArgs& a) {
             // `list` takes no target, so its target is absent and the words after it are
             // messages.
             a.subcommand = {Subcommand::list, std::nullopt};
             a.messages = {"more", "words"};
         }},
        {{"-p", "install"},
         [](CliArgs& a) {
             a.print = true;
             a.messages = {"install"};
         }},
        {{"install", "--verbose"},
         [](CliArgs& a) {
             // `install` takes the next argument as its target whatever it looks like, so verbose
             // stays unset.
             a.subcommand = {Subcommand::install, "--verbose"};
         }},
        {{"install"},
         [](CliArgs& a) {
             // A missing target is an empty string and not a parse error, which keeps it apart
             // from the absent target of `list`.
             a.subcommand = {Subcommand::install, ""};
         }},
        {{"install", "./pkg", "--help"},
         [](CliArgs& a) {
             // Flags after the target are still parsed, which lets run_startup see help and print
             // it before it looks at the subcommand.
             a.subcommand = {Subcommand::install, "./pkg"};
             a.help = true;
         }},
        {{"uninstall", "pkg"},
         [](CliArgs& a) {
             a.subcommand = {Subcommand::remove, "pkg"};
         }},
        {{"remove"},
         [](CliArgs& a) {
             a.subcommand = {Subcommand::remove, ""};
         }},
        {{"update", "--verbose"},
         [](CliArgs& a) {
             // For `update` the target is optional, so a flag after it is read as a flag, unlike
             // with `install`.
             a.subcommand = {Subcommand::update, std::nullopt};
             a.verbose = true;
         }},
        {{"update", "self"},
         [](CliArgs& a) {
             a.subcommand = {Subcommand::update, "self"};
         }},
        {{"update"},
         [](CliArgs& a) {
             a.subcommand = {Subcommand::update, std::nullopt};
         }},
        {{"config"},
         [](CliArgs& a) {
             a.subcommand = {Subcommand::config, std::nullopt};
         }},
        {{"changelog"},
         [](CliArgs& a) {
             a.subcommand = {Subcommand::changelog, std::nullopt};
         }},
        {{"Install"}, [](CliArgs& a) { a.messages = {"Install"}; }},
    };
    for (const ParseCase& test : cases) {
        SCOPED_TRACE(::testing::PrintToString(test.argv));
        // Starts from the defaults, so a row names only what its arguments change.
        CliArgs expected;
        test.expect(expected);
        const Result<CliArgs> parsed = parse_args(test.argv);
        // A parse error ends the whole test here, and the rows after it are not run.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_TRUE(*parsed == expected);
    }
}

// Flag errors come in argument order: `-x --model` reports -x, not the missing value. Messages
// name the long option even when the short one was typed, and short flags cannot be joined, so
// "-pc" is one unknown flag. Each --mode is checked, so a valid first one does not excuse an empty
// second. Invalid bytes are shown as U+FFFD, the three bytes EF BF BD.
TEST(ParseArgs, ReportsTheFirstErrorWithItsExactText) {
    const std::pair<Args, std::string> cases[] = {
        {{"--model"}, "flag --model requires a value"},
        {{"-t"}, "flag --tools requires a value"},
        {{"-xt"}, "flag --exclude-tools requires a value"},
        {{"-e"}, "flag --extension requires a value"},
        {{"-p", "x", "--set-key"}, "flag --set-key requires a value"},
        {{"-x"}, "unknown flag: -x"},
        {{"-pc"}, "unknown flag: -pc"},
        {{"-x", "--model"}, "unknown flag: -x"},
        // A script that asked for an output form must not get another one.
        {{"--mode", "jsn"}, "unknown mode 'jsn' (expected text, json or rpc)"},
        {{"--mode", "JSON", "-p"}, "unknown mode 'JSON' (expected text, json or rpc)"},
        {{"--mode", "json", "--mode", ""}, "unknown mode '' (expected text, json or rpc)"},
        {{"update", "-P"}, "unknown flag: -P"},
        {{"ok", "bad\xff"}, "argument is not valid UTF-8: bad\xEF\xBF\xBD"},
        // Rejected before parsing, so an earlier error does not hide it.
        {{"-x", "\xC3"}, "argument is not valid UTF-8: \xEF\xBF\xBD"},
    };
    for (const auto& [argv, error] : cases) {
        SCOPED_TRACE(::testing::PrintToString(argv));
        const Result<CliArgs> parsed = parse_args(argv);
        // Must stop here on success, because error() may be read only when there is no value.
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), error);
    }
}

TEST(TakeFlagValue, AdvancesToTheValueOrNamesTheLongOption) {
    const Args argv{"-t", "read"};
    // The position starts on the flag itself, not on its value.
    std::size_t position = 0;
    EXPECT_EQ(take_flag_value(position, argv, "--tools"), "read");
    EXPECT_EQ(position, 1u);
    // The position is now 1, the last argument, so there is no value left to take.
    const Result<std::string> missing = take_flag_value(position, argv, "--tools");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "flag --tools requires a value");
}

TEST(SplitCsvFlag, TrimsUnicodeSpaceAndDropsEmptyPieces) {
    EXPECT_EQ(split_csv_flag(""), Texts{});
    EXPECT_EQ(split_csv_flag(",,"), Texts{});
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(split_csv_flag("a,b"), (Texts{"a", "b"}));
    // The pieces trim to "a", "b c" and nothing. The inner space stays and the empty last piece is
    // dropped.
    EXPECT_EQ(split_csv_flag(" \ta \u2003, b c ,\u00a0"), (Texts{"a", "b c"}));
    // Duplicates are kept, and trimming leaves the two-byte letter whole.
    EXPECT_EQ(split_csv_flag("\u00e9,\u2003\u00e9\u2003"), (Texts{"\u00e9", "\u00e9"}));
}

// "*" stands for any run of characters, even none, and "?" for exactly one character. The pattern
// must cover the whole text: "a*b" fails on "aXbYc" because the "c" is left over, while in "a*b*c"
// against "aXbYbZc" the stars can take "X" and "YbZ".
TEST(GlobMatch, MatchesWholeTextsCaseInsensitively) {
    struct Case {
        std::string_view pattern;
        std::string_view text;
        bool matches;
    };
    const Case cases[] = {
        {"anthropic/*", "Anthropic/claude-sonnet-4", true},
        {"*sonnet*", "claude-sonnet-4-5", true},
        {"*sonnet*", "claude-opus", false},
        {"?", "", false},
        {"?", "é", true},  // one character, two bytes
        {"??", "é", false},
        {"a*", "a", true},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"abc", "abcd", false},
        {"*.txt", "notes.TXT", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b", "aXbYc", false},
        {"*a*", "bbb", false},
        {"a?c", "abc", true},
        {"[ab]", "a", false},  // no character classes
        {"[ab]", "[AB]", true},
        {"a\\*", "a*", false},  // no escapes: "\" is an ordinary character
        {"a\\*", "a\\zz", true},
        {"a*", "a*", true},  // a "*" in the text is matched by a "*" in the pattern
        {"ÉCOLE*", "école-v2", true},
        {"straße", "STRASSE", false},  // lowercasing, not case folding
        // Full lowercasing: a final capital sigma becomes the final small sigma.
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", true},
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3", false},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(glob_match(test.pattern, test.text), test.matches)
            << test.pattern << " vs " << test.text;
    }
}

}  // namespace
}  // namespace moxel
