#include "auth/src/auth_lock.h"

#include <gtest/gtest.h>

#include "auth/src/auth_store.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

TEST(AuthLock, HeldLockKeepsOthersOutUntilReleased) {
    testing::TempDir dir;
    const fs::path path = auth_lock_path(dir.path());
    {
        const AuthLock first = acquire_auth_lock(path);
        ASSERT_TRUE(first.held());
        const AuthLock second = acquire_auth_lock(path, std::chrono::milliseconds(60));
        EXPECT_FALSE(second.held());
    }
    EXPECT_TRUE(fs::exists(path));  // the file stays; only the lock goes
    EXPECT_TRUE(acquire_auth_lock(path, std::chrono::milliseconds(0)).held());
}

TEST(AuthLock, LeftoverLockFileIsNotStale) {
    testing::TempDir dir;
    dir.write("auth.json.lock", "");
    EXPECT_TRUE(acquire_auth_lock(auth_lock_path(dir.path()), std::chrono::milliseconds(0)).held());
}

TEST(AuthLock, MissingFolderGivesLockThatIsNotHeld) {
    testing::TempDir dir;
    const AuthLock lock = acquire_auth_lock(dir.path() / "missing" / "auth.json.lock");
    EXPECT_FALSE(lock.held());
}

TEST(AuthLock, RefreshWriteBackRunsUnderTheLockItHolds) {
    testing::TempDir dir;
    ASSERT_TRUE(store_api_key(dir.path(), "openai", "k"));
    const AuthLock lock = acquire_auth_lock(auth_lock_path(dir.path()));
    ASSERT_TRUE(lock.held());
    ASSERT_TRUE(store_oauth_credential(dir.path(), "anthropic", {"r2", "a2", 99}, lock));
    EXPECT_EQ(load_auth_file(dir.path()).size(), 2u);
}

}  // namespace
}  // namespace moxel
