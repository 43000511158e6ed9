/*
 * Checks the template text functions against tables of inputs and expected results, and discovery
 * and expansion against files written to a temporary folder. The table tests call the functions
 * directly; the fixture tests mostly go through expand_prompt_template. Since expansion discovers
 * the templates again on each call, a test can write its files once and then vary the message, the
 * extra paths and the flag.
 */
#include "skills/src/prompt_templates.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"
#include "skills/src/template_arguments.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Args = std::vector<std::string>;

TEST(TemplateArguments, SplitsLikeAShell) {
    // The C++ escapes come on top of those under test: the row "\"back\\\\slash\"" is the typed
    // text "back\\slash" with its quotes, and the splitter turns the two backslashes into one.
    const std::pair<std::string, Args> cases[] = {
        {"", {}},
        {"   ", {}},
        {"a b  c", {"a", "b", "c"}},
        {"  a\t\nb  ", {"a", "b"}},
        {"a\u3000b", {"a", "b"}},  // Unicode white space separates
        {"\"two words\" 'three more words'", {"two words", "three more words"}},
        {"'a''b'", {"ab"}},
        {"foo\"bar\"baz", {"foobarbaz"}},
        {"\"\" ''", {"", ""}},
        {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
        {"\"back\\\\slash\"", {"back\\slash"}},
        {"a\\\"b", {"a\\b"}},  // outside quotes a backslash stays; " opens
        {"a\\ b", {"a\\", "b"}},
        {"'it\"s' \"it's\"", {"it\"s", "it's"}},
        {"'single \\ stays'", {"single \\ stays"}},
        {"\"unclosed rest", {"unclosed rest"}},
        {"\"ends in backslash\\", {"ends in backslash"}},
        {"café ünï", {"café", "ünï"}},
    };
    // The input is printed on failure because the rows share one assertion, and EXPECT lets the
    // remaining rows run.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(split_template_arguments(text), expected) << text;
}

TEST(TemplateArguments, SubstitutionTable) {
    const Args abc = {"a", "b", "c"};
    const Args abcd = {"a", "b", "c", "d"};
    struct Case {
        std::string body;
        Args args;
        std::string expected;
    };
    // A malformed form is copied, while a well-formed one that selects nothing disappears. So
    // "${@:-1}" stays because its start does not parse, but "${@:9}" and "$4" become empty with
    // three arguments. "${@}" stays too, since its expression lacks the colon, although "$@" is
    // replaced.
    const Case cases[] = {
        {"First arg: $1\nThe rest: ${@:2}\nEverything: $ARGUMENTS", abcd,
         "First arg: a\nThe rest: b c d\nEverything: a b c d"},
        {"[$1][$@][${@:1}][$ARGUMENTS]", {}, "[][][][]"},
        {"${@:0}|${@:1}", abc, "a b c|a b c"},
        {"${@:2:1}", abc, "b"},
        {"${@:2:0}", abc, ""},
        {"${@:2:9}", abc, "b c"},
        {"${@:+2:+1}", abc, "b"},
        {"${@:3}|${@:4}|${@:9}", abc, "c||"},
        {"${@:x} ${FOO} ${@} ${@:} ${@:-1}", abc, "${@:x} ${FOO} ${@} ${@:} ${@:-1}"},
        {"${@:2:x}", abc, "b c"},
        {"${@:2:1:5}", abc, "b c"},
        {"${@:99999999999999999999}", abc, "${@:99999999999999999999}"},
        {"unclosed ${@:1", abc, "unclosed ${@:1"},
        {"$0|$1|$3|$4|$12", abc, "|a|c||"},
        {"$99999999999999999999x", abc, "x"},
        {"$x $ $", abc, "$x $ $"},
        {"$ARGUMENTSx $ARGUMENT", abc, "a b cx $ARGUMENT"},
        {"$@$1", abc, "a b ca"},
        {"$1", {"$2", "x"}, "$2"},  // replacements are not scanned again
        {"é $1 ü", {"ñ"}, "é ñ ü"},
        {"$1 and $2", {"with space", ""}, "with space and "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(substitute_template_arguments(c.body, c.args), c.expected) << c.body;
}

TEST(TemplateArguments, FrontMatterStripping) {
    // The opening fence must be at the very first byte, so the row with a leading line feed comes
    // back unchanged. Only the first three dashes of a fence line count; the rest of that line is
    // skipped.
    const std::pair<std::string, std::string> cases[] = {
        {"---\ndescription: x\n---\nBody\n", "Body\n"},
        {"---\n---\nBody", "Body"},
        {"----\nkey: v\n---\nBody", "Body"},
        {"--- title\nkey: v\n---   \n  Body", "  Body"},
        {"---\nkey: v\n---", "---\nkey: v\n---"},  // no line feed after the fence
        {"\n---\nkey: v\n---\nBody", "\n---\nkey: v\n---\nBody"},
        {"---\nkey: v\nBody", "---\nkey: v\nBody"},
        {"---", "---"},
        {"Plain body", "Plain body"},
    };
    for (const auto& [text, body] : cases)
        EXPECT_EQ(strip_template_frontmatter(text), body) << text;
}

TEST(TemplateArguments, Invocation) {
    const auto parsed = parse_template_invocation("  /review  a 'b c'  ");
    // ASSERT stops the test here, since the next lines dereference the result.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "review");
    // Trimming took the two spaces at the end. Of the two after "review", the first ended the name
    // and the second remains.
    EXPECT_EQ(parsed->arguments, " a 'b c'");
    EXPECT_EQ(parse_template_invocation("/name")->arguments, "");
    // U+3000 takes three bytes in UTF-8; skipping a single byte would leave two stray ones before
    // "x".
    EXPECT_EQ(parse_template_invocation("/name\u3000x")->arguments, "x");
    EXPECT_FALSE(parse_template_invocation("/"));
    EXPECT_FALSE(parse_template_invocation("/ x"));
    EXPECT_FALSE(parse_template_invocation("name"));
    // One slash is removed and the second becomes part of the name.
    EXPECT_EQ(parse_template_invocation("//x")->name, "/x");
}

// Uses "project" as the working directory and "config" as the configuration folder, both below a
// temporary folder that is new for each test. Neither has to exist, because a folder that cannot
// be listed counts as empty.
class TemplateTree : public ::testing::Test {
  protected:
    std::optional<std::string> expand(std::string_view message, std::vector<fs::path> extra = {},
                                      bool no_default_dirs = false) {
        return expand_prompt_template(message, tree.path() / "project", tree.path() / "config",
                                      extra, no_default_dirs);
    }

    TempDir tree;
};

TEST_F(TemplateTree, ProjectTemplatesBeatUserTemplates) {
    tree.write("project/.moxel/prompts/review.md", "Project review of $1");
    tree.write("config/prompts/review.md", "User review of $1");
    tree.write("config/prompts/user.md", "---\ndescription: u\n---\nUser: $ARGUMENTS\n");
    EXPECT_EQ(expand("/review main.cpp"), "Project review of main.cpp");
    // The quotes group two words into one argument and are then gone, so the joined text has plain
    // spaces. The body keeps its final line feed.
    EXPECT_EQ(expand("/user \"two words\" x"), "User: two words x\n");
    // Names are matched byte for byte in the table, so case matters even where the file system
    // ignores it.
    EXPECT_EQ(expand("/Review x"), std::nullopt);
    EXPECT_EQ(expand("//review x"), std::nullopt);
    EXPECT_EQ(expand("/unknown"), std::nullopt);
    EXPECT_EQ(expand("review"), std::nullopt);
    // Without the default folders and with no extra paths the table is empty.
    EXPECT_EQ(expand("/review", {}, true), std::nullopt);
}

TEST_F(TemplateTree, ExtraPathsComeLastAndFilesKeepTheirStem) {
    tree.write("config/prompts/review.md", "User");
    const fs::path notes = tree.write("extra/notes.txt", "Notes: $@");
    tree.write("extra/dir/review.md", "Package review");
    tree.write("extra/dir/pkg.md", "Package $1");
    // "none" is never created: it is not a regular file, so it is scanned as a folder and adds
    // nothing.
    const std::vector<fs::path> extra = {notes, tree.path() / "extra/dir", tree.path() / "none"};
    EXPECT_EQ(expand("/notes a b", extra), "Notes: a b");
    EXPECT_EQ(expand("/review", extra), "User");
    // Leaving out the default folders uncovers the extra template that the configuration folder's
    // "review" hid above.
    EXPECT_EQ(expand("/review", extra, true), "Package review");
    EXPECT_EQ(expand("/pkg x", extra), "Package x");
}

TEST_F(TemplateTree, ScanningRules) {
    // Hidden files count as templates, whereas the skill scan skips them.
    tree.write("dir/.wip.md", "wip");
    tree.write("dir/x.md.md", "double");
    tree.write("dir/readme.txt", "not a template");
    tree.write("dir/sub.md/inner.md", "a folder named like a template");
    // The byte E9 opens a three-byte UTF-8 sequence that never continues, so the file's content is
    // invalid while its name is fine.
    tree.write("dir/bad.md", "caf\xE9");
    PromptTemplateTable table;
    scan_prompt_dir(tree.path() / "dir", table);
    std::vector<std::string> names;
    for (const auto& [name, path] : table) names.push_back(name);
    // The order is the map's byte order, in which "." sorts before letters. "bad" is listed
    // because scanning does not read the files; "sub.md" is missing because it is a folder, and
    // its content is not visited.
    EXPECT_EQ(names, (std::vector<std::string>{".wip", "bad", "x"}));
    // A template that is not UTF-8 expands to nothing.
    EXPECT_EQ(expand("/bad", {tree.path() / "dir"}), std::nullopt);
    EXPECT_EQ(expand("/.wip", {tree.path() / "dir"}), "wip");
}

}  // namespace
}  // namespace moxel
