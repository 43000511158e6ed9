/*
 * Runs the parallel folder walk over small trees in temporary folders and compares what it visits
 * with ripgrep, fd and git, or with expectations written out by hand. IgnoreFixture builds the
 * tree that most tests share and points HOME and XDG_CONFIG_HOME into it, so that the ignore rules
 * of whoever runs the tests play no part. walk_listing and run_in both return sorted lines, so the
 * order in which threads or tools come upon entries does not matter. A test that needs a tool is
 * skipped where the tool is not installed.
 */
#include "platform/src/walker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using Listing = std::vector<std::string>;

// Every entry below the root: its relative path, "/" after directories.
Listing walk_listing(const fs::path& root, std::size_t threads, bool files_only = false) {
    // The outer lambda below hands out visitors that all push into one list, possibly from several
    // threads at once.
    std::mutex mutex;
    Listing found;
    walk_parallel(root, {.threads = threads}, [&] {
        return [&](const WalkEntry& entry) {
            // The root is visited too, at depth 0, but the reference tools print only what lies
            // below it.
            if (entry.depth == 0) return WalkControl::proceed;
            // Leaving a folder out of the list must not keep the walk out of it, hence proceed
            // here as well.
            if (files_only && entry.kind != EntryKind::file) return WalkControl::proceed;
            std::string line(entry.relative_path());
            // The slash goes on before the sort, so that both sides are ordered by the same text.
            if (entry.is_directory()) line += "/";
            std::lock_guard lock(mutex);
            found.push_back(std::move(line));
            return WalkControl::proceed;
        };
    });
    std::sort(found.begin(), found.end());
    return found;
}

bool has_program(const char* name) {
    // "command" is built into the shell, and std::system runs its argument through one; the exit
    // status is 0 only when the name is found.
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The sorted output lines of a reference tool run in `dir`, cut at `separator`.
Listing run_in(const fs::path& dir, const std::string& command, char separator = '\n') {
    // The tool runs inside the folder so that it prints relative paths. After a failed cd nothing
    // runs, and the empty listing trips the callers' check that something was expected.
    std::string full = "cd '" + dir.string() + "' && " + command;
    Listing lines;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) return lines;
    std::string line;
    // Read byte by byte because the separator may be NUL, which line-reading calls do not treat as
    // an end. The int keeps EOF apart from a byte 0xFF.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c != separator) {
            line.push_back(static_cast<char>(c));
            continue;
        }
        // Some tools print "./a.txt" where relative_path gives "a.txt".
        if (line.starts_with("./")) line.erase(0, 2);
        lines.push_back(line);
        line.clear();
    }
    ::pclose(pipe);
    std::sort(lines.begin(), lines.end());
    return lines;
}

void touch(const testing::TempDir& dir, std::string_view relative) { dir.write(relative, "x\n"); }

// A repository with nested ignore files of every kind, a nested repository, hidden folders,
// links, and a folder outside any repository.
struct IgnoreFixture {
    testing::TempDir temp;
    testing::ScopedEnv env;
    fs::path repo, plain;

    IgnoreFixture() {
        fs::path home = temp.mkdir("home");
        // Git looks for the user's own rules in $XDG_CONFIG_HOME/git/ignore and for the user's
        // settings in $HOME/.gitconfig, so both variables move.
        env.set("HOME", home.string()).set("XDG_CONFIG_HOME", (home / ".config").string());
        temp.write("home/.config/git/ignore", "*.global\n");

        temp.write("outer/.gitignore", "above_repo.txt\n");  // above the repository: not used
        temp.write("outer/.ignore", "*.dropped\n");          // .ignore counts everywhere
        repo = temp.mkdir("outer/repo");
        // No git init is needed: the .git folder alone marks the top of the repository, and its
        // info/exclude adds one more source of rules.
        temp.mkdir("outer/repo/.git/objects");
        temp.write("outer/repo/.git/info/exclude", "excluded.txt\n");
        temp.write("outer/repo/.gitignore",
                   "# comment\n"
                   "build/\n"
                   "*.log\n"
                   "!keep.log\n"
                   "/root_only.txt\n"
                   "src/**/gen_*\n"
                   "\\#hash.txt\n"
                   "\\!bang.txt\n"
                   "trail\\ \n"
                   "docs/*.md\n"
                   "**/cache\n"
                   "lib/**\n"
                   "!lib/keep.c\n"
                   "dir_only/\n"
                   "crlf.txt\r\n");
        // A .ignore file outranks the git rules: unignored.global comes back although the user's
        // "*.global" names it.
        temp.write("outer/repo/.ignore", "src/deep/x.c\n!unignored.global\n");
        // The deeper file wins: src/important.log returns although the repository's "*.log" covers
        // it, while keep.log needs its exception in the same file as that rule.
        temp.write("outer/repo/src/.gitignore", "*.tmp\n!important.log\n");
        for (const char* file : {"a.log",
                                 "keep.log",
                                 "root_only.txt",
                                 "src/root_only.txt",
                                 "src/deep/gen_a.c",
                                 "src/gen_top.c",
                                 "src/deep/x.c",
                                 "src/deep/y.c",
                                 "src/t.tmp",
                                 "src/important.log",
                                 "build/out.o",
                                 "src/build/inner.o",
                                 ".hidden/h.txt",
                                 ".hidden/build",
                                 "excluded.txt",
                                 "src/excluded.txt",
                                 "#hash.txt",
                                 "!bang.txt",
                                 "trail ",
                                 "trail",
                                 "docs/a.md",
                                 "docs/sub/b.md",
                                 "x/cache/c.bin",
                                 "lib/a.c",
                                 "lib/keep.c",
                                 "lib/sub/d.c",
                                 "dir_only",
                                 "crlf.txt",
                                 "above_repo.txt",
                                 "z.global",
                                 "unignored.global",
                                 "q.dropped",
                                 "nested/a.log",
                                 "nested/n.txt"}) {
            touch(temp, std::string("outer/repo/") + file);
        }
        // A .git folder here starts another repository, where the outer .gitignore no longer
        // counts: nested/a.log stays despite "*.log", and n.txt goes by the nested rule.
        temp.mkdir("outer/repo/nested/.git");
        temp.write("outer/repo/nested/.gitignore", "n.txt\n");
        // A link's target is read from the folder that holds the link, so these point into the
        // repository, and "broken" points at nothing. All three are listed as links, without a
        // slash and with nothing below them.
        fs::create_symlink("src/deep/y.c", repo / "link_file");
        fs::create_symlink("src", repo / "link_dir");
        fs::create_symlink("nowhere", repo / "broken");

        // With no repository around it, the .gitignore here has no effect and the .ignore does:
        // b.txt is listed and c.txt is not.
        plain = temp.mkdir("plain");
        temp.write("plain/.gitignore", "b.txt\n");
        temp.write("plain/.ignore", "c.txt\n");
        for (const char* file : {"a.txt", "b.txt", "c.txt", "sub/b.txt", ".dot/d.txt"}) {
            touch(temp, std::string("plain/") + file);
        }
    }
};

TEST(Walker, FilesAgreeWithRipgrep) {
    if (!has_program("rg")) GTEST_SKIP() << "ripgrep is not installed";
    IgnoreFixture fixture;
    for (const fs::path& root : {fixture.repo, fixture.repo / "src", fixture.repo / "lib",
                                 fixture.repo / "nested", fixture.plain}) {
        // Ripgrep leaves out dot files unless told otherwise, while the walk lists them.
        Listing expected = run_in(root, "rg --files --hidden --no-messages");
        ASSERT_FALSE(expected.empty()) << root;
        // One thread and several must give the same set of entries.
        for (std::size_t threads : {1, 4}) {
            EXPECT_EQ(walk_listing(root, threads, true), expected)
                << root << " threads " << threads;
        }
    }
}

TEST(Walker, EntriesAgreeWithFd) {
    if (!has_program("fdfind")) GTEST_SKIP() << "fd-find is not installed";
    IgnoreFixture fixture;
    for (const fs::path& root : {fixture.repo, fixture.repo / "src", fixture.plain}) {
        // Debian installs fd under the name fdfind. It prints folders and links as well as files,
        // so here the whole listing is compared, not just the files.
        Listing expected = run_in(root, "fdfind -H 2>/dev/null");
        ASSERT_FALSE(expected.empty()) << root;
        EXPECT_EQ(walk_listing(root, 3), expected) << root;
    }
}

// Ignore files whose reading is subtle, each in a fresh repository, checked against the files
// that git itself lists as untracked and not ignored.
TEST(Walker, UntrackedFilesAgreeWithGit) {
    if (!has_program("git")) GTEST_SKIP() << "git is not installed";
    struct Tree {
        const char* what;
        std::vector<std::pair<std::string, std::string>> ignore_files;  // path, content
        std::vector<std::string> files;
    };
    const Tree trees[] = {
        {"a byte-order mark before the first rule",
         {{".gitignore",
           "\xEF\xBB\xBF"
           "first.txt\nsecond.txt\n"},
          {"sub/.gitignore",
           "\xEF\xBB\xBF"
           "!first.txt\n"}},
         {"first.txt", "second.txt", "third.txt", "sub/first.txt", "sub/second.txt"}},
        {"trailing blanks, escaped or after an escaped backslash",
         {{".gitignore", "foo\\\\ \nbar\\ \nbaz  \nqux\\  \ntab\t\nc\\\\\\ \n"}},
         {"foo\\", "foo\\ ", "bar", "bar ", "baz", "baz ", "qux", "qux ", "tab", "tab\t", "c\\",
          "c\\ "}},
        {"a mark and blanks in a nested folder's rules",
         {{"a/.gitignore",
           "\xEF\xBB\xBF"
           "*.log \n!keep.log\\\\ \n"}},
         {"a/x.log", "a/keep.log", "a/keep.log\\", "a/b/y.log", "z.log"}},
    };
    testing::TempDir temp;
    testing::ScopedEnv env;
    fs::path home = temp.mkdir("home");
    // GIT_CONFIG_NOSYSTEM keeps git from reading the machine's own settings, which could name a
    // further excludes file.
    env.set("HOME", home.string())
        .set("XDG_CONFIG_HOME", (home / ".config").string())
        .set("GIT_CONFIG_NOSYSTEM", "1");
    int count = 0;
    for (const Tree& tree : trees) {
        std::string name = "tree" + std::to_string(++count);
        fs::path root = temp.mkdir(name);
        // Git itself is asked this time, so the folder must be a real repository, unlike the one
        // in IgnoreFixture.
        ASSERT_EQ(std::system(("git init -q '" + root.string() + "'").c_str()), 0);
        for (const auto& [path, content] : tree.ignore_files)
            temp.write(name + "/" + path, content);
        for (const std::string& file : tree.files) touch(temp, name + "/" + file);

        // Nothing is ever added to the index, so every file that is not ignored counts as
        // untracked. Without -z git would put names holding a backslash or a tab in quotes, and
        // they would not match.
        Listing expected = run_in(root, "git ls-files -z --others --exclude-standard", '\0');
        ASSERT_FALSE(expected.empty()) << tree.what;
        Listing walked = walk_listing(root, 2, true);
        // Git never lists its own folder, but the walk does.
        std::erase_if(walked, [](const std::string& path) { return path.starts_with(".git/"); });
        EXPECT_EQ(walked, expected) << tree.what;
    }
}

TEST(Walker, KnownListingOfTheRepository) {
    IgnoreFixture fixture;
    // Needs no tool, so the rules are checked on every machine. The lines are in byte order, as
    // std::sort leaves them. "x/" is here although everything in it is ignored: a folder is listed
    // for itself, not for its content.
    Listing expected = {
        ".git/",
        ".git/info/",
        ".git/info/exclude",
        ".git/objects/",
        ".gitignore",
        ".hidden/",
        ".hidden/build",
        ".hidden/h.txt",
        ".ignore",
        "above_repo.txt",
        "broken",
        "dir_only",
        "docs/",
        "docs/sub/",
        "docs/sub/b.md",
        "keep.log",
        "lib/",
        "lib/keep.c",
        "link_dir",
        "link_file",
        "nested/",
        "nested/.git/",
        "nested/.gitignore",
        "nested/a.log",
        "src/",
        "src/.gitignore",
        "src/deep/",
        "src/deep/y.c",
        "src/important.log",
        "src/root_only.txt",
        "trail",
        "unignored.global",
        "x/",
    };
    EXPECT_EQ(walk_listing(fixture.repo, 2), expected);
}

TEST(Walker, CoreExcludesFileFromGitConfig) {
    IgnoreFixture fixture;
    // The setting comes after another section and its path starts with "~", so the walk has to
    // find the right section and put HOME in place of the tilde.
    fixture.temp.write("home/.gitconfig",
                       "[user]\n\tname = x\n[core]\n\texcludesFile = ~/my-excludes\n");
    fixture.temp.write("home/my-excludes", "trail\nkeep.log\n");
    Listing listing = walk_listing(fixture.repo, 1, true);
    // Without the setting "trail" is listed, so its absence shows that my-excludes was read.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), "trail"), 0);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), "keep.log"), 1);  // .gitignore's "!" wins
    EXPECT_EQ(std::count(listing.begin(), listing.end(), "z.global"),
              1);  // the default file is replaced
}

TEST(Walker, RootFileAndLinkRoot) {
    IgnoreFixture fixture;
    std::vector<std::pair<std::string, EntryKind>> seen;
    std::mutex mutex;
    auto collect = [&](const fs::path& root) {
        // The list is shared by the three calls below, so each starts by emptying it.
        seen.clear();
        walk_parallel(root, {.threads = 2}, [&] {
            return [&](const WalkEntry& entry) {
                std::lock_guard lock(mutex);
                seen.emplace_back(std::string(entry.path), entry.kind);
                return WalkControl::proceed;
            };
        });
    };
    // A file as the root: one entry, the file itself, even when an ignore rule names it.
    collect(fixture.repo / "a.log");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, (fixture.repo / "a.log").string());
    EXPECT_EQ(seen[0].second, EntryKind::file);
    // A link to a folder as the root is followed.
    collect(fixture.repo / "link_dir");
    // More than the root alone, so the walk went through the link into src.
    EXPECT_GT(seen.size(), 3u);
    // The root is visited before anything below it, and is reported as the folder the link leads
    // to, not as a link.
    EXPECT_EQ(seen.front().second, EntryKind::directory);
    // Nothing at all.
    collect(fixture.repo / "missing");
    EXPECT_TRUE(seen.empty());
}

TEST(Walker, ChildPathsStartWithTheRootAsGiven) {
    IgnoreFixture fixture;
    // The added "." must survive in every path, as in "plain/./sub/b.txt"; a walk that tidied its
    // root would fail the prefix check.
    fs::path root = fixture.plain / ".";
    std::vector<std::string> paths;
    std::mutex mutex;
    walk_parallel(root, {.threads = 1}, [&] {
        return [&](const WalkEntry& entry) {
            std::lock_guard lock(mutex);
            paths.emplace_back(entry.path);
            EXPECT_TRUE(entry.path.starts_with(root.string()));
            return WalkControl::proceed;
        };
    });
    EXPECT_NE(std::find(paths.begin(), paths.end(), (root / "sub/b.txt").string()), paths.end());
}

// Every entry below the root can be reached from the folder it was listed in by its name,
// which is the last component of its path.
TEST(Walker, EntriesOpenFromTheirFolder) {
    IgnoreFixture fixture;
    std::mutex mutex;
    std::size_t checked = 0;
    walk_parallel(fixture.plain, {.threads = 3}, [&] {
        return [&](const WalkEntry& entry) {
            // Held for the whole visit, because the visitors share the plain counter.
            std::lock_guard lock(mutex);
            if (entry.depth == 0) {
                // The root was not listed from any folder, so there is no descriptor to open it
                // from.
                EXPECT_EQ(entry.directory_fd, -1);
                return WalkControl::proceed;
            }
            // Used as a C string, so the path must be followed by a NUL; the comparison below
            // would fail if the name ran on past its end.
            const char* name = entry.path.data() + entry.name_start;
            EXPECT_EQ(fs::path(entry.path).filename().string(), name);
            struct stat by_name, by_path;
            // Neither call follows a link, so both describe the entry itself, and equal inode
            // numbers show that the two ways lead to the same one.
            EXPECT_EQ(::fstatat(entry.directory_fd, name, &by_name, AT_SYMLINK_NOFOLLOW), 0);
            EXPECT_EQ(::lstat(std::string(entry.path).c_str(), &by_path), 0);
            EXPECT_EQ(by_name.st_ino, by_path.st_ino) << entry.path;
            ++checked;
            return WalkControl::proceed;
        };
    });
    // Makes sure that the checks above ran at all.
    EXPECT_GT(checked, 3u);
}

TEST(Walker, QuitStopsTheWalk) {
    testing::TempDir temp;
    // Ten files in each of twenty folders, so there is work for all four threads.
    for (int i = 0; i < 200; ++i)
        temp.write("d" + std::to_string(i % 20) + "/f" + std::to_string(i), "");
    std::atomic<int> visits = 0;
    walk_parallel(temp.path(), {.threads = 4}, [&] {
        return [&](const WalkEntry&) {
            // The count only grows, so every visit from the fifth on asks to quit.
            return ++visits >= 5 ? WalkControl::quit : WalkControl::proceed;
        };
    });
    // Visits under way in other threads may still finish, so the exact number is open. A full walk
    // would make 221: the root, 20 folders and 200 files.
    EXPECT_LT(visits.load(), 200);
}

TEST(Walker, IgnoreFilesCanBeSwitchedOff) {
    IgnoreFixture fixture;
    std::atomic<int> files = 0;
    walk_parallel(fixture.plain, {.threads = 2, .honour_ignore_files = false}, [&] {
        return [&](const WalkEntry& entry) {
            if (entry.kind == EntryKind::file) ++files;
            return WalkControl::proceed;
        };
    });
    // The five files touched by the fixture and the two ignore files themselves; with the rules in
    // force c.txt would be missing.
    EXPECT_EQ(files.load(), 7);
}

}  // namespace
}  // namespace moxel
