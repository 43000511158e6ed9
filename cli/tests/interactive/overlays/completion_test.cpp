// The completion popup's items: slash commands in table order, the working folder's names.
#include "cli/src/modes/interactive/overlays/completion.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

using testing::TempDir;

// No popup and a popup without items both give an empty list, so comparing with {} accepts either.
std::vector<std::string> texts(const std::optional<Completion>& popup) {
    std::vector<std::string> out;
    if (popup)
        for (const auto& item : popup->items) out.push_back(item.text);
    return out;
}

TEST(Completion, WantsCommandCompletion) {
    // Only a "/" as the very first character with no blank anywhere after it counts; the no-break
    // space U+00A0 is a blank here too.
    const std::pair<std::string_view, bool> cases[] = {
        {"/", true},     {"/mo", true}, {"/model x", false}, {"x/", false},
        {" /mo", false}, {"", false},   {"/a\u00a0", false}, {"/model ", false},
    };
    for (auto [prefix, wanted] : cases)
        EXPECT_EQ(wants_command_completion(prefix), wanted) << prefix;
}

TEST(Completion, CommandsInTableOrder) {
    TempDir folder;
    const auto all = compute_completions("/", folder.path());
    ASSERT_TRUE(all);
    // Adding or removing a command changes this count, and a new first or last command changes the
    // texts checked below.
    EXPECT_EQ(all->items.size(), 21u);
    EXPECT_EQ(all->items.front().text, "/settings");
    EXPECT_EQ(all->items.front().description, "Open settings menu");
    EXPECT_EQ(all->items.back().text, "/quit");
    EXPECT_TRUE(all->command_mode);
    EXPECT_EQ(all->word, "/");

    // The order is not alphabetical: "/share" stands before "/session".
    EXPECT_EQ(texts(compute_completions("/s", folder.path())),
              (std::vector<std::string>{"/settings", "/scoped-models", "/share", "/session"}));
    // A command typed in full still shows its popup.
    EXPECT_EQ(texts(compute_completions("/model", folder.path())),
              std::vector<std::string>{"/model"});
    // Matching respects case, and no match means no popup at all.
    EXPECT_FALSE(compute_completions("/Model", folder.path()));
    // After the command word a "/" line matches the last word against the commands.
    folder.write("fo.txt", "");
    // "fo" would match fo.txt if names were looked up, so the missing popup shows that a line
    // starting with "/" offers no files.
    EXPECT_FALSE(compute_completions("/model fo", folder.path()));
    const auto second = compute_completions("/model /co", folder.path());
    EXPECT_EQ(texts(second), (std::vector<std::string>{"/copy", "/compact"}));
    // The items are commands, yet the mode is off, because the word completed is not the line's
    // first.
    EXPECT_FALSE(second->command_mode);
}

TEST(Completion, FileAndFolderNames) {
    TempDir folder;
    folder.mkdir("src");
    folder.write("srcmap.txt", "");
    folder.write("notes.txt", "");
    folder.write(".hidden", "");
    folder.mkdir("lonely");
    std::filesystem::create_directory_symlink(folder.path() / "src", folder.path() / "srclink");

    struct Case {
        std::string prefix;
        std::vector<std::string> items;
    };
    // A name typed in full is dropped only when the item equals it: "notes.txt" gives nothing,
    // while "lonely" still gains its "/".
    const std::vector<Case> cases = {
        // A link to a folder is offered as written, without a "/".
        {"look at sr", {"src/", "srclink", "srcmap.txt"}},
        {"srcm", {"srcmap.txt"}},
        {"note", {"notes.txt"}},
        {"notes.txt", {}},  // the word is the only match already
        {"lonely", {"lonely/"}},
        {"x .h", {".hidden"}},
        {"n", {"notes.txt"}},
        {"", {}},
        {"look ", {}},
        {"src/", {}},  // only names inside the working folder
        {"zz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        const auto popup = compute_completions(c.prefix, folder.path());
        EXPECT_EQ(texts(popup), c.items);
        if (!popup) continue;
        EXPECT_FALSE(popup->command_mode);
        EXPECT_EQ(popup->selected, 0u);
        EXPECT_TRUE(popup->items.front().description.empty());
    }
    // The word is just what follows the last blank, not the whole prefix.
    EXPECT_EQ(compute_completions("look at sr", folder.path())->word, "sr");
}

TEST(Completion, KeepsTheTwentySmallestNames) {
    TempDir folder;
    // Written from f130 down to f101, so keeping names in the order of creation would not pass.
    // All have three digits, so text order is number order and the twenty smallest end at f120.
    for (int i = 30; i > 0; --i) folder.write("f" + std::to_string(100 + i), "");
    const auto names = texts(compute_completions("f", folder.path()));
    ASSERT_EQ(names.size(), 20u);
    EXPECT_EQ(names.front(), "f101");
    EXPECT_EQ(names.back(), "f120");
}

TEST(Completion, UnreadableFolderOffersNothing) {
    TempDir folder;
    EXPECT_FALSE(compute_completions("a", folder.path() / "missing"));
}

TEST(Completion, PrefixIsTheCursorLineBeforeTheCursor) {
    const std::vector<std::u32string> lines = {U"first", U"caf\u00e9 au lait"};
    // The column counts code points, not bytes: 4 covers the accented letter, which takes two
    // bytes in UTF-8. Column 99 below is past the line's end and is cut to its length.
    EXPECT_EQ(completion_prefix(lines, 1, 4), "caf\u00e9");
    EXPECT_EQ(completion_prefix(lines, 0, 99), "first");
}

// The prefix is found from the cursor backwards and stands for the whole text before the cursor:
// the popup is the same as for that whole text, on Tab and as it opens after a key.
TEST(Completion, ShortPrefixCompletesAsTheWholeLineBeforeTheCursor) {
    TempDir folder;
    folder.write("notes.md", "");
    // Far longer than the 1026 bytes allowed for a prefix below, so these cases force a shortened
    // one.
    const std::u32string long_word(5000, U'n');
    const std::u32string cases[] = {
        U"/se",           U"  /se",          U"/model se", U"/model /se", U"say no", U" no",
        U"x\u00a0no",     U"a /se",          U"/",         U"",           U"/x no",  long_word,
        U"/" + long_word, U"a " + long_word, U"   ",
    };
    // A failed ASSERT leaves only this lambda, so the loop below goes on to its other checks; it
    // also guards the dereferences that follow.
    const auto same = [](const std::optional<Completion>& a, const std::optional<Completion>& b) {
        EXPECT_EQ(texts(a), texts(b));
        ASSERT_EQ(a.has_value(), b.has_value());
        if (!a) return;
        EXPECT_EQ(a->word, b->word);
        EXPECT_EQ(a->command_mode, b->command_mode);
    };
    // Opening after a key passes this gate first, while Tab computes directly. The gate needs its
    // own check: "a /se" is refused whole, but a prefix shortened to "/se" would be let through.
    const auto after_key = [&](const std::string& prefix) -> std::optional<Completion> {
        if (!wants_command_completion(prefix)) return std::nullopt;
        return compute_completions(prefix, folder.path());
    };
    for (const std::u32string& line : cases) {
        const std::string whole = encode_code_points(line);
        // Cut so that a failure does not print 5000 letters.
        SCOPED_TRACE(whole.substr(0, 40));
        const std::string prefix = completion_prefix({line}, 0, line.size());
        EXPECT_LE(prefix.size(), 1026u);
        same(compute_completions(prefix, folder.path()), compute_completions(whole, folder.path()));
        same(after_key(prefix), after_key(whole));
    }
}

}  // namespace
}  // namespace moxel
