/*
 * Checks the environment lookup, which tells an empty variable from an unset or invalid one, and
 * the name matching used to find Ghostty.
 */
#include "tui/src/images/terminal_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace moxel {
namespace {

TEST(TerminalEnv, ReadsOnlySetUtf8Variables) {
    ::setenv("MOXEL_TEST_IMAGE_ENV", "Ghostty ✓", 1);
    EXPECT_EQ(env_var_string("MOXEL_TEST_IMAGE_ENV"), "Ghostty ✓");
    ::setenv("MOXEL_TEST_IMAGE_ENV", "", 1);
    EXPECT_EQ(env_var_string("MOXEL_TEST_IMAGE_ENV"), "");
    ::setenv("MOXEL_TEST_IMAGE_ENV", "bad\xff", 1);
    EXPECT_EQ(env_var_string("MOXEL_TEST_IMAGE_ENV"), std::nullopt);
    ::unsetenv("MOXEL_TEST_IMAGE_ENV");
    EXPECT_EQ(env_var_string("MOXEL_TEST_IMAGE_ENV"), std::nullopt);

    // A name with a NUL is not the shorter name before it.
    ::setenv("MOXEL_TEST_IMAGE_ENV", "set", 1);
    // The length is given explicitly, 20 + 1 + 1, because a string built from the bare literal
    // would end at the NUL.
    EXPECT_EQ(env_var_string(std::string("MOXEL_TEST_IMAGE_ENV\0X", 22)), std::nullopt);
    ::unsetenv("MOXEL_TEST_IMAGE_ENV");
}

TEST(TerminalEnv, LowersAsciiOnlyAndFindsGhostty) {
    // "@" and "[" are the neighbours of A to Z in ASCII and must stay. contains_ghostty() is
    // case-sensitive, so callers lower the text first.
    EXPECT_EQ(ascii_lowercase_copy("xterm-GHOSTTY ÄÉ Z@["), "xterm-ghostty ÄÉ z@[");
    EXPECT_TRUE(contains_ghostty(ascii_lowercase_copy("XTERM-GHOSTTY")));
    EXPECT_TRUE(contains_ghostty("ghostty"));
    EXPECT_FALSE(contains_ghostty("Ghostty"));
    EXPECT_FALSE(contains_ghostty("ghost"));
}

}  // namespace
}  // namespace moxel
