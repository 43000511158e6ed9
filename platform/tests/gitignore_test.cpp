#include "platform/src/gitignore.h"

#include <gtest/gtest.h>

namespace moxel {
namespace {

struct IgnoreCase {
    const char* rules;
    const char* path;
    bool is_dir;
    IgnoreMatch expected;
};

TEST(Gitignore, RuleTable) {
    using enum IgnoreMatch;
    const IgnoreCase cases[] = {
        {"*.o\n", "a/b/c.o", false, ignore},
        {"*.o\n", "c.oo", false, none},
        {"build/\n", "build", true, ignore},
        {"build/\n", "build", false, none},
        {"build/\n", "a/build", true, ignore},
        {"/top\n", "top", false, ignore},
        {"/top\n", "a/top", false, none},
        {"a/b\n", "a/b", false, ignore},
        {"a/b\n", "x/a/b", false, none},
        {"a/*.c\n", "a/b/c.c", false, none},
        {"a/**/c.c\n", "a/b/d/c.c", false, ignore},
        {"**/foo\n", "x/y/foo", true, ignore},
        {"foo/**\n", "foo/x/y", false, ignore},
        {"foo/**\n", "foo", true, none},
        {"*.log\n!keep.log\n", "keep.log", false, whitelist},
        {"!keep.log\n*.log\n", "keep.log", false, ignore},  // the last rule decides
        {"\\#x\n", "#x", false, ignore},
        {"#x\n", "#x", false, none},
        {"\\!x\n", "!x", false, ignore},
        {"x \n", "x", false, ignore},
        {"x\\ \n", "x ", false, ignore},
        {"x\\ \n", "x", false, none},
        {"x\r\n", "x", false, ignore},
        {"\xEF\xBB\xBF"
         "a\nb\n",
         "a", false, ignore},  // a byte-order mark is not part of the first rule
        {"b\n\xEF\xBB\xBF"
         "a\n",
         "a", false, none},                      // only at the very start
        {"foo\\\\ \n", "foo\\", false, ignore},  // the blank after an escaped backslash goes
        {"foo\\\\ \n", "foo\\ ", false, none},
        {"x\\  \n", "x ", false, ignore},  // an escaped blank stays, the plain one after it goes
        {"x\\\\\\ \n", "x\\ ", false, ignore},
        {"x\t\n", "x", false, none},  // only blanks are trimmed, not tabs
        {"[\n", "[", false, none},    // an invalid glob is skipped
        // Names, paths and extensions are looked up; the last rule still decides across kinds.
        {"!*.o\nfoo.o\n", "foo.o", false, ignore},
        {"foo.o\n!*.o\n", "foo.o", false, whitelist},
        {"*.o\n!/a.o\n", "a.o", false, whitelist},
        {"*.o\n!/a.o\n", "b/a.o", false, ignore},
        {"!/a.o\n*.o\n", "a.o", false, ignore},
        {"*.d\n!*.d/\n", "x.d", false, ignore},
        {"*.d\n!*.d/\n", "x.d", true, whitelist},
        {"x.d\nx.d/\n!x.d/\n", "x.d", false, ignore},
        {"*.gz\n!*.tar.gz\n", "a.tar.gz", false, whitelist},
        {"!*.tar.gz\n*.gz\n", "a.tar.gz", false, ignore},
        {"*.gz\n!a*\n", "a.gz", false, whitelist},
        {"!a*\n*.gz\n", "a.gz", false, ignore},
        {"*.o\n", ".o", false, ignore},
        {"*.o\n", "o", false, none},
        {"*.o\n", "a.o.c", false, none},
        {"\n\n/\n!\n", "a", false, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Gitignore::parse(c.rules).match(c.path, c.is_dir), c.expected)
            << "rules " << c.rules << " path " << c.path;
    }
}

TEST(Gitignore, ExcludesFileSetting) {
    EXPECT_EQ(excludes_file_setting("[core]\n\texcludesFile = ~/x\n"), "~/x");
    EXPECT_EQ(excludes_file_setting("[Core]\n  EXCLUDESFILE=\"/a b\"\n"), "/a b");
    EXPECT_EQ(excludes_file_setting("[user]\n\texcludesFile = no\n"), std::nullopt);
    EXPECT_EQ(excludes_file_setting("[core]\nexcludesfile = a\n[core]\nexcludesfile = b\n"), "b");
}

}  // namespace
}  // namespace moxel
