/*
 * Pins down how a path argument is resolved against a working folder, and how a path is shortened
 * for display relative to a base. HOME is set through ScopedEnv, so the expected values do not
 * depend on the machine.
 */
#include "config/src/user_path.h"

#include <gtest/gtest.h>

#include "platform/testing/scoped_env.h"

namespace moxel {
namespace {

TEST(ResolveUserPath, ExpandsAtSignTildeAndRelativePaths) {
    testing::ScopedEnv env;
    env.set("HOME", "/home/me");
    const std::filesystem::path cwd = "/work/project";
    // One leading "@" is dropped first, so "@~" is the home folder while "@@x" keeps its second
    // "@". Dots stay as written.
    const struct {
        const char* argument;
        const char* expected;
    } cases[] = {
        {"src/main.cpp", "/work/project/src/main.cpp"},
        {"@src/main.cpp", "/work/project/src/main.cpp"},
        {"@/etc/hosts", "/etc/hosts"},
        {"@@x", "/work/project/@x"},
        {"~", "/home/me"},
        {"@~", "/home/me"},
        {"~/notes.md", "/home/me/notes.md"},
        {"~//etc/passwd", "/etc/passwd"},
        {"~user/file", "/work/project/~user/file"},
        {"", "/work/project"},
        {"@", "/work/project"},
        {"./a/../b", "/work/project/./a/../b"},
        {"/abs/./x", "/abs/./x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_user_path(cwd, c.argument), std::filesystem::path(c.expected))
            << c.argument;
}

TEST(ResolveUserPath, RelativeHomeIsJoinedToWorkingFolder) {
    testing::ScopedEnv env;
    env.set("HOME", "relhome");
    EXPECT_EQ(resolve_user_path("/w", "~/f"), std::filesystem::path("/w/relhome/f"));
}

TEST(RelativeDisplayPath, StripsBaseComponentByComponent) {
    // Whole components are compared, so "/w" is no base of "/work/a"; a path outside the base
    // keeps its full form.
    const struct {
        const char* base;
        const char* path;
        const char* expected;
    } cases[] = {
        {"/w", "/w/src/a.cpp", "src/a.cpp"},
        {"/w/", "/w/src/a.cpp", "src/a.cpp"},
        {"/w", "/w/./src/a.cpp", "src/a.cpp"},
        {"/w/./", "/w//src/./a.cpp", "src/./a.cpp"},
        {"/w", "/w", ""},
        {"/w", "/work/a", "/work/a"},
        {"/w/x", "/w", "/w"},
        {"/w", "relative/a", "relative/a"},
        {"/w", "/w/a/", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relative_display_path(c.base, c.path), c.expected) << c.base << " " << c.path;
}

TEST(RelativeDisplayPath, ReplacesInvalidUtf8) {
    // The byte FF cannot occur in UTF-8 and becomes U+FFFD, encoded as EF BF BD, whether or not
    // the base is stripped.
    EXPECT_EQ(relative_display_path("/w", "/w/a\xff"), "a\xEF\xBF\xBD");
    EXPECT_EQ(relative_display_path("/x", "/w/a\xff"), "/w/a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace moxel
