/*
 * Pins down how the text of a git source is read in three ways: as a host and path, as a folder in
 * the package cache, and as the address handed to git clone. Fixed tables cover the first and
 * last, while the cache folder is also tried with random texts. Nothing here runs git or touches
 * the disk; the functions are compared by their return values alone.
 */
#include "tool-sources/src/packages/git_source.h"

#include <gtest/gtest.h>

#include <random>

namespace moxel {
namespace {

namespace fs = std::filesystem;

// Five forms with five endings make 25 texts with one result. Scheme, "git@", trailing slashes and
// ".git" are dropped, but the host keeps its capital letter.
TEST(GitSource, EveryFormOfOneRepositoryGivesTheSameCacheFolder) {
    const std::string forms[] = {"https://H.org/owner/repo", "http://H.org/owner/repo",
                                 "ssh://git@H.org/owner/repo", "git@H.org:owner/repo",
                                 "H.org/owner/repo"};
    for (const std::string& form : forms) {
        for (const std::string suffix : {"", ".git", "/", ".git/", "//"}) {
            const std::string text = form + suffix;
            EXPECT_EQ(parse_git_source(text), (GitSource{"H.org", "owner/repo"})) << text;
            EXPECT_EQ(package_cache_dir("/cfg", text), fs::path("/cfg/git/H.org/owner/repo"))
                << text;
        }
    }
}

TEST(GitSource, ParseTable) {
    const std::pair<std::string, GitSource> cases[] = {
        {"owner/repo", {"github.com", "owner/repo"}},
        {"repo", {"github.com", "repo"}},
        {"git://h.org/a/b.git.git", {"h.org", "a/b"}},
        {"ssh://me@h.org:2222/a/b", {"me@h.org:2222", "a/b"}},
        {"https://h.org:8443/a/b", {"h.org:8443", "a/b"}},
        {"https://h.org", {"h.org", ""}},
        {"git@h.org", {"h.org", ""}},
        {"git@h.org:/abs/path", {"h.org", "/abs/path"}},
        {"h.org", {"h.org", ""}},
        {"file:///tmp/x", {"github.com", "file:///tmp/x"}},
        {"", {"github.com", ""}},
    };
    for (const auto& [text, source] : cases) EXPECT_EQ(parse_git_source(text), source) << text;
    EXPECT_EQ(package_cache_dir("/cfg", "https://h.org/"), fs::path("/cfg/git/h.org"));
    // The ".." parts are left out, not resolved; resolving them would give b/c instead of
    // h.org/a/b/c.
    EXPECT_EQ(package_cache_dir("/cfg", "h.org/a/../../b/./c"), fs::path("/cfg/git/h.org/a/b/c"));
    EXPECT_EQ(package_cache_dir("/cfg", "https://../x"), fs::path("/cfg/git/x"));
    // An absolute path must lose its leading slash first, since joining it to a std::filesystem
    // path would replace the cache folder.
    EXPECT_EQ(package_cache_dir("/cfg", "git@/etc/passwd"), fs::path("/cfg/git/etc/passwd"));
}

// No source text, however odd, yields a cache folder outside the git cache.
TEST(GitSource, CacheFolderNeverLeavesTheGitCache) {
    const std::string pieces[] = {"/", ".",     "..",   "../", "/..", ":",  "@",        "git@",
                                  "a", "h.org", ".git", "~",   "//",  "\\", "https://", "ssh://"};
    // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
    std::mt19937 random(12345);
    // Both bounds are inclusive, hence the - 1.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 10);
    const fs::path cache = git_cache_dir("/cfg");
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
        const fs::path folder = package_cache_dir("/cfg", text).lexically_normal();
        // A folder outside the cache would give a path starting with ".."; the cache folder itself
        // gives "." and passes.
        const fs::path relative = folder.lexically_relative(cache);
        ASSERT_FALSE(relative.empty()) << text;
        ASSERT_NE(*relative.begin(), "..") << text;
    }
}

TEST(GitSource, CloneAddresses) {
    const std::pair<std::string, std::string> accepted[] = {
        {"owner/repo", "https://github.com/owner/repo"},
        {"h.org/owner/repo.git", "https://h.org/owner/repo.git"},
        {"https://h.org/o/r", "https://h.org/o/r"},
        {"http://h.org/o/r", "http://h.org/o/r"},
        {"ssh://git@h.org/o/r", "ssh://git@h.org/o/r"},
        {"ssh://me@h.org:22/o/r", "ssh://me@h.org:22/o/r"},
        {"git://127.0.0.1:9418/repo", "git://127.0.0.1:9418/repo"},
        {"git@h.org:o/r.git", "git@h.org:o/r.git"},
        {"-owner/repo", "https://github.com/-owner/repo"},
    };
    for (const auto& [text, address] : accepted)
        EXPECT_EQ(git_clone_address(text), address) << text;

    const std::pair<std::string, std::string> refused[] = {
        {"", "empty source"},
        {"file:///tmp/repo", "use an https, http, ssh or git address"},
        {"ftp://h.org/o/r", "use an https, http, ssh or git address"},
        {"ext::sh -c touch% /tmp/pwned", "blanks and control characters are not allowed"},
        {"ext::sh", "remote helpers are not allowed"},
        {"fd::3", "remote helpers are not allowed"},
        {"/srv/repo", "local folders are path dependencies"},
        {"./repo", "local folders are path dependencies"},
        {"../repo", "local folders are path dependencies"},
        {"~/repo", "local folders are path dependencies"},
        {"https:///o/r", "empty host"},
        {"git@:o/r", "empty host"},
        {"https://h.org", "empty path"},
        {"https://h.org/", "empty path"},
        {"git@h.org", "empty path"},
        {"h.org", "empty path"},
        {"h.org/", "empty path"},
        {"git@-oProxyCommand=x:o/r", "invalid host"},
        {"me@h.org:o/r", "invalid host"},
        {"https://h.org/o/../r", "'.' and '..' are not allowed in the path"},
        {"owner/./repo", "'.' and '..' are not allowed in the path"},
        {"owner/repo\n", "blanks and control characters are not allowed"},
    };
    for (const auto& [text, reason] : refused) {
        EXPECT_EQ(git_clone_address(text),
                  Result<std::string>(fail("unsupported git source '" + text + "': " + reason)))
            << text;
    }
}

}  // namespace
}  // namespace moxel
