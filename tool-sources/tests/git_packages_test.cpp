// Packages from real git repositories, served by `git daemon` on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/src/process.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "tool-sources/src/packages/git_commands.h"
#include "tool-sources/src/packages/installation.h"
#include "tool-sources/src/packages/package_commands.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& file, std::string_view text) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next git command looks at it.
    std::ofstream(file, std::ios::binary) << text;
}

// A port that was free a moment ago.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which makes bind choose an unused one; getsockname then writes the chosen
    // port back into this struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Opens a connection and drops it at once, just to learn whether something is listening on the
// port.
bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A repository "repo" served over git://127.0.0.1:{port}/repo:
//   main:    "one" (tag v0) -> "two"
//   feature: "two" -> adds feature.txt
class GitServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the first git command, since git and the daemon inherit it. The machine's own
        // git settings are shut out, and the fixed identity lets commits work where none is
        // configured.
        env.set("GIT_CONFIG_GLOBAL", "/dev/null")
            .set("GIT_CONFIG_NOSYSTEM", "1")
            .set("GIT_AUTHOR_NAME", "Test")
            .set("GIT_AUTHOR_EMAIL", "test@example.com")
            .set("GIT_COMMITTER_NAME", "Test")
            .set("GIT_COMMITTER_EMAIL", "test@example.com");
        repo = tree.mkdir("served/repo");
        // The branch is named here because git's default name for it can differ between machines.
        git({"init", "-q", "-b", "main"});
        commit_file("a.txt", "one");
        git({"tag", "v0"});
        // The same commit as tag v0, so the tests can ask for "one" by tag and by commit id.
        first_commit = head();
        commit_file("a.txt", "two");
        git({"checkout", "-q", "-b", "feature"});
        commit_file("feature.txt", "feature");
        // HEAD of the served repository decides what a clone without a rev gets, so it has to
        // point at main again.
        git({"checkout", "-q", "main"});

        port = free_port();
        SpawnOptions options;
        options.program = "git";
        // --base-path makes "/repo" in an address mean served/repo, and --export-all serves it
        // without the marker file git daemon otherwise asks for.
        options.args = {"daemon",
                        "--export-all",
                        "--reuseaddr",
                        "--listen=127.0.0.1",
                        "--port=" + std::to_string(port),
                        "--base-path=" + (tree.path() / "served").string(),
                        (tree.path() / "served").string()};
        options.stdout_mode = StdioMode::Null;
        options.stderr_mode = StdioMode::Null;
        // The daemon runs below the git command and starts further processes for its connections,
        // so the whole group has to be killed, not just the process spawned here.
        options.new_process_group = true;
        options.kill_on_drop = KillOnDrop::Group;
        auto started = ChildProcess::spawn(options);
        ASSERT_TRUE(started) << started.error();
        daemon.emplace(std::move(*started));
        // At most 500 tries with 20 ms between them, about 10 seconds, since the daemon needs a
        // moment before it listens.
        for (int attempt = 0; attempt < 500 && !accepts_connections(port); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(accepts_connections(port)) << "git daemon did not start";
        address = "git://127.0.0.1:" + std::to_string(port) + "/repo";
    }

    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    void git(const std::vector<std::string>& args) {
        const Status ran = run_git(args, repo);
        ASSERT_TRUE(ran) << ran.error();
    }

    void commit_file(const std::string& name, const std::string& text) {
        write_text(repo / name, text);
        git({"add", name});
        git({"commit", "-q", "-m", name + " " + text});
    }

    // The commit id of HEAD, read through the refs since run_git drops git's output.
    std::string head() {
        const std::string ref = read_text(repo / ".git/HEAD");
        // HEAD reads "ref: refs/heads/main\n", 21 characters with the blank at 4, so 21 - 4 - 2 =
        // 15 characters from 5 on give "refs/heads/main", without the newline.
        const std::string branch = ref.substr(ref.find(' ') + 1, ref.size() - ref.find(' ') - 2);
        // Works because the branch was just committed to, which leaves its ref in a file of its
        // own.
        std::string id = read_text(repo / ".git" / branch);
        while (!id.empty() && id.back() == '\n') id.pop_back();
        return id;
    }

    fs::path config() const { return tree.path() / "config"; }
    fs::path project() const { return tree.mkdir("project"); }

    ScopedEnv env;
    TempDir tree;
    fs::path repo;
    std::string first_commit;
    int port = 0;
    std::string address;
    // Declared last so that it is destroyed first: the daemon is killed before the folder it
    // serves goes away.
    std::optional<ChildProcess> daemon;
};

TEST_F(GitServer, InstallUpdateToBranchTagAndCommitListAndRemove) {
    const fs::path clone = config() / ("git/127.0.0.1:" + std::to_string(port) + "/repo");
    const auto installed =
        ensure_package(config(), project(), GitDependency{address, std::nullopt});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, clone);
    EXPECT_EQ(read_text(clone / "a.txt"), "two");

    // The manifest names the package; each update switches it to the manifest's rev.
    const auto update_to = [&](std::optional<std::string> rev) {
        const Manifest manifest{{{"repo", GitDependency{address, rev}}}, std::nullopt};
        return update_packages(config(), project(), manifest, std::nullopt);
    };
    // The updates below build on each other: each starts from the checkout the one before it left.
    EXPECT_EQ(update_to("feature"),
              (std::vector<PackageUpdate>{{"repo", PackageUpdateResult::updated, {}}}));
    EXPECT_EQ(read_text(clone / "feature.txt"), "feature");
    EXPECT_EQ(update_to("v0").at(0).result, PackageUpdateResult::updated);
    EXPECT_EQ(read_text(clone / "a.txt"), "one");
    // The file exists only on feature, so its absence proves that the switch to v0 also removes
    // files.
    EXPECT_FALSE(fs::exists(clone / "feature.txt"));
    // This is the commit v0 names, so a.txt keeps its text; the step shows that a bare commit id
    // is accepted as a rev.
    EXPECT_EQ(update_to(first_commit).at(0).result, PackageUpdateResult::updated);
    EXPECT_EQ(read_text(clone / "a.txt"), "one");
    EXPECT_EQ(update_to("main").at(0).result, PackageUpdateResult::updated);
    EXPECT_EQ(read_text(clone / "a.txt"), "two");

    // An unknown rev is reported in the package's own entry. The suffix ^{commit} makes git insist
    // that the rev leads to a commit.
    const auto missing = update_to("no-such-rev");
    EXPECT_EQ(missing.at(0).result, PackageUpdateResult::failed);
    EXPECT_NE(missing.at(0).error.find(
                  "git rev-parse --verify --end-of-options no-such-rev^{commit} failed: "),
              std::string::npos)
        << missing.at(0).error;

    // list shows the clone as ok and a package that was never cloned as missing.
    Manifest manifest{
        {{"repo", GitDependency{address, std::nullopt}},
         {"absent",
          GitDependency{"git://127.0.0.1:" + std::to_string(port) + "/absent", std::nullopt}}},
        std::nullopt};
    // list_packages is given only the two folders, so the manifest has to be on disk first.
    ASSERT_TRUE(write_manifest(project(), manifest));
    const auto listed = list_packages(config(), project());
    ASSERT_EQ(listed.size(), 2u);
    // The list is ordered by name, so "absent" comes first although the manifest above was built
    // with "repo" first.
    EXPECT_EQ(listed[0].root, std::nullopt);
    EXPECT_EQ(listed[1].root, clone);
    EXPECT_EQ(package_list_text(listed),
              "NAME                    STATUS  SOURCE\n"
              "absent                  missing git git://127.0.0.1:" +
                  std::to_string(port) +
                  "/absent\n"
                  "repo                    ok      git " +
                  address + "\n");

    // A clone that fails reports git's error output.
    const auto absent = ensure_package(config(), project(), manifest.dependencies.at("absent"));
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().starts_with("git clone --depth 1 -- git://127.0.0.1:"))
        << absent.error();

    // The package is given by name; the manifest supplies the address from which its clone folder
    // follows.
    ASSERT_TRUE(remove_package_clone(config(), project(), manifest, "repo"));
    EXPECT_FALSE(fs::exists(clone));
}

TEST_F(GitServer, FreshCloneWithRev) {
    const auto branch = ensure_package(config(), project(), GitDependency{address, "feature"});
    ASSERT_TRUE(branch) << branch.error();
    EXPECT_EQ(read_text(*branch / "feature.txt"), "feature");
    // The next case uses the same address and therefore the same folder, which must be gone for it
    // to be a fresh clone too.
    fs::remove_all(*branch);

    // The remote has no "origin/main", so the fetch fails; the clone itself has it.
    const auto local = ensure_package(config(), project(), GitDependency{address, "origin/main"});
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(read_text(*local / "a.txt"), "two");
    fs::remove_all(*local);

    // A rev that looks like an option is only ever a rev; the clone stays after the failure.
    const fs::path marker = tree.path() / "marker";
    const auto option = ensure_package(
        config(), project(), GitDependency{address, "--upload-pack=touch " + marker.string()});
    ASSERT_FALSE(option);
    // git's --upload-pack names a program to run, so the marker would exist had the rev been taken
    // as an option.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::exists(config() / ("git/127.0.0.1:" + std::to_string(port) + "/repo/.git")));
}

TEST_F(GitServer, UpdateWithoutRevChangesNoWorkingFile) {
    const auto installed =
        ensure_package(config(), project(), GitDependency{address, std::nullopt});
    ASSERT_TRUE(installed) << installed.error();
    // SetUp left the repository on main, so the remote's main moves on to "three" while the clone
    // still holds "two".
    commit_file("a.txt", "three");
    write_text(*installed / "local.txt", "mine");

    // Succeeds without moving the checkout: a.txt keeps the old text although the remote is ahead,
    // and the untracked file stays.
    ASSERT_TRUE(update_git_checkout(*installed, std::nullopt));
    EXPECT_EQ(read_text(*installed / "a.txt"), "two");
    EXPECT_EQ(read_text(*installed / "local.txt"), "mine");

    // Installing again updates the same clone.
    EXPECT_EQ(ensure_package(config(), project(), GitDependency{address, "main"}), *installed);
    EXPECT_EQ(read_text(*installed / "a.txt"), "three");
}

TEST(Git, ErrorTexts) {
    TempDir tree;
    // The temporary folder belongs to no repository, so git gives up before it looks for
    // "nothing". The whole text is compared, so git's message must arrive without its final
    // newline.
    EXPECT_EQ(run_git({"rev-parse", "--verify", "-q", "nothing"}, tree.path()),
              Status(fail("git rev-parse --verify -q nothing failed: fatal: not a git repository "
                          "(or any of the parent directories): .git")));
    {
        ScopedEnv env;
        // This folder was never created, so no git can be found there. A program that cannot be
        // started has a different text from one that ran and failed.
        env.set("PATH", (tree.path() / "empty").string());
        EXPECT_EQ(run_git({"--version"}),
                  Status(fail("failed to run git: No such file or directory")));
    }
    // Finds git again only because PATH is restored when env leaves the block above.
    EXPECT_TRUE(run_git({"--version"}));
}

}  // namespace
}  // namespace moxel
