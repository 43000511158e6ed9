/*
 * Runs the edit tool on real files in a temporary directory and checks both the message it returns
 * and the bytes it leaves on disk. The fixture's helpers build the argument object and run the
 * tool, and result_text reads successes and errors alike. The tests cover exact and normalised
 * matching, several edits in one call, line endings, older argument forms, file modes and links.
 * Messages are compared whole, so a change of their wording must be repeated here.
 */
#include "tools/src/edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/testing/ordinary_user.h"
#include "platform/testing/temp_dir.h"
#include "tools/tests/tool_test_support.h"

namespace moxel {
namespace {

using testing::file_bytes;
using testing::result_text;
using testing::run_tool;

class EditToolTest : public ::testing::Test {
  protected:
    // Passes the list on without checking it, so that tests can also send an empty list or an
    // entry without oldText.
    Result<ToolResult> edit(const std::string& path, Json edits) {
        return run_tool(tool_, {{"path", path}, {"edits", std::move(edits)}});
    }
    // The explicit array is needed: in a plain brace list, pairs that start with a string would
    // become an object.
    static Json one(std::string old_text, std::string new_text) {
        return Json::array({{{"oldText", old_text}, {"newText", new_text}}});
    }

    ::moxel::testing::TempDir dir_;
    // Must stay below dir_, because members are initialised in the order of their declaration and
    // the tool takes its path from there.
    EditTool tool_{dir_.path()};
};

TEST_F(EditToolTest, ReplacesAUniqueTextAndDescribesTheChange) {
    dir_.write("f.txt", "alpha\nbeta\ngamma\n");
    const auto result = edit("f.txt", one("beta", "BETA"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result_text(result), "Successfully replaced 1 block(s) in f.txt.");
    EXPECT_EQ(file_bytes(dir_.path() / "f.txt"), "alpha\nBETA\ngamma\n");
    ASSERT_TRUE(result->details);
    const Json& details = *result->details;
    // Comparing the serialised forms makes the order of the keys count as well as their values.
    EXPECT_EQ(
        to_json_text(details),
        to_json_text(Json::parse(
            R"({"diff":" 1 alpha\n-2 beta\n+2 BETA\n 3 gamma","patch":"--- f.txt\n+++ f.txt\n@@ -1,3 +1,3 @@\n alpha\n-beta\n+BETA\n gamma\n","firstChangedLine":2})")));
    EXPECT_FALSE(result->terminate);
}

TEST_F(EditToolTest, ErrorTextsOfOneEdit) {
    dir_.write("f.txt", "x\nrepeat\nrepeat\nrepeat\n");
    struct Case {
        Json edits;
        std::string error;
    };
    // An entry without oldText gets the same message as one with an empty text. Replacing a text
    // by itself is an error too, not a silent success.
    const Case cases[] = {
        {one("", "y"), "oldText must not be empty in f.txt."},
        {one("absent", "y"),
         "Could not find the exact text in f.txt. The old text must match exactly including all "
         "whitespace and "
         "newlines."},
        {one("repeat", "y"),
         "Found 3 occurrences of the text in f.txt. The text must be unique. Please provide more "
         "context to make it "
         "unique."},
        {one("x", "x"),
         "No changes made to f.txt. The replacement produced identical content. This might "
         "indicate an issue with "
         "special characters or the text not existing as expected."},
        {Json::array({{{"newText", "y"}}}), "oldText must not be empty in f.txt."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(result_text(edit("f.txt", c.edits)), c.error) << c.edits.dump();
    // A failed edit must not touch the file, so after all the cases above it still holds its first
    // content.
    EXPECT_EQ(file_bytes(dir_.path() / "f.txt"), "x\nrepeat\nrepeat\nrepeat\n");
}

TEST_F(EditToolTest, ErrorTextsOfSeveralEdits) {
    dir_.write("f.txt", "one two three\nrepeat repeat\n");
    // Builds a list of two edits: a becomes b, and c becomes d.
    const auto pair = [](std::string a, std::string b, std::string c, std::string d) {
        return Json::array({{{"oldText", a}, {"newText", b}}, {{"oldText", c}, {"newText", d}}});
    };
    // With more than one edit the messages name the entry by its index in the list. "one two" and
    // "two three" share the word "two" in the file, so they overlap whichever comes first, and the
    // lower index is named first both times. The no-change error concerns the result of all edits
    // together.
    const std::pair<Json, std::string> cases[] = {
        {pair("one", "1", "", "y"), "edits[1].oldText must not be empty in f.txt."},
        {pair("one", "1", "absent", "y"),
         "Could not find edits[1] in f.txt. The oldText must match exactly including all "
         "whitespace and newlines."},
        {pair("repeat", "r", "one", "1"),
         "Found 2 occurrences of edits[0] in f.txt. Each oldText must be unique. Please provide "
         "more context to make "
         "it unique."},
        {pair("one two", "x", "two three", "y"),
         "edits[0] and edits[1] overlap in f.txt. Merge them into one edit or target disjoint "
         "regions."},
        {pair("two three", "y", "one two", "x"),
         "edits[0] and edits[1] overlap in f.txt. Merge them into one edit or target disjoint "
         "regions."},
        {pair("one", "one", "two", "two"),
         "No changes made to f.txt. The replacements produced identical content."},
    };
    for (const auto& [edits, error] : cases)
        EXPECT_EQ(result_text(edit("f.txt", edits)), error) << edits.dump();
    // The first edit of several cases is valid by itself, yet it must not be written when the
    // other one fails: a call applies all of its edits or none.
    EXPECT_EQ(file_bytes(dir_.path() / "f.txt"), "one two three\nrepeat repeat\n");
}

TEST_F(EditToolTest, ArgumentErrors) {
    EXPECT_EQ(result_text(run_tool(tool_, {{"edits", one("a", "b")}})), "missing path");
    // A path of the wrong type is reported just like an absent one.
    EXPECT_EQ(result_text(run_tool(tool_, {{"path", 3}, {"edits", one("a", "b")}})),
              "missing path");
    // The inner braces hold a key and a value, so they build an object and not a list with one
    // entry.
    EXPECT_EQ(result_text(run_tool(tool_, {{"path", "f.txt"}, {"edits", {{"oldText", "a"}}}})),
              "edits must be an array");
    EXPECT_EQ(result_text(run_tool(tool_, {{"path", "f.txt"}})), "edits must be an array");
    // An empty list passes the type check and has a message of its own.
    EXPECT_EQ(result_text(edit("f.txt", Json::array())),
              "Edit tool input is invalid. edits must contain at least one replacement.");
}

TEST_F(EditToolTest, FilesThatCannotBeRead) {
    dir_.mkdir("folder");
    // The byte E9 followed by a newline is not valid UTF-8. The edit below is refused for that
    // reason, although its old text "caf" would match.
    dir_.write("latin1.txt", "caf\xE9\n");
    EXPECT_EQ(result_text(edit("missing.txt", one("a", "b"))),
              "Could not edit file: missing.txt. Error code: ENOENT.");
    EXPECT_EQ(result_text(edit("folder", one("a", "b"))),
              "Could not edit file: folder. Error code: 21 (Is a directory).");
    EXPECT_EQ(result_text(edit("latin1.txt", one("caf", "b"))),
              "Could not edit file: latin1.txt. Error code: invalid data.");
    // Opening a pipe for reading normally waits for a writer, and there is none here. The tool has
    // to notice the file type without waiting, or this test would hang.
    ASSERT_EQ(::mkfifo((dir_.path() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(result_text(edit("pipe", one("a", "b"))),
              "Could not edit file: pipe. Error code: not a regular file.");
    // Root may read a file whatever its mode says, so this case has a meaning only for other
    // users.
    if (::geteuid() != 0) {
        const auto locked = dir_.write("locked.txt", "a");
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(result_text(edit("locked.txt", one("a", "b"))),
                  "Could not edit file: locked.txt. Error code: EACCES.");
    }
}

TEST_F(EditToolTest, AWriteProtectedFileIsRefusedAndKept) {
    const auto file = dir_.write("ro.txt", "alpha\n");
    ::chmod(file.c_str(), 0444);
    // Root could write the file despite its mode, so the edit runs as an ordinary user. The text
    // the callback returns arrives in run.output, which holds the reason for skipping if the
    // callback did not run.
    const auto run = ::moxel::testing::run_as_ordinary_user(
        {dir_.path(), file}, [&] { return result_text(edit("ro.txt", one("alpha", "beta"))); });
    if (!run.ran) GTEST_SKIP() << run.output;
    // The file can be read and the old text matches, so this refusal comes from the write and has
    // no "Could not edit file" in front.
    EXPECT_EQ(run.output, "Permission denied");
    EXPECT_EQ(file_bytes(file), "alpha\n");
}

// Matching works on LF endings, so old texts fit with either kind, and the file is written back
// with the ending that occurs first in it. This applies to the whole file: in "a\nb\r\nc\rd" the
// endings outside the edited line become LF as well. A byte-order mark stays in front and does not
// hinder a match at the start of the text.
TEST_F(EditToolTest, LineEndingsAndByteOrderMark) {
    struct Case {
        const char* name;
        std::string before;
        Json edits;
        std::string after;
    };
    // Some literals are split after \xBF because a hexadecimal escape takes in all hex digits that
    // follow, and the letter "a" would be read as one of them.
    const Case cases[] = {
        {"CR LF kept, also in the new lines", "a\r\nb\r\nc\r\n", one("a\nb", "x\ny\nz"),
         "x\r\ny\r\nz\r\nc\r\n"},
        {"CR LF old text matches too", "a\r\nb\r\n", one("a\r\nb", "q"), "q\r\n"},
        {"first ending LF: all LF, lone CR too", "a\nb\r\nc\rd", one("b", "B"), "a\nB\nc\nd"},
        {"byte-order mark kept", "\xEF\xBB\xBFhead\nbody\n", one("head", "HEAD"),
         "\xEF\xBB\xBFHEAD\nbody\n"},
        {"byte-order mark with CR LF",
         "\xEF\xBB\xBF"
         "a\r\nb\r\n",
         one("b", "B"),
         "\xEF\xBB\xBF"
         "a\r\nB\r\n"},
    };
    for (const auto& c : cases) {
        dir_.write("f.txt", c.before);
        const auto result = edit("f.txt", c.edits);
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(file_bytes(dir_.path() / "f.txt"), c.after) << c.name;
    }
}

TEST_F(EditToolTest, SeveralEditsMatchTheOriginalFile) {
    dir_.write("f.txt", "abcdef\n");
    // Adjacent ranges are accepted; the order of the list does not matter.
    auto result = edit("f.txt", Json::array({{{"oldText", "def"}, {"newText", "DEF"}},
                                             {{"oldText", "abc"}, {"newText", "ABC"}}}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result_text(result), "Successfully replaced 2 block(s) in f.txt.");
    // The ranges 3 to 6 and 0 to 3 touch without sharing a byte, so both are applied although they
    // are listed back to front.
    EXPECT_EQ(file_bytes(dir_.path() / "f.txt"), "ABCDEF\n");

    // The second old text exists only in the first one's replacement.
    dir_.write("f.txt", "start\n");
    // Both old texts are looked up in "start\n" before anything is replaced, so "middle" is not
    // found and the whole call fails.
    result = edit("f.txt", Json::array({{{"oldText", "start"}, {"newText", "middle"}},
                                        {{"oldText", "middle"}, {"newText", "end"}}}));
    EXPECT_EQ(result_text(result),
              "Could not find edits[1] in f.txt. The oldText must match exactly including all "
              "whitespace and newlines.");

    // The same old text twice overlaps itself.
    dir_.write("f.txt", "once\n");
    // Each edit finds "once" exactly once and passes the uniqueness check; only the comparison of
    // the ranges, 0 to 4 for both, rejects the call.
    result = edit("f.txt", Json::array({{{"oldText", "once"}, {"newText", "a"}},
                                        {{"oldText", "once"}, {"newText", "b"}}}));
    EXPECT_EQ(result_text(result),
              "edits[0] and edits[1] overlap in f.txt. Merge them into one edit or target disjoint "
              "regions.");
}

TEST_F(EditToolTest, FuzzyMatchOfTypographyAndTrailingBlanks) {
    dir_.write("f.txt", "it\u2019s \u2013 fine  \nnext\u00A0line\n");
    // The plain quote, hyphen and blanks match their typographic forms, and the old text's newline
    // matches although two blanks stand before it in the file. Text outside the match keeps its
    // bytes: the no-break space in the next line is still there afterwards.
    auto result = edit("f.txt", one("it's - fine\n", "replaced\n"));
    ASSERT_TRUE(result) << result.error();
    // The trailing blanks up to the line end went with the match.
    EXPECT_EQ(file_bytes(dir_.path() / "f.txt"), "replaced\nnext\u00A0line\n");
    // Now the no-break space lies inside the match, where a plain blank in the old text stands for
    // it.
    result = edit("f.txt", one("next line", "last"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(file_bytes(dir_.path() / "f.txt"), "replaced\nlast\n");

    dir_.write("g.txt", "a\u2019\nb'\n");
    // The file does not contain this quote at all. Normalised, it equals both the curly and the
    // straight one, so uniqueness is judged on the normalised text.
    EXPECT_EQ(result_text(edit("g.txt", one("\u2018", "x"))),
              "Found 2 occurrences of the text in g.txt. The text must be unique. Please provide "
              "more context to make "
              "it unique.");
    // Blanks only: nothing to look for once normalised.
    EXPECT_EQ(result_text(edit("g.txt", one("   ", "x"))),
              "Could not find the exact text in g.txt. The old text must match exactly including "
              "all whitespace and "
              "newlines.");
}

TEST_F(EditToolTest, PreparedArguments) {
    // The older form with oldText and newText at the top level is moved into a list with one
    // entry. Values are not checked at this step, so the number 5 passes through.
    const Json legacy =
        tool_.prepare_arguments({{"path", "f.txt"}, {"oldText", "a"}, {"newText", 5}});
    EXPECT_EQ(to_json_text(legacy), R"({"path":"f.txt","edits":[{"oldText":"a","newText":5}]})");
    // A list that arrives as JSON text is parsed into a real one.
    const Json as_text = tool_.prepare_arguments(
        {{"path", "f.txt"}, {"edits", R"([{"oldText":"a","newText":"b"}])"}});
    EXPECT_EQ(to_json_text(as_text), R"({"path":"f.txt","edits":[{"oldText":"a","newText":"b"}]})");
    // Text that does not parse is left as it was, so that the later check of the arguments can
    // report it.
    const Json broken = tool_.prepare_arguments({{"path", "f.txt"}, {"edits", "[not json"}});
    EXPECT_EQ(to_json_text(broken), R"({"path":"f.txt","edits":"[not json"})");
    // Once there is an edits key, even with an empty list, the older keys are left where they are
    // and not merged into it.
    const Json kept =
        tool_.prepare_arguments({{"edits", Json::array()}, {"oldText", "a"}, {"newText", "b"}});
    EXPECT_EQ(to_json_text(kept), R"({"edits":[],"oldText":"a","newText":"b"})");

    dir_.write("f.txt", "hello\n");
    // The same two forms must also work in a complete run, down to the bytes in the file.
    const auto result =
        run_tool(tool_, {{"path", "f.txt"}, {"oldText", "hello"}, {"newText", "bye"}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(file_bytes(dir_.path() / "f.txt"), "bye\n");
    const auto from_text =
        run_tool(tool_, {{"path", "f.txt"}, {"edits", R"([{"oldText":"bye","newText":"hi"}])"}});
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(file_bytes(dir_.path() / "f.txt"), "hi\n");
}

TEST_F(EditToolTest, KeepsModeAndWritesThroughLinks) {
    const auto file = dir_.write("f.txt", "old\n");
    ::chmod(file.c_str(), 0751);
    // The link's target is relative and is resolved from the directory that holds the link.
    ASSERT_EQ(::symlink("f.txt", (dir_.path() / "link").c_str()), 0);
    ASSERT_TRUE(edit("link", one("old", "new")));
    // lstat looks at the link itself and stat at the file behind it. The link must still be a
    // link, so the tool may not put a new file in its place.
    struct stat info {};
    ASSERT_EQ(::lstat((dir_.path() / "link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits, which must survive the rewrite.
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    EXPECT_EQ(file_bytes(file), "new\n");
}

TEST(EditToolDefinition, SchemaAndGuidelines) {
    // Only descriptions are read here, so the directory does not matter and no fixture is needed.
    EditTool tool("/");
    EXPECT_EQ(tool.label(), "edit");
    EXPECT_EQ(to_json_text(tool.parameters()["required"]), R"(["path","edits"])");
    EXPECT_EQ(to_json_text(tool.parameters()["properties"]["edits"]["items"]["required"]),
              R"(["oldText","newText"])");
    EXPECT_EQ(tool.prompt_guidelines().size(), 4u);
    EXPECT_EQ(tool.definition().parameters, tool.parameters());
}

}  // namespace
}  // namespace moxel
