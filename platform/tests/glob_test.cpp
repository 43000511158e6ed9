/*
 * Pins down the glob matcher: which patterns match which paths, and which patterns fail to compile
 * and with what text. Tables of cases run through a loop that compiles a pattern, asserts that it
 * compiled (or did not) and only then asks for the match or the error. Further tests cover
 * patterns built to be costly: very deep groups, which must be refused, and many stars, which must
 * not make matching explode.
 */
#include "platform/src/glob.h"

#include <gtest/gtest.h>

namespace moxel {
namespace {

struct GlobCase {
    const char* pattern;
    // When true, `*`, `?` and classes do not match "/"; `**` as a whole path component still
    // crosses it.
    bool literal_separator;
    const char* path;
    bool matches;
};

TEST(Glob, MatchTable) {
    const GlobCase cases[] = {
        // "*" crosses "/" unless the separator is literal.
        {"*.ts", false, "a.ts", true},
        {"*.ts", false, "src/deep/a.ts", true},
        {"*.ts", true, "src/a.ts", false},
        {"*.ts", true, "a.ts", true},
        {"*.ts", false, "a.tsx", false},
        {"src/*.ts", false, "/root/src/a.ts", false},
        {"*src/*.ts", false, "/root/src/x/a.ts", true},
        {"a*", true, "abc", true},
        {"a*", true, "ab/c", false},
        {"a*", false, "ab/c", true},
        {"*", true, "", true},
        {"*", true, "a\xFF b", true},
        {"*", true, "a/b", false},
        {"*", false, "a/b", true},
        // "?" and classes.
        {"?.rs", true, "a.rs", true},
        {"?.rs", true, "/.rs", false},
        {"a?c", false, "a/c", true},
        {"a?c", false,
         "a\xC3\xA9"
         "c",
         true},  // one character, two bytes
        {"a?c", false, "a\xC3\xA9", false},
        {"?", false, "\xC3\xA9", true},
        {"[abc].x", true, "b.x", true},
        {"[!abc].x", true, "d.x", true},
        {"[^abc].x", true, "a.x", false},
        {"[a-c]", true, "b", true},
        {"[a-c]", true, "d", false},
        {"[]]", true, "]", true},
        {"[a-]", true, "-", true},
        {"a[/]b", true, "a/b", false},
        {"a[/]b", false, "a/b", true},
        {"[\\]]", true, "]", true},
        // "**" as a whole component.
        {"**", true, "a/b/c", true},
        {"**/foo", true, "foo", true},
        {"**/foo", true, "a/b/foo", true},
        {"**/foo", true, "a/xfoo", false},
        {"**/*.rs", true, "a/b/c.rs", true},
        {"**/*.rs", true, "c.rs", true},
        {"**/*.rs", true, "a.rs/b", false},
        {"a/**/b", true, "a/b", true},
        {"a/**/b", true, "a/x/y/b", true},
        {"a/**/b", true, "ab", false},
        {"a/**", true, "a/x/y", true},
        {"a/**", true, "a", false},
        {"/**/x", true, "/x", true},
        {"/**/x", true, "/q/x", true},
        {"src/**/*.spec.ts", true, "src/a/b.spec.ts", true},
        {"src/**/*.spec.ts", true, "src/b.spec.ts", true},
        {"a**b", true, "axxb", true},
        {"a**b", true, "ax/xb", false},
        {"**/src/*.rs", true, "x/src/a.rs", true},
        {"**/src/*.rs", true, "src/a.rs", true},
        {"**/src/*.rs", true, "src/x/a.rs", false},
        // Alternatives, nested too.
        {"*.{ts,tsx}", true, "a.tsx", true},
        {"*.{ts,tsx}", true, "a.js", false},
        {"{a,b{c,d}}", true, "bd", true},
        {"{a,b{c,d}}", true, "b", false},
        {"x{,y}", true, "x", true},
        {"{**/a,b}", true, "q/a", true},
        {"a,b", true, "a,b", true},
        {"a}b", true, "a}b", true},
        // Escapes.
        {"\\*", true, "*", true},
        {"\\*", true, "a", false},
        {"a\\[b", true, "a[b", true},
        // Literal bytes that are not UTF-8 match themselves.
        {"a\xFF", true, "a\xFF", true},
        {"*\xFF", true, "b\xFF", true},
        {"", true, "", true},
        {"", true, "a", false},
        // The text a match must start with, end with or hold, around classes and stars.
        {"\\#*#", true, "#a#", true},
        {"\\#*#", true, "#a", false},
        {"\\#*#", true, "a#", false},
        {"*.so.[0-9]*", true, "libz.so.1.2", true},
        {"*.so.[0-9]*", true, "libz.so", false},
        {"*.so.[0-9]*", true, "libz.so.x", false},
        {"[ab]\xC3\xA9x*y", true, "a\xC3\xA9xzy", true},
        {"[ab]\xC3\xA9x*y", true, "a\xFFxzy", false},
        {"?\xFFx*", true, "a\xFFxz", true},
    };
    for (const auto& c : cases) {
        GlobOptions options;
        options.literal_separator = c.literal_separator;
        auto glob = Glob::compile(c.pattern, options);
        // Ends the test here, since a failed compile leaves no glob to match with; a wrong match
        // below is only recorded and the loop goes on.
        ASSERT_TRUE(glob) << c.pattern << ": " << glob.error();
        EXPECT_EQ(glob->matches(c.path), c.matches) << "pattern " << c.pattern << " path " << c.path
                                                    << " literal_separator " << c.literal_separator;
    }
}

TEST(Glob, BackslashIsOrdinaryWithoutEscapes) {
    GlobOptions options;
    options.backslash_escape = false;
    // The pattern is `a\*`: with escapes off, a letter, a literal backslash and a star. So it
    // takes `a\bc`, the star covering `bc`, and rejects `a*`, which has no backslash.
    auto glob = Glob::compile("a\\*", options);
    ASSERT_TRUE(glob);
    EXPECT_TRUE(glob->matches("a\\bc"));
    EXPECT_FALSE(glob->matches("a*"));
}

TEST(Glob, CompileErrorsNameThePatternAndTheFault) {
    // A "]" right after "[" counts as a member, so "[]" is still open at its end. In "{a,{b}" the
    // one closing brace ends the inner group and leaves the outer one open.
    const std::pair<const char*, const char*> cases[] = {
        {"[ab", "'[ab': unclosed character class; missing ']'"},
        {"[]", "'[]': unclosed character class; missing ']'"},
        {"{ab", "'{ab': unclosed alternate group; missing '}'"},
        {"{a,{b}", "'{a,{b}': unclosed alternate group; missing '}'"},
        {"a\\", "'a\\': dangling '\\'"},
        {"[z-a]", "'[z-a]': invalid range; 'z' > 'a'"},
    };
    for (const auto& [pattern, message] : cases) {
        auto glob = Glob::compile(pattern);
        ASSERT_FALSE(glob) << pattern;
        EXPECT_EQ(glob.error(), message);
    }
}

// Patterns come from the model: deep brace nesting is refused instead of overflowing the stack.
TEST(Glob, DeepGroupNestingIsRefused) {
    // nested(2) gives "{{a}}", which means plain "a" at whatever depth.
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '{') + "a" + std::string(depth, '}');
    };
    // The limit is tested from both sides: 64 levels compile and match, 65 are refused.
    auto deepest = Glob::compile(nested(64));
    ASSERT_TRUE(deepest) << deepest.error();
    EXPECT_TRUE(deepest->matches("a"));
    EXPECT_EQ(Glob::compile(nested(65)).error(),
              "'" + nested(65) + "': alternate groups nested deeper than 64 levels");
    // The first pattern never closes its braces and still gets the depth error, not the one for a
    // missing "}": the limit has to act on the way down, before the end of the pattern is seen.
    // The third starts with plain text, so there the groups are not the first thing parsed.
    for (const std::string& pattern :
         {std::string(50'000, '{'), nested(50'000), "x/" + nested(50'000)}) {
        auto glob = Glob::compile(pattern, {.literal_separator = true});
        ASSERT_FALSE(glob);
        EXPECT_TRUE(glob.error().ends_with("alternate groups nested deeper than 64 levels"));
    }
}

TEST(Glob, ManyStarsStayLinear) {
    // The text has no "b", so no placing of the stars can succeed, and a matcher that tried them
    // all would run practically without end. No time is measured: such a matcher shows by the test
    // not finishing.
    auto glob = Glob::compile("*a*a*a*a*a*a*a*a*a*b", {.literal_separator = true});
    ASSERT_TRUE(glob);
    EXPECT_FALSE(glob->matches(std::string(20000, 'a')));
}

}  // namespace
}  // namespace moxel
