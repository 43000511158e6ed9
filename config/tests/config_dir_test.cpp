/*
 * Checks the order in which the configuration folder is chosen: MOXEL_CONFIG_DIR if it holds
 * usable text, then .moxel under HOME, then .moxel under the home folder in the password database.
 * The config_dir tests set or unset both variables, so the caller's environment does not decide
 * the result.
 */
#include "config/src/config_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/testing/scoped_env.h"

namespace moxel {
namespace {

using testing::ScopedEnv;

TEST(ConfigDir, ExplicitFolderIsUsedAsGivenEvenWhenMissing) {
    ScopedEnv env;
    env.set("MOXEL_CONFIG_DIR", "relative/not-there").set("HOME", "/home/someone");
    EXPECT_EQ(config_dir(), std::filesystem::path("relative/not-there"));
}

TEST(ConfigDir, EmptyOrNonUtf8VariableCountsAsUnset) {
    for (const std::string& value : {std::string(), std::string("/tmp/\xff\xfe")}) {
        ScopedEnv env;
        env.set("MOXEL_CONFIG_DIR", value).set("HOME", "/home/someone");
        EXPECT_EQ(config_dir(), std::filesystem::path("/home/someone/.moxel")) << value;
    }
}

TEST(ConfigDir, UnsetVariableUsesHomeFolder) {
    ScopedEnv env;
    env.unset("MOXEL_CONFIG_DIR").set("HOME", "/home/someone");
    EXPECT_EQ(config_dir(), std::filesystem::path("/home/someone/.moxel"));
}

TEST(ConfigDir, EmptyHomeFallsBackToPasswordDatabase) {
    // The expected folder comes from the running user's own entry, so the test fits whichever
    // account runs it.
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0')
        GTEST_SKIP() << "no password database entry";
    ScopedEnv env;
    env.unset("MOXEL_CONFIG_DIR").set("HOME", "");
    EXPECT_EQ(config_dir(), std::filesystem::path(entry->pw_dir) / ".moxel");
}

TEST(ConfigDir, DocsFolderIsInsideConfigFolder) {
    EXPECT_EQ(docs_dir("/c"), std::filesystem::path("/c/docs"));
}

}  // namespace
}  // namespace moxel
