/*
 * Checks how session files are found, ordered and summed up, and how working folders and ids map
 * to names on disk. The tests build real files in a temporary folder, set their modification times
 * by hand and compare the rows that come back. Those times are what makes the expected order
 * certain, as files written in quick succession could otherwise tie or swap. Listing gives paths,
 * while summarizing also reads the contents and leaves out files it can't make sense of. The last
 * tests cover short ids for searching and reading many files under a stop token.
 */
#include "session/src/session_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stop_token>
#include <string>

#include "platform/testing/temp_dir.h"
#include "session/src/session_file.h"
#include "session/src/session_paths.h"
#include "session_test_support.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Smallest header used for a valid file. It ends in a newline, so entry lines can be appended
// directly.
constexpr const char* kHeader =
    R"({"type":"session","version":3,"id":"ID","timestamp":"t","cwd":"/w"})"
    "\n";

// Sets access and modification time alike, down to the nanosecond. A failed ASSERT leaves just
// this helper, not the calling test, which would then go on with the wrong order.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The content is spliced in as raw JSON, so callers pass an array or a string with its own quotes;
// nothing is escaped here.
std::string message_line(std::string_view role, std::string_view content) {
    return std::string(
               R"({"type":"message","id":"x","parentId":null,"timestamp":"t","message":{"role":")") +
           std::string(role) + R"(","content":)" + std::string(content) +
           R"(,"timestamp":1}})"
           "\n";
}

// Takes the whole name member with its leading comma, so that an empty argument produces an entry
// with no name key at all, which differs from an empty name.
std::string info_line(std::string_view name_member) {
    return std::string(R"({"type":"session_info","id":"i","parentId":null,"timestamp":"t")") +
           std::string(name_member) + "}\n";
}

TEST(SessionPaths, FolderAndFileNames) {
    // Leading slashes are dropped, each remaining slash, backslash or colon becomes one dash, and
    // the result is wrapped in double dashes. The root folder has nothing left between the
    // wrappers, hence four dashes, while in the drive path the colon and the backslash after it
    // give two dashes in a row.
    const std::pair<const char*, const char*> folders[] = {
        {"/home/me/proj", "--home-me-proj--"},
        {"/", "----"},
        {"C:\\Users\\me", "--C--Users-me--"},
        {"//srv/a:b", "--srv-a-b--"},
        {"rel/dir", "--rel-dir--"},
    };
    for (const auto& [cwd, name] : folders) EXPECT_EQ(encode_cwd_folder_name(cwd), name) << cwd;
    // A byte that isn't valid UTF-8 turns into U+FFFD, the three bytes EF BF BD, so the folder
    // name is always valid text.
    EXPECT_EQ(encode_cwd_folder_name(std::string("/a\xff")), "--a\xEF\xBF\xBD--");
    EXPECT_EQ(session_dir_for_cwd("/base", "/home/me"), fs::path("/base/sessions/--home-me--"));
    // Colons and the dot of the timestamp become dashes in the file name, and an underscore
    // separates it from the id.
    EXPECT_EQ(session_file_name("/f", "2026-05-31T12:00:00.000Z", "X"),
              fs::path("/f/2026-05-31T12-00-00-000Z_X.jsonl"));
    const std::string now = now_iso_timestamp();
    // Ten characters of date, the T, twelve of time with milliseconds and the Z make 24. The size
    // is asserted first because the next line indexes into the string.
    ASSERT_EQ(now.size(), 24u);
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now.back(), 'Z');
}

TEST(SessionPaths, SamePath) {
    TempDir dir;
    const auto file = dir.write("a/f.jsonl", "");
    fs::create_directory_symlink(dir.path() / "a", dir.path() / "link");
    // Paths to an existing file are compared after symlinks are resolved, so both spellings lead
    // to the same file.
    EXPECT_TRUE(same_path(file, dir.path() / "link" / "f.jsonl"));
    EXPECT_TRUE(same_path(dir.path() / "a//./f.jsonl", file));
    // Nothing exists here to resolve, so the comparison has to work on the text, ignoring doubled
    // slashes, dot parts and a trailing slash.
    EXPECT_TRUE(same_path("/no/such//thing/", "/no/such/./thing"));
    EXPECT_FALSE(same_path("/no/such/a", "/no/such/b"));
    EXPECT_EQ(canonicalize_or_keep("/no/such/x"), fs::path("/no/such/x"));
}

TEST(SessionListing, NewestFirstAndOnlyJsonlFiles) {
    TempDir dir;
    const auto older = dir.write("a.jsonl", kHeader);
    const auto newer = dir.write("b.jsonl", kHeader);
    const auto same_second = dir.write("c.jsonl", kHeader);
    // None of these may be listed: the wrong extension, a bare extension with no name before it,
    // an upper-case extension and a folder.
    dir.write("notes.txt", kHeader);
    dir.write(".jsonl", kHeader);
    dir.write("x.JSONL", kHeader);
    dir.mkdir("sub");
    set_mtime(older, 1000);
    // Same second, but 5 against 1 nanoseconds: comparing whole seconds would leave the order of
    // these two open.
    set_mtime(newer, 2000, 5);
    set_mtime(same_second, 2000, 1);
    EXPECT_EQ(list_session_files(dir.path()), (std::vector<fs::path>{newer, same_second, older}));
    // A missing folder counts as one without sessions, not as an error.
    EXPECT_TRUE(list_session_files(dir.path() / "missing").empty());
    EXPECT_TRUE(summarize_all_sessions(dir.path() / "missing").empty());
}

TEST(SessionListing, SummariesOfEachFile) {
    TempDir dir;
    // Packs several tolerated oddities into one file: a blank line before the header, a CRLF
    // ending and a message entry without a body. The first message has to be a user's with text,
    // which rules out the assistant's "hello" and the image-only one. The count of 4 covers the
    // assistant, both user messages and the tool result, but not the entry without a body.
    const auto full = dir.write(
        "w/full.jsonl",
        std::string("\n") +
            R"({"type":"session","version":3,"id":"ID","timestamp":"t","cwd":"/w","parentSession":"/p.jsonl"})"
            "\r\n" +
            message_line("assistant", R"([{"type":"text","text":"hello"}])") +
            message_line("user", R"([{"type":"image","data":"","mimeType":"image/png"}])") +
            message_line("user", R"([{"type":"text","text":"first question"}])") +
            info_line(R"(,"name":"A")") + message_line("toolResult", "[]") +
            R"({"type":"message","id":"m","parentId":null,"timestamp":"t"})"
            "\n");
    const auto only_assistant =
        dir.write("w/assistant.jsonl",
                  kHeader + message_line("assistant", "[]") + message_line("assistant", "[]"));
    // The last info entry decides the name, and an empty name clears an earlier one. The next file
    // runs the other way round, from no name to "A".
    const auto named_then_cleared = dir.write(
        "w/cleared.jsonl", kHeader + info_line(R"(,"name":"A")") + info_line(R"(,"name":"")"));
    const auto cleared_then_named =
        dir.write("w/named.jsonl", kHeader + info_line("") + info_line(R"(,"name":"A")"));
    // The final line stops in the middle of a key and has no newline, as after an interrupted
    // write.
    const auto torn = dir.write("w/torn.jsonl",
                                kHeader + message_line("user", R"([{"type":"text","text":"q"}])") +
                                    R"({"type":"message","id":"y","par)");
    // Unlike the cut last line above, a broken line in the middle drops the whole file from the
    // summaries. The same goes for the three files after it, which leaves five of nine.
    dir.write("w/malformed.jsonl",
              kHeader + std::string("{not json}\n") + message_line("user", "[]"));
    dir.write("w/string_content.jsonl", kHeader + message_line("user", R"("plain")"));
    dir.write("w/no_header.jsonl", message_line("user", "[]"));
    dir.write("w/empty.jsonl", "");
    set_mtime(full, 500);
    set_mtime(only_assistant, 400);
    set_mtime(named_then_cleared, 300);
    set_mtime(cleared_then_named, 200);
    set_mtime(torn, 100);

    const auto rows = summarize_sessions_in_dir(dir.path() / "w");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].path, full);
    EXPECT_EQ(rows[0].id, "ID");
    EXPECT_EQ(rows[0].cwd, "/w");
    EXPECT_EQ(rows[0].parent_session, "/p.jsonl");
    EXPECT_EQ(rows[0].name, "A");
    EXPECT_EQ(rows[0].first_message, "first question");
    EXPECT_EQ(rows[0].message_count, 4u);
    EXPECT_EQ(rows[0].modified, (FileTime{500, 0}));
    // The search text stays unset in a plain summary.
    EXPECT_FALSE(rows[0].search_text);

    // A placeholder stands in when no user message has text, although both assistant messages are
    // counted.
    EXPECT_EQ(rows[1].first_message, "(no messages)");
    EXPECT_EQ(rows[1].message_count, 2u);
    EXPECT_FALSE(rows[2].name);
    EXPECT_EQ(rows[3].name, "A");
    // A last line cut short does not hide the session.
    EXPECT_EQ(rows[4].path, torn);
    EXPECT_EQ(rows[4].message_count, 1u);
    // The full reader takes what the listing leaves out for its string content.
    EXPECT_TRUE(SessionFile::open(dir.path() / "w" / "string_content.jsonl"));
}

TEST(SessionListing, AllFoldersTogetherNewestFirst) {
    TempDir dir;
    const auto one = dir.write("sessions/--a--/1.jsonl", kHeader);
    const auto two = dir.write("sessions/--b--/2.jsonl", kHeader);
    const auto three = dir.write("sessions/other/3.jsonl", kHeader);
    // Lies beside the session folders instead of inside one and must be ignored, whereas a folder
    // may have any name, as "other" shows.
    dir.write("sessions/stray.jsonl", kHeader);
    set_mtime(one, 30);
    set_mtime(two, 10);
    set_mtime(three, 20);
    // The rows are merged across folders by time: 30, 20, 10 gives one, three, two, not folder by
    // folder.
    const auto rows = summarize_all_sessions(sessions_root(dir.path()));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, one);
    EXPECT_EQ(rows[1].path, three);
    EXPECT_EQ(rows[2].path, two);
}

// Working folders whose names differ only in "-", "/", ":" or "\" share one session folder: the
// header's cwd tells their sessions apart. A file without a readable header is kept in the file
// list (whoever opens it says what is wrong) and left out of the summaries.
TEST(SessionListing, SessionsOfOneWorkingFolderInASharedFolder) {
    TempDir dir;
    // Both folders are really created, so that the symlink and the other spelling below can be
    // resolved to the same place.
    const fs::path mine = dir.mkdir("proj/my-app");
    const fs::path other = dir.mkdir("proj/my/app");
    fs::create_directory_symlink(mine, dir.path() / "link");
    const fs::path folder = session_dir_for_cwd(dir.path(), mine);
    // Guards the premise: "my-app" and "my/app" encode alike. If they didn't, the checks below
    // would prove nothing about shared folders.
    ASSERT_EQ(folder, session_dir_for_cwd(dir.path(), other));
    const std::string shared = folder.filename().string();
    auto session = [&](const std::string& name, const std::string& cwd, std::int64_t time) {
        const fs::path path = dir.write(
            "sessions/" + shared + "/" + name,
            R"({"type":"session","version":3,"id":"I","timestamp":"t","cwd":")" + cwd + "\"}\n");
        set_mtime(path, time);
        return path;
    };
    const fs::path plain = session("a.jsonl", mine.string(), 100);
    const fs::path others = session("b.jsonl", other.string(), 200);
    const fs::path spelled = session("c.jsonl", mine.string() + "/./", 300);
    const fs::path linked = session("d.jsonl", (dir.path() / "link").string(), 400);
    // With no cwd to read, this file can't be assigned to either folder, so both file lists below
    // contain it.
    const fs::path broken = dir.write("sessions/" + shared + "/e.jsonl", "not a header\n");
    set_mtime(broken, 50);

    EXPECT_EQ(list_cwd_session_files(dir.path(), mine),
              (std::vector<fs::path>{linked, spelled, plain, broken}));
    EXPECT_EQ(list_cwd_session_files(dir.path(), other), (std::vector<fs::path>{others, broken}));
    auto paths = [](const std::vector<SessionSummary>& rows) {
        std::vector<fs::path> found;
        for (const auto& row : rows) found.push_back(row.path);
        return found;
    };
    EXPECT_EQ(paths(summarize_cwd_sessions(dir.path(), mine)),
              (std::vector<fs::path>{linked, spelled, plain}));
    EXPECT_EQ(paths(summarize_cwd_sessions(dir.path(), other)), (std::vector<fs::path>{others}));
    EXPECT_TRUE(list_cwd_session_files(dir.path() / "missing", mine).empty());
}

// Ids made within a minute share their first 8 characters: the short id grows until it names one
// file alone as a search text, which may also find it inside another name.
TEST(SessionListing, DistinctShortIdNamesOneFileAlone) {
    // The first two ids agree up to "01a286e5-aaa", so 13 characters are needed. The fourth
    // contains "01b00000-0", which pushes the third id to 11, while the fourth itself is already
    // unique at 8. The last is shorter than 8 and is used whole.
    const std::vector<std::string> ids = {
        "01a286e5-aaaa-7000-8000-000000000001", "01a286e5-aaab-7000-8000-000000000002",
        "01b00000-0000-7000-8000-000000000003", "ff-01b00000-0x", "abc"};
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < ids.size(); ++i)
        files.push_back(fs::path("/s") /
                        ("2026-01-01T00-00-0" + std::to_string(i) + "-000Z_" + ids[i] + ".jsonl"));
    const std::vector<std::string> expected = {"01a286e5-aaaa", "01a286e5-aaab", "01b00000-00",
                                               "ff-01b00", "abc"};
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(distinct_short_id(ids[i], files[i], files), expected[i]) << ids[i];
    // Alone, the id is cut at 8 characters as always.
    EXPECT_EQ(distinct_short_id(ids[0], files[0], {files[0]}), "01a286e5");
    EXPECT_EQ(distinct_short_id(ids[0], "/elsewhere/copy.jsonl", {}), "01a286e5");
    // An ambiguous search text returns each match, in the order of the given files.
    EXPECT_EQ(session_files_matching(files, "01a286e5"),
              (std::vector<fs::path>{files[0], files[1]}));
    EXPECT_EQ(session_files_matching(files, "01b00000-00"), (std::vector<fs::path>{files[2]}));
}

// A folder of many sessions is read on several threads, every summary in its file's place; once
// a stop is asked for, no more files are read.
TEST(SessionListing, ManyFilesAreReadOnSeveralThreadsUntilStopped) {
    TempDir dir;
    constexpr int kFiles = 64;
    for (int i = 0; i < kFiles; ++i) {
        const auto path =
            dir.write("w/s" + std::to_string(i) + ".jsonl",
                      kHeader + message_line("user", R"([{"type":"text","text":"talk )" +
                                                         std::to_string(i) + R"("}])"));
        // Rising times make the newest-first order the exact reverse of creation: row 0 must read
        // "talk 63" and row 63 "talk 0". A summary stored in the wrong slot by a thread would show
        // up here.
        set_mtime(path, 1000 + i);
    }
    const auto summaries = summarize_all_sessions(dir.path());
    ASSERT_EQ(summaries.size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(summaries[static_cast<std::size_t>(i)].first_message,
                  "talk " + std::to_string(kFiles - 1 - i));

    std::stop_source stop;
    // The stop is requested before the calls, so no file may be read and the result is empty
    // regardless of thread timing.
    stop.request_stop();
    EXPECT_TRUE(summarize_sessions_in_dir(dir.path() / "w", stop.get_token()).empty());
    EXPECT_TRUE(summarize_all_sessions(dir.path(), stop.get_token()).empty());
}

}  // namespace
}  // namespace moxel
