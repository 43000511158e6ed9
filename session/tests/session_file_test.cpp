/*
 * Checks how a session is stored as JSON lines: a header, then one line per entry, where an entry
 * names its parent so that the file holds a tree. Entries stay in memory until the first assistant
 * message, which writes everything collected; later appends add to the file, and a failed write
 * must change neither the entries nor the leaf. Tests drive create, append, navigate, fork and
 * open, then compare the session in memory with the file's bytes or with a reopened session.
 * Several first damage the surroundings: a torn tail, a blocked path, a size limit or a second
 * writer.
 */
#include "session/src/session_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>

#include "platform/testing/temp_dir.h"
#include "session/src/session_entry_write.h"
#include "session/src/session_paths.h"
#include "session_test_support.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using testing::assistant_text;
using testing::read_text_file;
using testing::TempDir;
using testing::user_text;

// Splits at line feeds and leaves them out. A last piece without a line feed counts as a line, but
// a closing line feed adds no empty one: "a\nb" and "a\nb\n" both give two lines. Blank lines in
// between come back as empty strings.
std::vector<std::string> file_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::string text = read_text_file(path);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Counts direct children and does not descend, which is enough to notice a temporary file left
// beside a session.
std::size_t folder_size(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(SessionFile, ShortSessionIdIsTheFirstEightCharacters) {
    EXPECT_EQ(short_session_id("0192a3b4-c5d6-7e8f-9012-3456789abcde"), "0192a3b4");
    // Characters are counted, not bytes. Each of these nine takes two bytes in UTF-8, so the
    // result is 16 bytes long; a cut at byte 8 would keep four characters.
    EXPECT_EQ(short_session_id("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
              "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
    // An id shorter than eight characters comes back whole.
    EXPECT_EQ(short_session_id("abc"), "abc");
}

TEST(SessionFile, WrittenFromTheFirstAssistantMessageOnOneLinePerEntry) {
    TempDir base;
    SessionFile session = SessionFile::create(base.path(), "/home/me/proj");
    // The working directory becomes one folder name: slashes turn into dashes between a leading
    // and a trailing "--". In the same way "/p" gives "--p--", which a later test relies on to
    // block the folder.
    EXPECT_EQ(session.path().parent_path(), base.path() / "sessions" / "--home-me-proj--");
    // The 24 characters in front of the underscore are skipped, so the check covers only the id
    // and the extension.
    EXPECT_EQ(session.path().filename().string().substr(24), "_" + session.id() + ".jsonl");
    EXPECT_EQ(session.id().size(), 36u);
    EXPECT_EQ(session.cwd(), "/home/me/proj");

    auto user_id = session.append_message(user_text("hi"));
    ASSERT_TRUE(user_id) << user_id.error();
    EXPECT_EQ(user_id->size(), 8u);
    ASSERT_TRUE(session.append_model_change("openai", "gpt"));
    // A user message and a model change do not reach the disk by themselves; the path is already
    // fixed, but no file stands there.
    EXPECT_FALSE(fs::exists(session.path()));
    EXPECT_FALSE(session.persisted());

    auto reply_id = session.append_message(assistant_text("hello"));
    ASSERT_TRUE(reply_id) << reply_id.error();
    EXPECT_TRUE(session.persisted());
    auto lines = file_lines(session.path());
    // The first write carries the header and the three entries collected so far, not just the
    // reply that triggered it.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0] + "\n", serialize_header_line(session.header()));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i + 1] + "\n", serialize_entry_line(session.entries()[i]));
    // A model change is a link in the chain like a message, so its parent is the user message
    // before it.
    EXPECT_EQ(session.entries()[1].base().parent_id, *user_id);

    // A name of nothing but white space is trimmed and stored as an empty name, and the entry is
    // still written.
    ASSERT_TRUE(session.append_session_info("  \t "));
    lines = file_lines(session.path());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[4].find(R"("name":"")"), std::string::npos);
    // No temporary file is left beside it.
    EXPECT_EQ(folder_size(session.path().parent_path()), 1u);

    auto reopened = SessionFile::open(session.path());
    ASSERT_TRUE(reopened) << reopened.error();
    // Reading the file back must give equal entries and the same leaf, so nothing that matters may
    // live in memory alone.
    EXPECT_EQ(reopened->entries(), session.entries());
    EXPECT_EQ(reopened->leaf(), session.leaf());
    EXPECT_TRUE(reopened->persisted());
}

// A failed write leaves the session as it was: the next entry's parent is one the file holds.
TEST(SessionFile, AFailedAppendLeavesTheSessionAndItsLeafAsTheyWere) {
    TempDir base;
    SessionFile session = SessionFile::create(base.path(), "/p");
    auto answer = session.append_message(assistant_text("a"));
    ASSERT_TRUE(answer);
    const auto lines_before = file_lines(session.path());
    // A folder in the file's place: every write fails, whoever runs the test.
    const fs::path aside = base.path() / "aside.jsonl";
    // The real file is kept aside with its contents, so that the test can put it back and show
    // that the session carries on with it.
    fs::rename(session.path(), aside);
    fs::create_directory(session.path());
    const std::string label_target = *answer;
    // Navigation belongs in this table because it moves the leaf by writing an entry. All three
    // ways must fail before they touch the entries or the leaf.
    const struct {
        const char* what;
        std::function<Result<std::string>(SessionFile&)> append;
    } appends[] = {
        {"message", [](SessionFile& s) { return s.append_message(user_text("b")); }},
        {"label",
         [&](SessionFile& s) {
             return s.append_entry(LabelEntry{s.next_entry_base(), label_target, "x"});
         }},
        {"navigation", [&](SessionFile& s) { return s.navigate_to(label_target); }},
    };
    for (const auto& append : appends) {
        auto failed = append.append(session);
        ASSERT_FALSE(failed) << append.what;
        EXPECT_EQ(failed.error(), "Is a directory") << append.what;
        EXPECT_EQ(session.entries().size(), 1u) << append.what;
        EXPECT_EQ(session.leaf(), *answer) << append.what;
    }
    fs::remove(session.path());
    fs::rename(aside, session.path());
    auto next = session.append_message(user_text("c"));
    ASSERT_TRUE(next);
    // The parent is the last entry that reached the file. Had a failed append moved the leaf, this
    // line would name a parent that no line in the file defines.
    EXPECT_EQ(session.entries().back().base().parent_id, *answer);
    EXPECT_EQ(file_lines(session.path()).size(), lines_before.size() + 1);

    // Once persisted, an append must not create the file again: a new file would start with this
    // one entry, without the header and the entries before it.
    fs::remove(session.path());
    auto deleted = session.append_message(user_text("d"));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "No such file or directory");
    EXPECT_EQ(session.entries().size(), 2u);
    EXPECT_EQ(session.leaf(), *next);
}

// A write cut short (a full disk) is cut back off the file: no partial line stays to be buried
// by the next append, and that append adds exactly its own line.
TEST(SessionFile, AnAppendCutShortLeavesTheFileAsItWas) {
    TempDir base;
    SessionFile session = SessionFile::create(base.path(), "/p");
    auto answer = session.append_message(assistant_text("a"));
    ASSERT_TRUE(answer);
    const std::string before = read_text_file(session.path());
    // The file may grow by a few bytes only: the long line is written in part, then refused.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Room for 16 more bytes, far less than the line with its 4096 characters. Only the soft limit
    // is lowered; the hard limit stays, so the old value can be set again.
    const rlimit tight{static_cast<rlim_t>(before.size() + 16), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    auto failed = session.append_message(user_text(std::string(4096, 'x')));
    // The limit holds for the whole process, so it is lifted before the result is checked. An
    // assertion that returned earlier would leave the following tests with the tight limit.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "File too large");
    // The whole content is compared, so even a few bytes left over from the partial line would
    // show.
    EXPECT_EQ(read_text_file(session.path()), before);
    EXPECT_EQ(session.entries().size(), 1u);

    ASSERT_TRUE(session.append_message(user_text("b")));
    auto reopened = SessionFile::open(session.path());
    ASSERT_TRUE(reopened) << reopened.error();
    // No warning means that open found no torn last line.
    EXPECT_TRUE(reopened->warnings().empty());
    ASSERT_EQ(reopened->entries().size(), 2u);
    EXPECT_EQ(reopened->entries()[1].base().parent_id, *answer);
}

// Session files hold whole conversations: new ones and their folders are private to the user;
// a file that exists keeps the mode it has.
TEST(SessionFile, NewFilesAndFoldersArePrivateAndExistingFilesKeepTheirMode) {
    TempDir base;
    // The mask keeps the permission bits and drops the rest, so the result compares directly with
    // an octal mode.
    const auto mode = [](const fs::path& path) {
        return fs::status(path).permissions() & fs::perms::all;
    };
    SessionFile session = SessionFile::create(base.path(), "/p");
    ASSERT_TRUE(session.append_message(assistant_text("a")));
    EXPECT_EQ(mode(session.path()), fs::perms(0600));
    EXPECT_EQ(mode(session.path().parent_path()), fs::perms(0700));
    EXPECT_EQ(mode(base.path() / "sessions"), fs::perms(0700));
    // The path holds an assistant message, so the fork writes its file at once and its mode can be
    // checked here.
    auto forked = session.fork();
    ASSERT_TRUE(forked) << forked.error();
    EXPECT_EQ(mode(forked->path()), fs::perms(0600));

    // A mode wider than the one for new files: if an append replaced the file or set its mode
    // again, 0644 would be lost.
    fs::permissions(session.path(), fs::perms(0644));
    auto reopened = SessionFile::open(session.path());
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(reopened->append_message(user_text("b")));
    EXPECT_EQ(mode(session.path()), fs::perms(0644));
}

TEST(SessionFile, FirstWriteIsWholeOrNothing) {
    TempDir base;
    SessionFile session = SessionFile::create(base.path(), "/p");
    // A file where the folder should be: the write fails and leaves nothing behind.
    base.write("sessions/--p--", "blocker");
    // Succeeds despite the blocker, because a user message alone is held in memory and needs no
    // folder.
    ASSERT_TRUE(session.append_message(user_text("q")));
    auto failed = session.append_message(assistant_text("a"));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(session.persisted());
    // The answer that could not be written is not kept: the prompt is still the leaf.
    EXPECT_EQ(session.entries().size(), 1u);
    EXPECT_EQ(session.leaf(), session.entries().back().id());
    fs::remove(base.path() / "sessions" / "--p--");
    ASSERT_TRUE(session.append_message(user_text("q2")));
    // The failed attempt leaves no pending write behind; it still takes an assistant message to
    // start the file.
    EXPECT_FALSE(session.persisted());
    // The next answer writes everything collected so far.
    ASSERT_TRUE(session.append_message(assistant_text("a2")));
    EXPECT_TRUE(session.persisted());
    // Header, q, q2 and a2. The answer that failed is not among them.
    EXPECT_EQ(file_lines(session.path()).size(), 4u);

    // An existing file is never replaced or appended to by a first write.
    SessionFile other = SessionFile::create(base.path(), "/p");
    fs::create_directories(other.path().parent_path());
    // The write helper takes a path below the temporary folder, so the session's absolute path is
    // made relative first.
    base.write(fs::relative(other.path(), base.path()).string(), "someone else's\n");
    auto refused = other.append_message(assistant_text("a"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "File exists");
    EXPECT_EQ(read_text_file(other.path()), "someone else's\n");
    // Both sessions share the folder of "/p": one file is the first session's, the other is the
    // foreign one. A third would be a leftover of the refused write.
    EXPECT_EQ(folder_size(other.path().parent_path()), 2u);
}

TEST(SessionFile, TwoWritersOfOneFileKeepTheirIdsUnique) {
    TempDir base;
    SessionFile first = SessionFile::create(base.path(), "/p");
    ASSERT_TRUE(first.append_message(assistant_text("start")));
    // The second session is opened when the file holds one entry, so what the first appends from
    // here on was not there when it read the file.
    auto second = SessionFile::open(first.path());
    ASSERT_TRUE(second);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(first.append_message(user_text("one")));
        ASSERT_TRUE(second->append_message(user_text("two")));
    }
    auto merged = SessionFile::open(first.path());
    ASSERT_TRUE(merged) << merged.error();
    // One starting entry plus 200 rounds of two appends.
    ASSERT_EQ(merged->entries().size(), 401u);
    std::set<std::string> ids;
    for (const auto& entry : merged->entries()) {
        ids.insert(entry.id());
        EXPECT_EQ(entry.id().size(), 8u);
    }
    // A set drops duplicates, so a single id used by both writers would make it smaller than the
    // 401 entries.
    EXPECT_EQ(ids.size(), 401u);
}

TEST(SessionFile, NavigateMovesTheLeafThroughALeafEntry) {
    TempDir base;
    SessionFile session = SessionFile::create(base.path(), "/p");
    const std::string a = session.append_message(user_text("a")).value();
    const std::string b = session.append_message(assistant_text("b")).value();
    // The value returned is the id of the new leaf entry, not of the entry navigated to.
    const std::string leaf_id = session.navigate_to(a).value();
    const auto* leaf = session.entries().back().as<LeafEntry>();
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->base.id, leaf_id);
    // The leaf entry itself hangs off the old leaf b and records the move in the file, while its
    // target becomes the session's leaf.
    EXPECT_EQ(leaf->base.parent_id, b);
    EXPECT_EQ(leaf->target_id, a);
    EXPECT_EQ(session.leaf(), a);
    const std::string c = session.append_message(user_text("c")).value();
    // The next message attaches to the target a. The leaf entry stays outside the new branch.
    EXPECT_EQ(session.find_entry(c)->base().parent_id, a);

    const std::string before = read_text_file(session.path());
    auto missing = session.navigate_to("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "entry nope not found");
    EXPECT_EQ(session.leaf(), c);
    // An unknown target is refused before anything is written, so the file keeps its bytes.
    EXPECT_EQ(read_text_file(session.path()), before);

    auto reopened = SessionFile::open(session.path());
    ASSERT_TRUE(reopened);
    // The path is a, c. Both b and the leaf entry are in the file but off the path, so the
    // reopened session must have followed the recorded move.
    EXPECT_EQ(reopened->path_to().size(), 2u);
}

TEST(SessionFile, PathWalks) {
    TempDir dir;
    // Written by hand, since such trees do not come from appending: x has a parent that is no
    // entry, y hangs below x, p and q name each other, and the last line sets the leaf to null.
    const auto path = dir.write(
        "s.jsonl", R"({"type":"session","version":3,"id":"s","timestamp":"t","cwd":"/"})"
                   "\n"
                   R"({"type":"label","id":"x","parentId":"gone","timestamp":"t","targetId":"x"})"
                   "\n"
                   R"({"type":"label","id":"y","parentId":"x","timestamp":"t","targetId":"x"})"
                   "\n"
                   R"({"type":"label","id":"p","parentId":"q","timestamp":"t","targetId":"x"})"
                   "\n"
                   R"({"type":"label","id":"q","parentId":"p","timestamp":"t","targetId":"x"})"
                   "\n"
                   R"({"type":"leaf","id":"z","parentId":"q","timestamp":"t","targetId":null})"
                   "\n");
    auto session = SessionFile::open(path);
    ASSERT_TRUE(session) << session.error();
    EXPECT_FALSE(session->leaf());
    // Without an argument the walk starts at the leaf. No leaf, like an unknown id, gives an empty
    // path rather than an error.
    EXPECT_TRUE(session->path_to().empty());
    EXPECT_TRUE(session->path_to("unknown").empty());
    // A parent that names no entry: the walk starts at the entry that has it.
    auto orphan = session->path_to("y");
    // The walk goes from y to x and stops at "gone"; the result is turned round, so x comes first.
    ASSERT_EQ(orphan.size(), 2u);
    EXPECT_EQ(orphan[0]->id(), "x");
    // A parent cycle ends the walk instead of looping.
    auto cycle = session->path_to("q");
    // From q the walk takes p, meets q again and stops, so both entries appear once, root side
    // first.
    ASSERT_EQ(cycle.size(), 2u);
    EXPECT_EQ(cycle[0]->id(), "p");
    // The same cycle seen from p, listed from the starting entry upwards.
    EXPECT_EQ(ancestor_ids(session->entries(), "p"), (std::vector<std::string>{"p", "q"}));
    // Forking inside the cycle has to end as well and yield a session.
    EXPECT_TRUE(session->fork("p"));

    // With no leaf, the next entry is a new root.
    ASSERT_TRUE(session->append_message(user_text("new")));
    EXPECT_FALSE(session->entries().back().base().parent_id);
}

TEST(SessionFile, ForkCopiesThePathAndLinksAcrossLeftOutLabels) {
    TempDir base;
    SessionFile session = SessionFile::create(base.path(), "/p");
    const std::string q = session.append_message(user_text("q")).value();
    const std::string a = session.append_message(assistant_text("a")).value();
    // The label is built on the base for the next entry, so it sits between a and q2 in the chain.
    // That gives the fork a gap to bridge.
    EntryBase label_base = session.next_entry_base();
    const std::string label =
        session.append_entry(LabelEntry{label_base, a, std::string("mark")}).value();
    const std::string q2 = session.append_message(user_text("q2")).value();
    ASSERT_TRUE(session.append_message(assistant_text("abandoned")));

    // The path to q2 is q, a, label, q2. The abandoned reply lies below q2 and is not part of it.
    auto fork = session.fork(q2);
    ASSERT_TRUE(fork) << fork.error();
    EXPECT_NE(fork->id(), session.id());
    EXPECT_EQ(fork->parent_session(), session.path().string());
    EXPECT_EQ(fork->path().parent_path(), session.path().parent_path());
    // The label is left out, so three of the four entries on the path are copied, and they keep
    // their ids.
    ASSERT_EQ(fork->entries().size(), 3u);
    EXPECT_EQ(fork->entries()[2].id(), q2);
    EXPECT_EQ(fork->entries()[2].base().parent_id, a);  // was the label
    EXPECT_EQ(fork->leaf(), q2);
    // The copied path contains an assistant message, so the fork has its file without waiting for
    // an append.
    EXPECT_TRUE(fork->persisted());
    EXPECT_EQ(fork->build_context().messages.size(), 3u);
    auto reopened = SessionFile::open(fork->path());
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(reopened->entries(), fork->entries());
    // The link back to the source session must survive in the file's header, not just in the
    // object returned by fork.
    EXPECT_EQ(reopened->parent_session(), session.path().string());

    // A path of user messages only: no file until an assistant message comes.
    auto early = session.fork(q);
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->persisted());
    EXPECT_FALSE(fs::exists(early->path()));
    ASSERT_TRUE(early->append_message(assistant_text("now")));
    EXPECT_TRUE(fs::exists(early->path()));

    // Forking at the label itself ends at its parent.
    auto at_label = session.fork(label);
    ASSERT_TRUE(at_label);
    // The label is not copied, so the leaf falls back to a, the last entry that is.
    EXPECT_EQ(at_label->leaf(), a);
    EXPECT_EQ(session.fork("nope").error(), "entry nope not found");
}

TEST(SessionFile, TornLastLineIsDroppedAndCutBeforeTheNextAppend) {
    TempDir base;
    SessionFile session = SessionFile::create(base.path(), "/p");
    ASSERT_TRUE(session.append_message(user_text("q")));
    ASSERT_TRUE(session.append_message(assistant_text("a")));
    const std::string whole = read_text_file(session.path());
    const std::string torn = R"({"type":"message","id":"dead","parentId":)";
    {
        std::ofstream out(session.path(), std::ios::app | std::ios::binary);
        out << torn;
    }

    auto reopened = SessionFile::open(session.path());
    ASSERT_TRUE(reopened) << reopened.error();
    // A torn tail is a warning and not an error: the entries before it still load.
    ASSERT_EQ(reopened->warnings().size(), 1u);
    EXPECT_EQ(reopened->warnings()[0],
              "moxel: ignoring incomplete last line of " + session.path().string());
    EXPECT_EQ(reopened->entries().size(), 2u);

    // Opening only ignores the tail; this append cuts it off. Without the cut, the new entry would
    // be glued to the torn bytes and the joined line would not parse.
    ASSERT_TRUE(reopened->append_message(user_text("next")));
    const auto lines = file_lines(session.path());
    // Header, q, a and next. The torn piece no longer counts as a line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(read_text_file(session.path()).substr(0, whole.size()), whole);
    // For a path, += adds text without a separator, so the name is the session's file name
    // followed by ".torn". The bytes cut off are kept there.
    fs::path kept = session.path();
    kept += ".torn";
    EXPECT_EQ(read_text_file(kept), torn);
    auto again = SessionFile::open(session.path());
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->warnings().empty());
    EXPECT_EQ(again->entries().size(), 3u);
}

// Two processes continue a session whose last line a crash cut short. Both find the torn tail;
// the one that repairs second must not cut away what the first has appended meanwhile.
TEST(SessionFile, TwoWritersAfterATornTailLoseNoLine) {
    constexpr int kRounds = 5;
    constexpr int kWriters = 2;
    constexpr int kAppends = 3;
    // How the two processes interleave differs from run to run, so the race is repeated on a new
    // folder each time.
    for (int round = 0; round < kRounds; ++round) {
        TempDir base;
        SessionFile session = SessionFile::create(base.path(), "/p");
        ASSERT_TRUE(session.append_message(user_text("q")));
        ASSERT_TRUE(session.append_message(assistant_text("a")));
        {
            std::ofstream out(session.path(), std::ios::app | std::ios::binary);
            out << R"({"type":"message","id":"dead","parentId":)";
        }
        // Two pipes line the processes up: ready tells the parent that a child has opened the
        // file, and start holds the children back until both have.
        int start[2];
        int ready[2];
        ASSERT_EQ(::pipe(start), 0);
        ASSERT_EQ(::pipe(ready), 0);
        std::vector<pid_t> writers;
        for (int writer = 0; writer < kWriters; ++writer) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            // The child first closes its own copy of the start pipe's write end. The read below
            // ends when the last write end is closed, so a copy left open here would make the
            // child wait for itself.
            if (pid == 0) {
                ::close(start[1]);
                auto mine = SessionFile::open(session.path());
                char byte = 1;
                (void)::write(ready[1], &byte, 1);
                (void)::read(start[0], &byte, 1);  // both have seen the torn tail; go together
                // Requiring the warning proves that this child saw the torn tail before any
                // repair. The child leaves through _exit, which runs no destructors, so its copy
                // of the TempDir does not delete the folder the other writer still uses.
                bool ok = mine && mine->warnings().size() == 1;
                for (int i = 0; ok && i < kAppends; ++i)
                    ok = bool(mine->append_message(user_text(fmt::format("w{}-{}", writer, i))));
                ::_exit(ok ? 0 : 1);
            }
            writers.push_back(pid);
        }
        // Takes one byte per child, whichever comes first. After that the parent closes its end of
        // the start pipe, which releases both reads together without sending anything.
        for (int writer = 0; writer < kWriters; ++writer) {
            char byte;
            ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        }
        ::close(ready[0]);
        ::close(ready[1]);
        ::close(start[0]);
        ::close(start[1]);
        // The file is not read until both writers have ended. A failure inside a child reaches the
        // test only through its exit status, since assertions there would not be seen here.
        for (pid_t pid : writers) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        auto merged = SessionFile::open(session.path());
        ASSERT_TRUE(merged) << merged.error();
        EXPECT_TRUE(merged->warnings().empty());
        // Two entries from the setup plus two writers with three appends each make 8. A smaller
        // number means that the second repair cut away lines of the first.
        EXPECT_EQ(merged->entries().size(), std::size_t{2 + kWriters * kAppends})
            << "round " << round;
    }
}

TEST(SessionFile, CompleteLastLineWithoutLineFeedIsKeptAndTheNextLineStartsFresh) {
    TempDir dir;
    const auto path =
        dir.write("s.jsonl",
                  R"({"type":"session","version":3,"id":"s","timestamp":"t","cwd":"/"})"
                  "\n"
                  R"({"type":"session_info","id":"i","parentId":null,"timestamp":"t","name":"n"})");
    auto session = SessionFile::open(path);
    ASSERT_TRUE(session) << session.error();
    EXPECT_TRUE(session->warnings().empty());
    // The append has to supply the missing line feed first. Otherwise two objects would share one
    // line and the file would not open again.
    ASSERT_TRUE(session->append_message(user_text("x")));
    auto reopened = SessionFile::open(path);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(reopened->entries().size(), 2u);
}

// A message of megabytes, on a line that spans many reads, opens whole: with its line feed, with
// a carriage return before it, and as the file's last line without one.
TEST(SessionFile, AMessageOfMegabytesOpensWhole) {
    std::string text;
    // About 1.7 million bytes of text. In the file it is longer still, because JSON writes each
    // line feed of the text as an escape, which also keeps the message on one line.
    for (int i = 0; i < 40000; ++i)
        text += "a pasted line of some length, number " + std::to_string(i) + "\n";
    TempDir dir;
    SessionFile written = SessionFile::create(dir.path(), "/p");
    ASSERT_TRUE(written.append_message(user_text(text)));
    ASSERT_TRUE(written.append_message(assistant_text("short")));
    const std::string file = read_text_file(written.path());
    // One past the header's line feed, so the search that follows finds the end of the first
    // entry's line.
    const std::size_t header_end = file.find('\n') + 1;
    const std::size_t message_end = file.find('\n', header_end);
    // The carriage return goes directly in front of the line feed, so the message's line ends the
    // way a Windows text file's does.
    const std::string with_cr = file.substr(0, message_end) + "\r" + file.substr(message_end);
    // Stops before the line feed and so leaves out the assistant entry too. That is why the loop
    // asks for at least one entry and not for two.
    const std::string last_unterminated = file.substr(0, message_end);
    for (const std::string& content : {file, with_cr, last_unterminated}) {
        const auto path = dir.write("copy.jsonl", content);
        auto session = SessionFile::open(path);
        ASSERT_TRUE(session) << session.error();
        ASSERT_GE(session->entries().size(), 1u);
        const auto* message = session->entries()[0].as<MessageEntry>();
        ASSERT_TRUE(message);
        ASSERT_TRUE(message->message.as_user());
        // Compared inside EXPECT_TRUE so that a mismatch does not print both texts, megabytes
        // long.
        EXPECT_TRUE(message->message.as_user()->content[0].as_text()->text == text);
    }
}

// Every failure names the file; a line that does not parse is named by its number in the file,
// blank lines counted, and a JSON error keeps only its column within that line.
TEST(SessionFile, OpenFailuresNameTheFileAndTheLine) {
    TempDir dir;
    const std::string header =
        R"({"type":"session","version":3,"id":"s","timestamp":"t","cwd":"/"})";
    const fs::path missing = dir.path() / "missing.jsonl";
    EXPECT_EQ(SessionFile::open(missing).error(), missing.string() + ": No such file or directory");
    // Lines of white space count as blank, so this file has bytes but no header.
    const fs::path blank = dir.write("blank.jsonl", "\n  \r\n\n");
    EXPECT_EQ(SessionFile::open(blank).error(), blank.string() + ": empty session file");
    // The third line is a valid entry and does not help: a complete line that fails to parse makes
    // the whole open fail, where a torn last line would just be dropped.
    const fs::path bad = dir.write("bad.jsonl", header +
                                                    "\n"
                                                    R"({"type":"leaf"})"
                                                    "\n"
                                                    R"({"type":"leaf","id":"a","timestamp":"t"})"
                                                    "\n");
    EXPECT_EQ(SessionFile::open(bad).error(), bad.string() + ": line 2: missing field `id`");
    const fs::path broken = dir.write(
        "broken.jsonl",
        header +
            "\n\n"
            R"({"type":"session_info","id":"i","parentId":null,"timestamp":"t","name":"n"})"
            "\n\r\n{\"type\":}\n");
    EXPECT_EQ(SessionFile::open(broken).error(),
              broken.string() + ": line 5: expected value at column 9");
    // A folder is refused with its own message and does not surface as a read error.
    EXPECT_EQ(SessionFile::open(dir.path()).error(), dir.path().string() + ": not a regular file");
}

// A long file is read in batches whose lines are parsed on several threads: what it yields is
// still what a reading line by line yields, the first bad line reported by its number, a torn
// last line dropped after every entry before it.
TEST(SessionFile, ALongFileOpensAsItsLinesSayInOrder) {
    TempDir dir;
    const std::string header =
        R"({"type":"session","version":3,"id":"s","timestamp":"t","cwd":"/"})";
    constexpr int kEntries = 20000;
    std::string body;
    for (int i = 0; i < kEntries; ++i) {
        // Doubled braces are fmt's escape for a single one, so the line starts with one opening
        // brace. The three pieces together form one entry whose parent is the entry before it.
        body += fmt::format(R"({{"type":"session_info","id":"e{}",)", i);
        body += i == 0 ? R"("parentId":null,)" : fmt::format(R"("parentId":"e{}",)", i - 1);
        body += fmt::format(R"("timestamp":"t","name":"n{}"}})", i);
        body += i % 1000 == 999 ? "\n\n" : "\n";  // blank lines count as lines
    }
    const auto lines_of = [](std::string_view text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };

    const fs::path whole = dir.write("whole.jsonl", header + "\n" + body);
    auto opened = SessionFile::open(whole);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(opened->entries().size(), static_cast<std::size_t>(kEntries));
    // A stride of 997 samples ids across the whole file. An entry out of place between batches
    // would shift the ids that follow it.
    for (int i = 0; i < kEntries; i += 997)
        EXPECT_EQ(opened->entries()[static_cast<std::size_t>(i)].id(), fmt::format("e{}", i));
    EXPECT_EQ(opened->leaf(), fmt::format("e{}", kEntries - 1));

    // The closing quote belongs to the pattern, so it matches this id and not a longer one that
    // begins the same way.
    const std::string_view cut_at = R"({"type":"session_info","id":"e11000")";
    const std::size_t late = body.find(cut_at);
    const std::size_t early = body.find(R"({"type":"session_info","id":"e9000")");
    // Two bad lines about 2000 entries apart. Whichever is parsed first, the error must name the
    // earlier one.
    std::string two_bad = body;
    // The later line is edited first, because a change behind the offset early does not move it.
    // The line loses its id and would fail with a different message, so the test can tell which
    // one was reported.
    two_bad.replace(late, cut_at.size(), R"({"type":"session_info")");
    // A second brace stands where the first key should begin, hence column 2.
    two_bad.replace(early, 1, "{{");
    const fs::path bad = dir.write("bad.jsonl", header + "\n" + two_bad);
    EXPECT_EQ(SessionFile::open(bad).error(),
              fmt::format("{}: line {}: key must be a string at column 2", bad.string(),
                          2 + lines_of(std::string_view(two_bad).substr(0, early))));

    // The tail has no line feed and does not parse, so it is dropped as torn while all 20000
    // entries before it stay.
    const fs::path torn = dir.write("torn.jsonl", header + "\n" + body + R"({"type":"mess)");
    auto dropped = SessionFile::open(torn);
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_EQ(dropped->entries().size(), static_cast<std::size_t>(kEntries));
    EXPECT_EQ(dropped->warnings().size(), 1u);
}

// Room for the entries is taken by what the file can hold, not by its line feeds: blank lines
// hold no entry, and no entry line is shorter than the smallest entry.
TEST(SessionFile, RoomForEntriesFollowsWhatTheFileCanHold) {
    TempDir dir;
    const std::string header =
        R"({"type":"session","version":3,"id":"s","timestamp":"t","cwd":"/"})";
    // Leaves out parentId and targetId, which a leaf entry may lack, and has nothing in its
    // strings.
    const std::string leaf = R"({"type":"leaf","id":"","timestamp":""})";
    struct Case {
        std::string name;
        std::string body;
        std::size_t entries;
    };
    const Case cases[] = {
        {"blank", std::string(2'000'000, '\n'), 0},
        {"white",
         [] {
             std::string body;
             for (int i = 0; i < 200'000; ++i) body += " \t\r\n";
             return body;
         }(),
         0},
        {"smallest",
         [&] {
             std::string body;
             // One line feed ends the entry and two more make blank lines, so there are three
             // times as many line feeds as entries.
             for (int i = 0; i < 1000; ++i) body += leaf + "\n\n\n";
             return body;
         }(),
         1000},
    };
    for (const Case& c : cases) {
        const fs::path path = dir.write(c.name + ".jsonl", header + "\n" + c.body);
        auto opened = SessionFile::open(path);
        ASSERT_TRUE(opened) << c.name << ": " << opened.error();
        EXPECT_EQ(opened->entries().size(), c.entries) << c.name;
        // One spare place is allowed. For the 1000 smallest entries the bound is 1001: counting
        // line feeds would reserve about 3000, and growing by doubling from one would end at 1024,
        // so both would fail.
        EXPECT_LE(opened->entries().capacity(), c.entries + 1) << c.name;
    }
}

}  // namespace
}  // namespace moxel
