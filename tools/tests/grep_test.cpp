/*
 * Runs GrepTool on small temporary trees and checks its output text, JSON details and error
 * messages. A match prints as path:line:text and a context line as path-line-text, with files in
 * path order. When a limit on matches, line length or output size applies, a bracketed notice
 * follows the text and the details record it. One case pins the tool's definition as exact text,
 * and the last compares the results with those of ripgrep where that is installed.
 */
#include "tools/src/grep.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "tools/tests/search_test_support.h"

namespace moxel {
namespace {

using testing::run_tool;
using testing::run_tool_error;

// Hands its argument back; the parameter type turns a braced list into Json before run_tool or
// run_tool_error gets it.
Json args(Json object) { return object; }

TEST(GrepTool, Definition) {
    GrepTool tool("/tmp");
    EXPECT_EQ(tool.name(), "grep");
    EXPECT_EQ(tool.label(), "grep");
    EXPECT_FALSE(tool.requires_sequential());
    EXPECT_TRUE(tool.prompt_guidelines().empty());
    // Arguments that are not an object pass through unchanged instead of failing here.
    Json odd = Json::array({1, "x"});
    EXPECT_EQ(tool.prepare_arguments(odd), odd);
    // The schema is compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(
        to_json_text(tool.parameters()),
        R"j({"type":"object","properties":{)j"
        R"j("pattern":{"type":"string","description":"Search pattern (regex or literal string)"},)j"
        R"j("path":{"type":"string","description":"Directory or file to search (default: current directory)"},)j"
        R"j("glob":{"type":"string","description":"Filter files by glob pattern, e.g. '*.ts' or '**/*.spec.ts'"},)j"
        R"j("ignoreCase":{"type":"boolean","description":"Case-insensitive search (default: false)"},)j"
        R"j("literal":{"type":"boolean","description":"Treat pattern as literal string instead of regex (default: false)"},)j"
        R"j("context":{"type":"number","description":"Number of lines to show before and after each match (default: 0)"},)j"
        R"j("limit":{"type":"number","description":"Maximum number of matches to return (default: 100)"}},)j"
        R"j("required":["pattern"],"additionalProperties":false})j");
    ToolDefinition first = tool.definition(), second = tool.definition();
    EXPECT_EQ(first.name, "grep");
    EXPECT_EQ(first.parameters, second.parameters);
    EXPECT_EQ(
        first.description,
        "Search file contents for a pattern. Returns matching lines with file paths and line "
        "numbers. "
        "Respects .gitignore. Output is truncated to 100 matches or 50KB (whichever is hit first). "
        "Long lines are truncated to 500 chars.");
}

TEST(GrepTool, Failures) {
    testing::TempDir temp;
    temp.write("a.txt", "x\n");
    GrepTool tool(temp.path());
    // A pattern of the wrong type gets the same error as an absent one.
    EXPECT_EQ(run_tool_error(tool, args({{"pattern", 5}})), "missing pattern");
    EXPECT_EQ(run_tool_error(tool, args({{"pattern", "x"}, {"path", "nope"}})),
              "Path not found: " + (temp.path() / "nope").string());
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(run_tool_error(tool, args({{"pattern", "("}})).rfind("invalid pattern: ", 0), 0u);
    EXPECT_EQ(run_tool_error(tool, args({{"pattern", "x"}, {"glob", "[a"}})),
              "invalid glob: '[a': unclosed character class; missing ']'");
    // Deep nesting must end in an error, not in unbounded recursion. Only the end of the message
    // is compared.
    EXPECT_TRUE(run_tool_error(tool, args({{"pattern", "x"}, {"glob", std::string(50'000, '{')}}))
                    .ends_with("alternate groups nested deeper than 64 levels"));
    // The order of the checks: the path before the pattern, the pattern before the glob.
    EXPECT_EQ(
        run_tool_error(tool, args({{"pattern", "("}, {"path", "nope"}})).rfind("Path not found", 0),
        0u);
    EXPECT_EQ(
        run_tool_error(tool, args({{"pattern", "("}, {"glob", "[a"}})).rfind("invalid pattern", 0),
        0u);
    // A FIFO or a device named as the path is an error, not "No matches found".
    ASSERT_EQ(::mkfifo((temp.path() / "pipe").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so the tool has to look at
    // the file type first or this call would hang.
    EXPECT_EQ(run_tool_error(tool, args({{"pattern", "x"}, {"path", "pipe"}})),
              "Not a regular file or directory: " + (temp.path() / "pipe").string());
    // An absolute path is used as it stands, not joined to the tool's folder.
    EXPECT_EQ(run_tool_error(tool, args({{"pattern", "x"}, {"path", "/dev/null"}})),
              "Not a regular file or directory: /dev/null");
}

TEST(GrepTool, NoMatches) {
    testing::TempDir temp;
    temp.write("a.txt", "hello\n");
    auto out = run_tool(GrepTool(temp.path()), args({{"pattern", "absent"}}));
    EXPECT_EQ(out.text, "No matches found");
    EXPECT_FALSE(out.details);
}

TEST(GrepTool, LimitAppliesAcrossSortedFiles) {
    testing::TempDir temp;
    // b.txt is written first so that creation order cannot pass for path order.
    temp.write("b.txt", "zero\nmatch b1\nmatch b2\n");
    temp.write("a.txt", "before a\nmatch a1\nafter a\n");
    GrepTool tool(temp.path());
    // The limit counts matches over all files. The match in a.txt uses it up, so "after a" is not
    // shown; the context before b.txt's first match still is, but not that match.
    auto out = run_tool(tool, args({{"pattern", "match"}, {"limit", 1}, {"context", 1}}));
    EXPECT_EQ(out.text,
              "a.txt-1-before a\na.txt:2:match a1\nb.txt-1-zero\n\n"
              "[1 matches limit reached. Use limit=2 for more, or refine pattern]");
    EXPECT_EQ(to_json_text(*out.details), R"j({"matchLimitReached":1})j");

    // Exactly `limit` matches also report the limit; limit 0 counts as 1.
    out = run_tool(tool, args({{"pattern", "match"}, {"limit", 3}}));
    EXPECT_EQ(out.text,
              "a.txt:2:match a1\nb.txt:2:match b1\nb.txt:3:match b2\n\n"
              "[3 matches limit reached. Use limit=6 for more, or refine pattern]");
    out = run_tool(tool, args({{"pattern", "match"}, {"limit", 0}}));
    EXPECT_EQ(
        out.text,
        "a.txt:2:match a1\n\n[1 matches limit reached. Use limit=2 for more, or refine pattern]");
    // A limit that is not a whole non-negative number takes the default.
    out = run_tool(tool, args({{"pattern", "match"}, {"limit", -3}}));
    // The default of 100 is well above the three matches, so no limit is reported.
    EXPECT_FALSE(out.details);
}

TEST(GrepTool, ManyMatchingFilesKeepThePathOrder) {
    testing::TempDir temp;
    // Folder d0 gets files 0, 7, 14 and so on, and the two-digit names sort in number order.
    for (int i = 0; i < 60; ++i)
        temp.write(fmt::format("d{}/f{:02}.txt", i % 7, i), "x\nhit\nhit\n");
    auto out =
        run_tool(GrepTool(temp.path()), args({{"pattern", "hit"}, {"limit", 5}, {"context", 1}}));
    EXPECT_EQ(out.text,
              "d0/f00.txt-1-x\nd0/f00.txt:2:hit\nd0/f00.txt:3:hit\n"
              "d0/f07.txt-1-x\nd0/f07.txt:2:hit\nd0/f07.txt:3:hit\n"
              "d0/f14.txt-1-x\nd0/f14.txt:2:hit\n\n"
              "[5 matches limit reached. Use limit=10 for more, or refine pattern]");
}

TEST(GrepTool, SingleFileLiteralCaseAndLongLines) {
    testing::TempDir temp;
    temp.write("src/notes.txt",
               "a.b\naxb\nCAF\xC3\x89 caf\xC3\xA9\n" + std::string(600, 'q') + "\n");
    GrepTool tool(temp.path());
    // The dot is a wildcard here, so axb matches too. Paths stay relative to the tool's folder
    // even when path names a single file.
    EXPECT_EQ(run_tool(tool, args({{"pattern", "a.b"}, {"path", "src/notes.txt"}})).text,
              "src/notes.txt:1:a.b\nsrc/notes.txt:2:axb");
    // A leading @ on the path is dropped, and literal leaves only the line with a real dot.
    EXPECT_EQ(
        run_tool(tool, args({{"pattern", "a.b"}, {"path", "@src/notes.txt"}, {"literal", true}}))
            .text,
        "src/notes.txt:1:a.b");
    // This needs Unicode rules twice: É must fold to é, and \b must see É as a word character
    // before the space.
    EXPECT_EQ(
        run_tool(tool,
                 args({{"pattern", "^caf\xC3\xA9\\b"}, {"path", "src"}, {"ignoreCase", true}}))
            .text,
        "src/notes.txt:3:CAF\xC3\x89 caf\xC3\xA9");
    // The four \w take C, A, F and É, so É counts as one character, not two bytes; \p{Ll} takes
    // the c.
    EXPECT_EQ(run_tool(tool, args({{"pattern", "\\w\\w\\w\\w \\p{Ll}"}, {"path", "src"}})).text,
              "src/notes.txt:3:CAF\xC3\x89 caf\xC3\xA9");
    // A string where a boolean belongs does not fail the call.
    EXPECT_EQ(run_tool(tool, args({{"pattern", "x"}, {"path", "src"}, {"ignoreCase", "yes"}})).text,
              "src/notes.txt:2:axb");

    // The 600-character line is cut to 500 and marked, and the notice comes once at the end.
    auto out = run_tool(tool, args({{"pattern", "qqq"}}));
    EXPECT_EQ(out.text, "src/notes.txt:4:" + std::string(500, 'q') +
                            "... [truncated]\n\n[Some lines truncated to 500 chars. Use read tool "
                            "to see full lines]");
    EXPECT_EQ(to_json_text(*out.details), R"j({"linesTruncated":true})j");
}

TEST(GrepTool, LiteralEscapesEveryMetaCharacter) {
    // Punctuation such as # and ~ is escaped as well; in Perl-style patterns a backslash before
    // punctuation just means that character.
    EXPECT_EQ(escape_literal_pattern("a.b+c*d?(e)|[f]{g}^h$#&-~\\"),
              "a\\.b\\+c\\*d\\?\\(e\\)\\|\\[f\\]\\{g\\}\\^h\\$\\#\\&\\-\\~\\\\");
    testing::TempDir temp;
    temp.write("x.txt", "(a+)|[b]{2}^$ #&-~\\\n");
    // The same kind of text goes through the whole tool: a line made of metacharacters has to find
    // itself.
    EXPECT_EQ(run_tool(GrepTool(temp.path()),
                       args({{"pattern", "(a+)|[b]{2}^$ #&-~\\"}, {"literal", true}}))
                  .text,
              "x.txt:1:(a+)|[b]{2}^$ #&-~\\");
}

TEST(GrepTool, GlobMatchesTheWholeWalkedPath) {
    testing::TempDir temp;
    temp.write("src/a.ts", "hit\n");
    temp.write("src/deep/b.ts", "hit\n");
    temp.write("src/c.js", "hit\n");
    GrepTool tool(temp.path());
    // A glob without a slash matches the file name at any depth.
    EXPECT_EQ(run_tool(tool, args({{"pattern", "hit"}, {"glob", "*.ts"}})).text,
              "src/a.ts:1:hit\nsrc/deep/b.ts:1:hit");
    EXPECT_EQ(run_tool(tool, args({{"pattern", "hit"}, {"glob", "src/*.ts"}})).text,
              "No matches found");
    EXPECT_EQ(run_tool(tool, args({{"pattern", "hit"}, {"glob", "**/deep/*.ts"}})).text,
              "src/deep/b.ts:1:hit");
}

TEST(GrepTool, IgnoreRulesHiddenFoldersAndLinks) {
    testing::TempDir temp;
    testing::ScopedEnv env;
    // Keeps a user's global git ignore file from hiding or revealing files in this test.
    env.set("HOME", temp.mkdir("home").string()).unset("XDG_CONFIG_HOME");
    std::filesystem::path repo = temp.mkdir("repo");
    temp.mkdir("repo/.git");
    temp.write("repo/.gitignore", "ignored/\n*.skip\n");
    temp.write("repo/.config/settings.txt", "needle\n");
    temp.write("repo/ignored/a.txt", "needle\n");
    temp.write("repo/b.skip", "needle\n");
    temp.write("repo/src/c.txt", "needle\n");
    // The link leads to a file, so its text is searched and reported under the link's own name,
    // beside the match in src/c.txt.
    std::filesystem::create_symlink("src/c.txt", repo / "link.txt");
    auto out = run_tool(GrepTool(repo), args({{"pattern", "needle"}}));
    // Hidden .config is searched, while the ignored folder and the *.skip file are left out.
    EXPECT_EQ(out.text, ".config/settings.txt:1:needle\nlink.txt:1:needle\nsrc/c.txt:1:needle");
}

TEST(GrepTool, Utf16FilesWithByteOrderMarks) {
    testing::TempDir temp;
    std::string little = "\xFF\xFE";
    // Each ASCII character becomes two bytes, the low one first and then a zero, to fit the
    // little-endian mark FF FE.
    for (char c : std::string("first\r\nsecond needle\r\n")) little += std::string{c, '\0'};
    temp.write("wide.txt", little);
    // The carriage return stays part of the line while matching, so it stands between "needle" and
    // the line end. The printed line in the next check comes without it.
    EXPECT_EQ(run_tool(GrepTool(temp.path()), args({{"pattern", "needle$"}})).text,
              "No matches found");
    EXPECT_EQ(run_tool(GrepTool(temp.path()), args({{"pattern", "needle"}})).text,
              "wide.txt:2:second needle");
}

TEST(GrepTool, OutputCutAtTwoThousandLines) {
    testing::TempDir temp;
    std::string many;
    for (int i = 0; i < 2500; ++i) many += "m\n";
    temp.write("many.txt", many);
    // With the limit at 5000, all 2500 matches are collected. At 16 bytes or fewer a line they
    // take under 40,000 bytes, so the 2000-line limit strikes before the byte limit.
    auto out = run_tool(GrepTool(temp.path()), args({{"pattern", "m"}, {"limit", 5000}}));
    auto lines = testing::split_lines(out.text);
    // The kept text ends with its newline, then the blank line before the notice.
    ASSERT_EQ(lines.size(), 2003u);
    EXPECT_EQ(lines[1999], "many.txt:2000:m");
    EXPECT_EQ(lines[2000], "");
    EXPECT_EQ(lines[2001], "");
    EXPECT_EQ(lines[2002], "[50.0KB limit reached]");
    // truncatedBy names the limit that struck, and totalLines still counts all 2500.
    EXPECT_EQ(
        to_json_text(*out.details),
        R"j({"truncation":{"truncated":true,"truncatedBy":"lines","totalLines":2500,"outputLines":2000,)j"
        R"j("firstLineExceedsLimit":false,"lastLinePartial":false,"maxLines":2000,"maxBytes":51200}})j");
}

TEST(GrepTool, PatternThatExhaustsTheEngineFailsTheCall) {
    testing::TempDir temp;
    // The final b keeps $ from matching after the a's, and nested repeats can split 40 of them in
    // 2^39 ways, so the engine reaches its limit before it can rule out a match.
    temp.write("a.txt", std::string(40, 'a') + "b\n");
    // The error must name the file as well as the limit.
    std::string error = run_tool_error(GrepTool(temp.path()), args({{"pattern", "(a+)+$"}}));
    EXPECT_NE(error.find("limit"), std::string::npos) << error;
    EXPECT_NE(error.find("a.txt"), std::string::npos) << error;
}

TEST(GrepTool, AgreesWithRipgrep) {
    if (!testing::has_program("rg")) GTEST_SKIP() << "ripgrep is not installed";
    testing::TempDir temp;
    testing::ScopedEnv env;
    env.set("HOME", temp.mkdir("home").string()).unset("XDG_CONFIG_HOME");
    std::filesystem::path repo = temp.mkdir("repo");
    temp.mkdir("repo/.git");
    temp.write("repo/.gitignore", "out/\n");
    // Besides .gitignore, a plain .ignore file counts, so x.gen is left out. The .gitignore in sub
    // does the same for sub/local.c.
    temp.write("repo/.ignore", "*.gen\n");
    temp.write("repo/src/main.c", "int main() {\n  return 0;\n}\n// TODO: main\n");
    temp.write("repo/src/util.c", "static int helper(void);\nint main_helper;\n");
    temp.write("repo/.hidden/notes", "main idea\n");
    temp.write("repo/out/build.c", "int main;\n");
    temp.write("repo/x.gen", "main\n");
    temp.write("repo/sub/.gitignore", "local.c\n");
    temp.write("repo/sub/local.c", "main\n");
    temp.write("repo/sub/kept.c", "no\nmain()\n");
    // A plain word, an anchor, word boundaries and a class; \bmain\b must pass over main_helper,
    // since an underscore is a word character.
    for (const char* pattern : {"main", "^int", "\\bmain\\b", "[a-z]+_[a-z]+"}) {
        // The --hidden flag matches the tool, which searches hidden folders, and sed strips the ./
        // that rg prints for a search of the current folder. The pattern sits in single quotes for
        // the shell, so it must not contain one.
        auto expected = testing::sorted_output_lines(
            repo, std::string("rg --hidden -n --no-heading --color never '") + pattern +
                      "' . | sed 's|^\\./||'");
        auto got =
            testing::split_lines(run_tool(GrepTool(repo), args({{"pattern", pattern}})).text);
        // The expected lines are sorted as whole text, while the tool orders by path and line
        // number, so its lines are sorted the same way first.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << pattern;
    }
}

}  // namespace
}  // namespace moxel
