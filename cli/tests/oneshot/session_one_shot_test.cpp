/*
 * Runs the session flags for listing, tree, name, export and share against sessions made in a
 * temporary home and compares exit code, output and error text. run() clears the output before it
 * dispatches, so each check sees one call. File dates decide the order: the listing starts with
 * the newest file, and a flag given no session takes the newest one of the working folder. The
 * sharing tests put a small shell script in the place of `gh` and read back the arguments it was
 * given.
 */
#include "cli/src/oneshot/session_one_shot.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "cli/src/oneshot/share_gist.h"
#include "cli/tests/oneshot/session_flags_fixture.h"
#include "cli/tests/stored_session.h"
#include "platform/testing/scoped_env.h"
#include "session/src/export.h"
#include "session/src/session_listing.h"
#include "session/src/session_paths.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::ScopedEnv;
using testing::SessionFlagsTest;
using testing::user_text;

// The part of the file name before the first underscore, which is the session's time:
// 2026-01-01T00-00-00-000Z_broken.jsonl gives 2026-01-01T00-00-00-000Z, 24 characters in a column
// of 26.
std::string when_column(const SessionFile& session) {
    const std::string name = session.path().filename().string();
    return name.substr(0, name.find('_'));
}

// Sessions made in one test share their first 8 characters: the listing shows each id as far as
// it tells it from the others of the folder.
std::string listed_id(const SessionFile& session) {
    // The result depends on the files in the folder at the time of the call, so ask only after all
    // sessions of the test have been made.
    return distinct_short_id(session.id(), session.path(),
                             list_session_files(session.path().parent_path()));
}

// A --list-sessions row with an ID column of `width`.
std::string row(const SessionFile& session, const std::string& summary, std::size_t width) {
    return fmt::format("{:<{}} {:<26} {}\n", listed_id(session), width, when_column(session),
                       summary);
}

TEST_F(SessionFlagsTest, ListSessionsWithoutSessionsNamesTheFolder) {
    EXPECT_EQ(run(OneShotFlag::list_sessions, {}), 0);
    EXPECT_EQ(output.out, "(no sessions for " + project().string() + ")\n");
    EXPECT_EQ(output.err, "");

    // An unreadable working folder falls back to ".".
    output = {};
    // Called directly, since run() passes a working folder that can be read. Listing carries on
    // here, while choosing a session reports such an error (see SessionChoiceErrors).
    EXPECT_EQ(list_sessions_flag({}, SessionFlagPlaces{fail("gone"), config()}, output), 0);
    EXPECT_EQ(output.out, "(no sessions for .)\n");
}

TEST_F(SessionFlagsTest, ListSessionsShowsNameOrFirstUserTextOnOneLine) {
    SessionFile named = saved_session("first question", 0);
    ASSERT_TRUE(named.append_session_info("  My Work "));
    // Appending the name touched the file, so its date has to be set again for the order to hold.
    date(named.path(), 0);
    // By date, a file that cannot be parsed sits between two good ones. It gets no row and no
    // error text, and the rows after it still appear.
    const fs::path broken = home.write("config/sessions/" + encode_cwd_folder_name(project()) +
                                           "/2026-01-01T00-00-00-000Z_broken.jsonl",
                                       "not json\n");
    date(broken, 1);
    // The line break turns into a space and the text is cut at 70 characters: "line one line two "
    // takes 18, which leaves 52 of the 100 x.
    SessionFile long_text = saved_session("line one\nline two " + std::string(100, 'x'), 2);
    // A user message without a text block is passed over.
    SessionFile image_first = SessionFile::create(config(), project());
    ASSERT_TRUE(image_first.append_message(UserMessage{{ImageContent{"AAAA", "image/png"}}, 1}));
    ASSERT_TRUE(image_first.append_message(testing::assistant_text("a")));
    ASSERT_TRUE(image_first.append_message(user_text("second text")));
    date(image_first.path(), 3);

    EXPECT_EQ(run(OneShotFlag::list_sessions, {}), 0);
    // The ID column is at least 10 wide, or two more than the longest id shown, for the header and
    // the rows alike.
    std::size_t width = 10;
    for (const SessionFile* session : {&named, &long_text, &image_first})
        width = std::max(width, listed_id(*session).size() + 2);
    EXPECT_EQ(output.out, fmt::format("{:<{}} {:<26} SUMMARY\n", "ID", width, "WHEN") +
                              row(named, "My Work", width) +
                              row(long_text, "line one line two " + std::string(52, 'x'), width) +
                              row(image_first, "second text", width));
    EXPECT_EQ(output.err, "");
}

TEST_F(SessionFlagsTest, ListSessionsShowsAtMostThirtyFilesCountingUnreadableOnes) {
    const fs::path folder = session_dir_for_cwd(config(), project());
    // Ages 2 to 40 for the 39 sessions and 1 for the broken file make 40 files with the broken one
    // newest. The 30 files considered are that one and q0 to q28, so 29 rows follow the header.
    for (int i = 0; i < 39; ++i) saved_session("q" + std::to_string(i), i + 2);
    date(home.write("config/sessions/" + folder.filename().string() + "/x_broken.jsonl", "{}\n"),
         1);
    EXPECT_EQ(run(OneShotFlag::list_sessions, {}), 0);
    std::size_t lines = std::count(output.out.begin(), output.out.end(), '\n');
    EXPECT_EQ(lines, 1u + 29u);
    // The space in front and the line break behind tie the search to a whole summary.
    EXPECT_NE(output.out.find(" q0\n"), std::string::npos);
    EXPECT_NE(output.out.find(" q28\n"), std::string::npos);
    EXPECT_EQ(output.out.find(" q29\n"), std::string::npos);
}

TEST_F(SessionFlagsTest, SessionChoiceErrors) {
    CliArgs none_matching;
    none_matching.session = "zzzz";
    struct Case {
        SessionFlagPlaces places;
        CliArgs args;
        std::string error;
    };
    // The folder holds no session in any of these cases, yet the messages differ: a search text is
    // reported as unmatched, and an unreadable working folder is reported with its own reason.
    const Case cases[] = {
        {places(), {}, "no sessions found for " + project().string()},
        {SessionFlagPlaces{fail("No such file or directory"), config()},
         {},
         "cannot read cwd: No such file or directory"},
        {places(), none_matching, "no session matching 'zzzz'"},
    };
    for (const auto& c : cases) {
        auto session = open_cwd_session(c.args, c.places);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error(), c.error);
    }
    // Every session flag reports it the same way.
    CliArgs export_args;
    export_args.export_path = (home.path() / "out.html").string();
    EXPECT_EQ(run(OneShotFlag::export_path, export_args), 1);
    EXPECT_EQ(output.err, "moxel: no sessions found for " + project().string() + "\n");
    EXPECT_EQ(output.out, "");

    // An existing file given as the session is opened directly, though it lies outside the session
    // folder. Only the start of the message is compared.
    const fs::path bad = home.write("elsewhere/bad.jsonl", "{\"type\":\"nope\"}\n");
    CliArgs by_path;
    by_path.session = bad.string();
    auto session = open_cwd_session(by_path, places());
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().starts_with("cannot open session: ")) << session.error();
}

TEST_F(SessionFlagsTest, SessionIsNamedBySearchTextOrSessionDir) {
    SessionFile older = saved_session("old", 5);
    saved_session("new", 0);
    CliArgs args;
    // Text from inside the id, beginning at its 21st character, because ids made in one test are
    // alike at the front. Without it the newer session would be picked.
    args.session = older.id().substr(20);
    args.name = "picked";
    EXPECT_EQ(run(OneShotFlag::name, args), 0);
    EXPECT_EQ(output.out, "moxel: named session " + listed_id(older) + " 'picked'\n");

    // Another base folder holds other sessions.
    CliArgs elsewhere;
    // This folder takes the place of config(), whose two sessions are then out of reach.
    elsewhere.session_dir = (home.path() / "other").string();
    elsewhere.tree = true;
    EXPECT_EQ(run(OneShotFlag::tree, elsewhere), 1);
    EXPECT_EQ(output.err, "moxel: no sessions found for " + project().string() + "\n");
}

// Another working folder's sessions in the shared session folder are neither listed nor chosen,
// and ids that share their first 8 characters are shown long enough to tell them apart.
TEST_F(SessionFlagsTest, FlagsTakeOnlyThisFoldersSessionsAndShowDistinctIds) {
    // With a home of /h the two folders are /h/project and /h-project. Both are encoded to the
    // same session folder name, as the assertion below makes certain, so files of both lie side by
    // side.
    const fs::path other = home.path().string() + "-project";
    ASSERT_EQ(session_dir_for_cwd(config(), other), session_dir_for_cwd(config(), project()));
    const fs::path a = testing::store_session(config(), project(), "alpha",
                                              "01a286e5-aaaa-7000-8000-000000000001");
    const fs::path b =
        testing::store_session(config(), project(), "beta", "01a286e5-bbbb-7000-8000-000000000002");
    const fs::path theirs =
        testing::store_session(config(), other, "theirs", "01a286e5-cccc-7000-8000-000000000003");
    auto when = [](const fs::path& file) {
        const std::string name = file.filename().string();
        return name.substr(0, name.find('_'));
    };
    struct Row {
        OneShotFlag flag;
        std::optional<std::string> session;
        int exit_code;
        std::string out;
        std::string err;
    };
    // The ids agree up to the dash after the first 8 characters and differ in the 10th, so 10
    // characters are shown and the ID column is 12 wide. The search for 01a286e5 finds two
    // sessions, not three, because the third belongs to the other folder; cccc names that one and
    // therefore finds nothing.
    const Row rows[] = {
        {OneShotFlag::list_sessions, std::nullopt, 0,
         fmt::format("{:<12} {:<26} SUMMARY\n", "ID", "WHEN") +
             fmt::format("{:<12} {:<26} {}\n", "01a286e5-b", when(b), "beta") +
             fmt::format("{:<12} {:<26} {}\n", "01a286e5-a", when(a), "alpha"),
         ""},
        {OneShotFlag::tree, std::nullopt, 0, "session 01a286e5-b (leaf: ", ""},
        {OneShotFlag::name, "01a286e5", 1, "",
         "moxel: '01a286e5' matches 2 sessions: " + b.filename().string() + ", " +
             a.filename().string() + "\n"},
        {OneShotFlag::name, "cccc", 1, "", "moxel: no session matching 'cccc'\n"},
        {OneShotFlag::name, "01a286e5-a", 0, "moxel: named session 01a286e5-a 'x'\n", ""},
    };
    // Dates are set again for each row, because naming a session appends to its file and would
    // make it the newest.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.session.value_or("-"));
        // Their session is the newest of the shared folder.
        testing::date_file(a, 20);
        testing::date_file(b, 10);
        testing::date_file(theirs, 0);
        CliArgs args;
        args.session = row.session;
        args.name = "x";
        EXPECT_EQ(run(row.flag, args), row.exit_code);
        // Every text starts with the empty one, so the check below would prove nothing when no
        // output is expected.
        if (row.out.empty()) {
            EXPECT_EQ(output.out, "");
        }
        EXPECT_TRUE(output.out.starts_with(row.out)) << output.out;
        EXPECT_EQ(output.err, row.err);
    }
    // A name is stored as a session_info entry, so none may turn up in the other folder's file.
    EXPECT_EQ(testing::read_text_file(theirs).find("session_info"), std::string::npos);
}

TEST_F(SessionFlagsTest, TreePrintsEveryBranchInPreOrderWithTheLeafMarked) {
    SessionFile session = SessionFile::create(config(), project());
    const std::string u1 = session.append_message(user_text("q1")).value();
    const std::string a1 = session.append_message(testing::assistant_text("a1\n  more")).value();
    const std::string t1 = session
                               .append_message(ToolResultMessage{
                                   "c1", "read", {ContentBlock::text("out")}, {}, false, 3})
                               .value();
    // The move is itself an entry: it hangs below t1, the leaf until then, and sets the leaf back
    // to a1. The next message u2 therefore becomes a sibling of t1.
    const std::string l1 = session.navigate_to(a1).value();
    const std::string u2 = session.append_message(user_text("q2")).value();
    // Without a target the leaf is cleared, so the model change that follows has no parent and
    // starts a second root.
    const std::string l2 =
        session.append_entry(LeafEntry{session.next_entry_base(), std::nullopt}).value();
    const std::string mc = session.append_model_change("p", "m").value();
    // An entry whose parent is missing is never shown, nor is anything below it.
    ASSERT_TRUE(
        session.append_entry(ThinkingLevelChangeEntry{EntryBase{"orphan", "nobody", "t"}, "low"}));
    // Appending the orphan made it the leaf, so the leaf is set back to mc. The entry for this
    // move hangs below the orphan and is missing from the output too.
    ASSERT_TRUE(session.navigate_to(mc));

    EXPECT_EQ(run(OneShotFlag::tree, {}), 0);
    // Each level is indented by two spaces, and an asterisk marks the current leaf alone. The line
    // break and spaces inside a1 shrink to one space, the tool result shows no text, and a move
    // names its target if it has one.
    EXPECT_EQ(output.out, "session " + short_session_id(session.id()) + " (leaf: " + mc +
                              ")\n" +                                       //
                              u1 + " [user]  q1\n" +                        //
                              "  " + a1 + " [assistant]  a1 more\n" +       //
                              "    " + t1 + " [message]\n" +                //
                              "      " + l1 + " [leaf]  -> " + a1 + "\n" +  //
                              "    " + u2 + " [user]  q2\n" +               //
                              "      " + l2 + " [leaf]\n" +                 //
                              mc + " [model_change] *  p/m\n");
}

// Text a model wrote into a session (a clipboard write, a title change, a carriage return, a TAB)
// is shown as symbols by --tree and --list-sessions, never sent to the terminal.
TEST_F(SessionFlagsTest, ControlCharactersOfTheSessionAreShownNotSent) {
    const std::string hostile = "\x1b]52;c;SGVsbG8=\x07 \x1b]0;title\x07ok\rover\tx\x1b[2J";
    SessionFile session = SessionFile::create(config(), project());
    const std::string question = session.append_message(user_text(hostile)).value();
    ASSERT_TRUE(session.append_message(testing::assistant_text(hostile)));

    for (const OneShotFlag flag : {OneShotFlag::tree, OneShotFlag::list_sessions}) {
        EXPECT_EQ(run(flag, {}), 0);
        for (const char control : {'\x1b', '\x07', '\r', '\t'})
            EXPECT_EQ(output.out.find(control), std::string::npos)
                << static_cast<int>(control) << " in " << output.out;
        // A control character is replaced by the symbol at 2400 hex plus its own code: escape, 1B,
        // becomes U+241B and bell, 07, becomes U+2407.
        EXPECT_NE(output.out.find("\u241B]52;c;SGVsbG8=\u2407"), std::string::npos) << output.out;
        // The tree's preview folds white space, CR included; the listing shows it.
        const std::string folded = flag == OneShotFlag::tree ? "ok over x" : "ok\u240Dover x";
        // In both outputs the TAB before the x has become a space.
        EXPECT_NE(output.out.find(folded), std::string::npos) << output.out;
    }
}

// A long chain: the drawn indentation stops growing and the depth is written out instead, so the
// output grows with the number of entries, not with its square.
TEST_F(SessionFlagsTest, TreeOfADeepChainStaysSmall) {
    constexpr std::size_t kEntries = 3000;
    SessionFile session = SessionFile::create(config(), project());
    // Adds 2999 questions at depths 0 to 2998; the answer below is the 3000th entry, at depth
    // 2999.
    for (std::size_t i = 0; i + 1 < kEntries; ++i)
        ASSERT_TRUE(session.append_message(user_text("q")));
    // The file is written from the first answer on.
    const std::string last = session.append_message(testing::assistant_text("a")).value();
    ASSERT_EQ(run(OneShotFlag::tree, {}), 0) << output.err;
    // Full indentation at two spaces a level would come to about 9 million characters for this
    // chain; the limit here is 360000.
    EXPECT_LT(output.out.size(), kEntries * 120) << "the indentation grows with the depth";
    EXPECT_NE(output.out.find(std::string(64, ' ') + "(2999) " + last + " [assistant] *  a\n"),
              std::string::npos);
    // The cap of 64 spaces is reached at depth 32, which is still drawn without a number; the line
    // break in front makes the count exact. Depth 33 is the first to be written out.
    EXPECT_NE(output.out.find("\n" + std::string(64, ' ') + session.entries()[32].id() + " [user]"),
              std::string::npos);
    EXPECT_NE(output.out.find(std::string(64, ' ') + "(33) " + session.entries()[33].id()),
              std::string::npos);
}

TEST_F(SessionFlagsTest, ExportWritesThePageOrSaysWhyNot) {
    SessionFile session = saved_session("hello");
    CliArgs args;
    args.export_path = (home.path() / "page.html").string();
    EXPECT_EQ(run(OneShotFlag::export_path, args), 0);
    EXPECT_EQ(output.out, "moxel: exported session " + short_session_id(session.id()) + " to " +
                              *args.export_path + "\n");
    EXPECT_EQ(read_text_file(*args.export_path),
              render_session_html(*SessionFile::open(session.path())));

    // An existing file is replaced.
    std::ofstream(*args.export_path) << std::string(100000, 'x');
    EXPECT_EQ(run(OneShotFlag::export_path, args), 0);
    EXPECT_TRUE(read_text_file(*args.export_path).starts_with("<!DOCTYPE html>"));

    // The missing folder is not created: the export fails and names the page's full path.
    args.export_path = (home.path() / "missing" / "page.html").string();
    EXPECT_EQ(run(OneShotFlag::export_path, args), 1);
    EXPECT_EQ(output.err,
              "moxel: failed to write " + *args.export_path + ": No such file or directory\n");
    EXPECT_EQ(output.out, "");
}

// The page holds the whole conversation: a link planted at the target is replaced, not written
// through, and the page is private.
TEST_F(SessionFlagsTest, ExportReplacesAPlantedLinkWithAPrivatePage) {
    SessionFile session = saved_session("hello");
    const std::filesystem::path victim = home.path() / "victim.txt";
    std::ofstream(victim) << "untouched";
    const std::filesystem::path page = home.path() / "page.html";
    std::filesystem::create_symlink(victim, page);
    CliArgs args;
    args.export_path = page.string();
    EXPECT_EQ(run(OneShotFlag::export_path, args), 0);
    EXPECT_EQ(read_text_file(victim), "untouched");
    // Checked before the permissions, because status() follows links and would report those of the
    // target.
    EXPECT_FALSE(std::filesystem::is_symlink(page));
    EXPECT_TRUE(read_text_file(page).starts_with("<!DOCTYPE html>"));
    EXPECT_EQ(std::filesystem::status(page).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SessionFlagsTest, NameIsPrintedAsTypedAndStoredTrimmed) {
    SessionFile session = saved_session("hello");
    CliArgs args;
    args.name = "  Big refactor ";
    EXPECT_EQ(run(OneShotFlag::name, args), 0);
    EXPECT_EQ(output.out,
              "moxel: named session " + short_session_id(session.id()) + " '  Big refactor '\n");
    auto reopened = SessionFile::open(session.path());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(session_display_name(reopened->entries()), "Big refactor");
}

// A `gh` of our own on PATH: it records its arguments and prints what the test asks for.
class ShareTest : public SessionFlagsTest {
  protected:
    // The script writes its arguments one to a line into gh.args beside itself, replacing those of
    // an earlier run, and then runs `body`, whose exit status becomes its own. Since the recording
    // comes first, the arguments are there even if the body fails.
    void fake_gh(const std::string& body) {
        const fs::path gh =
            home.write("bin/gh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n" + body);
        fs::permissions(gh, fs::perms::owner_all);
    }
    std::string gh_arguments() const { return read_text_file(home.path() / "bin" / "gh.args"); }

    // PATH holds the test's bin folder alone, so a `gh` installed on the machine is not found; the
    // script bodies get by with shell built-ins. TMPDIR makes the path of the temporary page
    // predictable, and the viewer address is unset so that a value from outside cannot change the
    // output.
    ShareTest() {
        env.set("PATH", (home.path() / "bin").string())
            .set("TMPDIR", home.mkdir("tmp").string())
            .unset("MOXEL_SHARE_VIEWER_URL");
    }

    ScopedEnv env;
};

TEST_F(ShareTest, UploadsTheTemporaryPageAndPrintsTheViewerLink) {
    SessionFile session = saved_session("hello");
    const std::string short_id = short_session_id(session.id());
    const std::string page =
        (home.path() / "tmp" / ("moxel-session-" + short_id + ".html")).string();
    // The spaces around the address are dropped when it is printed, while its final slash stays.
    fake_gh("echo '  https://gist.github.com/me/abc123/  '\n");

    CliArgs args;
    args.share = true;
    EXPECT_EQ(run(OneShotFlag::share, args), 0);
    EXPECT_EQ(output.out,
              "moxel: shared session " + short_id + " \u2192 https://gist.github.com/me/abc123/\n");
    EXPECT_EQ(gh_arguments(),
              "gist\ncreate\n--public=false\n--desc\nmoxel session export\n" + page + "\n");
    // The temporary page is still there after the upload.
    EXPECT_EQ(read_text_file(page), render_session_html(*SessionFile::open(session.path())));
    EXPECT_EQ(fs::status(page).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);

    // With a viewer address set, the printed link is that address, a # and the last part of the
    // gist address, abc123; the gist address moves to a second line. A file named by the caller
    // replaces the temporary one.
    env.set("MOXEL_SHARE_VIEWER_URL", "https://view.test/s");
    args.share_file = (home.path() / "mine.html").string();
    EXPECT_EQ(run(OneShotFlag::share, args), 0);
    EXPECT_EQ(output.out,
              "moxel: shared session " + short_id +
                  " \u2192 https://view.test/s#abc123\nGist: https://gist.github.com/me/abc123/\n");
    EXPECT_NE(gh_arguments().find("\n" + *args.share_file + "\n"), std::string::npos);
}

TEST_F(ShareTest, KeepsTheLocalFileWhenGhIsMissingOrFails) {
    SessionFile session = saved_session("hello");
    CliArgs args;
    args.share = true;
    args.share_file = (home.path() / "page.html").string();

    // fake_gh() has not been called yet, so PATH leads to no `gh` at all. That counts as success,
    // since the page was written; a `gh` that runs and fails gives 1.
    EXPECT_EQ(run(OneShotFlag::share, args), 0);
    EXPECT_EQ(output.out, "moxel: gh not found; wrote local file " + *args.share_file +
                              " (install GitHub CLI to share)\n");
    EXPECT_TRUE(fs::exists(*args.share_file));

    fake_gh("echo 'HTTP 401: Bad credentials' >&2\nexit 1\n");
    EXPECT_EQ(run(OneShotFlag::share, args), 1);
    EXPECT_EQ(output.err,
              "moxel: gist upload failed (HTTP 401: Bad credentials); wrote local file " +
                  *args.share_file + "\n");
    EXPECT_EQ(output.out, "");

    // A zero exit status is not enough: without an address in the output there is no link to
    // print.
    fake_gh("exit 0\n");
    EXPECT_EQ(run(OneShotFlag::share, args), 1);
    EXPECT_EQ(output.err, "moxel: gist upload failed (no URL returned); wrote local file " +
                              *args.share_file + "\n");
}

TEST_F(ShareTest, NeverWritesThroughALinkPlantedAtTheTemporaryName) {
    SessionFile session = saved_session("hello");
    const fs::path victim = home.write("victim.txt", "keep me");
    const fs::path planted =
        home.path() / "tmp" / ("moxel-session-" + short_session_id(session.id()) + ".html");
    fs::create_symlink(victim, planted);
    fake_gh("echo https://gist.github.com/me/x\n");

    CliArgs args;
    args.share = true;
    EXPECT_EQ(run(OneShotFlag::share, args), 1);
    // Unlike an export, sharing under the temporary name does not replace a link: opening it
    // fails, and the run ends before `gh` starts, as the absent gh.args shows.
    EXPECT_EQ(output.err, "moxel: failed to write " + planted.string() +
                              ": Too many levels of symbolic links\n");
    EXPECT_EQ(read_text_file(victim), "keep me");
    EXPECT_FALSE(fs::exists(home.path() / "bin" / "gh.args"));
}

TEST(ShareViewerLink, BaseAndLastSegmentOfTheGistAddress) {
    struct Case {
        std::optional<std::string> base;
        std::string url;
        std::optional<std::string> link;
    };
    // Slashes at the end of the gist address are skipped before its last part is taken, and text
    // without a slash is that part as a whole. The base is used as it is, with only a # added, so
    // its own final slash stays. No last part, or an empty or absent base, gives no link.
    const Case cases[] = {
        {"https://v.test/", "https://gist.github.com/me/abc", "https://v.test/#abc"},
        {"https://v.test", "https://gist.github.com/me/abc//", "https://v.test#abc"},
        {"https://v.test", "abc", "https://v.test#abc"},
        {"https://v.test", "///", std::nullopt},
        {"", "https://gist.github.com/me/abc", std::nullopt},
        {std::nullopt, "https://gist.github.com/me/abc", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(share_viewer_link(c.base, c.url), c.link) << c.url;
}

}  // namespace
}  // namespace moxel
