/*
 * Tests the lock file that guards auth.json: who gets the lock, how a failure is worded, and that
 * the store functions respect it. Each test works in its own temporary folder.
 */
#include "auth/src/auth_lock.h"

#include <gtest/gtest.h>

#include "auth/src/auth_store.h"
#include "platform/src/fs.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

TEST(AuthLock, HeldLockKeepsOthersOutUntilReleased) {
    testing::TempDir dir;
    const fs::path path = auth_lock_path(dir.path());
    {
        // Owns the lock until the inner block ends; its destruction is what releases it.
        const auto first = acquire_auth_lock(path);
        ASSERT_TRUE(first);
        // The short limit keeps the test quick, as this attempt has to run out of time.
        const auto second = acquire_auth_lock(path, std::chrono::milliseconds(60));
        EXPECT_EQ(second, fail("cannot lock " + path.string() + ": another process holds it"));
    }
    EXPECT_TRUE(fs::exists(path));  // the file stays; only the lock goes
    // With a wait of zero the lock must already be free.
    EXPECT_TRUE(acquire_auth_lock(path, std::chrono::milliseconds(0)));
}

// The mere existence of the file does not mean that the lock is held, so a file left behind blocks
// nobody.
TEST(AuthLock, LeftoverLockFileIsNotStale) {
    testing::TempDir dir;
    dir.write("auth.json.lock", "");
    EXPECT_TRUE(acquire_auth_lock(auth_lock_path(dir.path()), std::chrono::milliseconds(0)));
}

TEST(AuthLock, LockThatCannotBeOpenedIsAnError) {
    testing::TempDir dir;
    const fs::path missing = dir.path() / "missing" / "auth.json.lock";
    EXPECT_EQ(acquire_auth_lock(missing),
              fail("cannot lock " + missing.string() + ": No such file or directory"));
    // A folder in place of the lock file gives a different system error from a missing parent
    // folder.
    ASSERT_TRUE(ensure_private_dir(dir.path() / "auth.json.lock"));
    EXPECT_EQ(acquire_auth_lock(auth_lock_path(dir.path())),
              fail("cannot lock " + auth_lock_path(dir.path()).string() + ": Is a directory"));
}

// A lock file that cannot be taken (a folder in its place, or a root-owned file left by a run
// under sudo) stops every write: nothing is written and the caller hears why.
TEST(AuthLock, StoresAndRemovesWriteNothingWithoutTheLock) {
    testing::TempDir dir;
    ASSERT_TRUE(store_api_key(dir.path(), "openai", "k"));
    const std::string before = read_file(auth_json_path(dir.path())).value_or("");
    // The first store left a lock file here, which must go before a folder can take its name.
    fs::remove(auth_lock_path(dir.path()));
    fs::create_directory(auth_lock_path(dir.path()));
    const std::string expected =
        "cannot lock " + auth_lock_path(dir.path()).string() + ": Is a directory";
    EXPECT_EQ(store_api_key(dir.path(), "groq", "g"), fail(expected));
    EXPECT_EQ(store_oauth_credential(dir.path(), "anthropic", {"r", "a", 1}), fail(expected));
    EXPECT_EQ(remove_credential(dir.path(), "openai"), fail(expected));
    // Compares the whole file, so even a partial write would show.
    EXPECT_EQ(read_file(auth_json_path(dir.path())).value_or(""), before);
}

TEST(AuthLock, RefreshWriteBackRunsUnderTheLockItHolds) {
    testing::TempDir dir;
    ASSERT_TRUE(store_api_key(dir.path(), "openai", "k"));
    const auto lock = acquire_auth_lock(auth_lock_path(dir.path()));
    ASSERT_TRUE(lock);
    // Passing the held lock matters: a second attempt to take it would fail, even within this
    // process.
    ASSERT_TRUE(store_oauth_credential(dir.path(), "anthropic", {"r2", "a2", 99}, *lock));
    // Both providers are present, so the write kept the earlier entry.
    EXPECT_EQ(load_auth_file(dir.path()).size(), 2u);
}

}  // namespace
}  // namespace moxel
