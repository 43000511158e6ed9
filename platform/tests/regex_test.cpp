/*
 * Runs patterns through Regex and RegexCache and checks results, errors and limits. The compiled
 * and matches helpers turn an unexpected compile or match error into a test failure, so the tables
 * need to state only the expected answer. Calls that can fail return a result whose error is
 * separate from "no match": find, for one, gives an error, an empty optional or a match. The limit
 * tests rely on this, because a search that was cut short must not read as a plain false. The
 * cache tests compare object addresses to tell a shared pattern from a recompiled one.
 */
#include "platform/src/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/src/regex_cache.h"

namespace moxel {
namespace {

// A pattern that does not compile is reported as a failure, and the caller still gets a usable
// Regex: (*FAIL) matches nothing, so the test goes on without reading an empty result.
Regex compiled(std::string_view pattern, RegexOptions options = {}) {
    auto regex = Regex::compile(pattern, options);
    if (!regex) {
        ADD_FAILURE() << pattern << ": " << regex.error();
        return std::move(*Regex::compile("(*FAIL)"));
    }
    return std::move(*regex);
}

// A match error counts as a test failure and then reads as false, so a row that expects false
// cannot pass quietly on an error.
bool matches(std::string_view pattern, std::string_view subject, RegexOptions options = {}) {
    auto result = compiled(pattern, options).matches(subject);
    EXPECT_TRUE(result.has_value()) << pattern;
    return result.value_or(false);
}

TEST(Regex, CompileErrorNamesTheFaultAndOffset) {
    auto regex = Regex::compile("^(abc]");
    ASSERT_FALSE(regex.has_value());
    // The pattern is six bytes long, so offset 6 is its end: the ] is an ordinary character there,
    // and the group is still open when the pattern runs out.
    EXPECT_EQ(regex.error(), "missing closing parenthesis at offset 6");
    EXPECT_FALSE(Regex::compile("a\\Cb").has_value());  // \C could split a UTF-8 character
}

TEST(Regex, MatchingTable) {
    RegexOptions caseless;
    caseless.caseless = true;
    RegexOptions ascii_classes;
    ascii_classes.unicode_classes = false;
    RegexOptions ecmascript;
    ecmascript.ecmascript_escapes = true;
    RegexOptions end_only;
    end_only.dollar_end_only = true;
    RegexOptions literal;
    literal.literal = true;
    RegexOptions multiline;
    multiline.multiline = true;
    RegexOptions dot_all;
    dot_all.dot_all = true;
    struct Case {
        const char* pattern;
        std::string subject;
        RegexOptions options;
        bool expected;
    };
    // The defaults show through the paired rows: $ also matches before a final line feed unless
    // dollar_end_only is set, and \w covers é unless unicode_classes is off. The literal row holds
    // an unclosed parenthesis, which could not compile as a normal pattern. The row with invalid
    // bytes splits its string because \xFE followed by b would be read as one longer hex escape;
    // its length of 4 counts a, FF, FE and b.
    const Case cases[] = {
        {"^foo(?=bar)", "foobar", {}, true},  // look-ahead
        {"^foo(?=bar)", "foobaz", {}, false},
        {"(?<!x)y", "xy", {}, false},  // look-behind
        {"(?<!x)y", "zy", {}, true},
        {"^(\\w)\\1$", "aa", {}, true},        // back-reference
        {"^\\w+$", "h\xC3\xA9llo", {}, true},  // \w follows Unicode
        {"^\\w+$", "h\xC3\xA9llo", ascii_classes, false},
        {"^.$", "\xE2\x82\xAC", {}, true},  // . is one character, not one byte
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", caseless, true},
        {"^\\u0041\\u{1F600}$", "A\xF0\x9F\x98\x80", ecmascript, true},
        {"^a$", "a\n", {}, true},
        {"^a$", "a\n", end_only, false},
        {"a.c(", "xa.c(", literal, true},
        {"^b$", "a\nb", multiline, true},
        {"^b$", "a\nb", {}, false},
        {"a.b", "a\nb", dot_all, true},
        {"a.b", "a\nb", {}, false},
        {"b",
         std::string("a\xFF\xFE"
                     "b",
                     4),
         {},
         true},  // invalid UTF-8 does not fail the call
        {"^$", "", {}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matches(c.pattern, c.subject, c.options), c.expected) << c.pattern;
}

TEST(Regex, FindGivesGroupsAndNames) {
    Regex regex = compiled("(?<key>\\w+)=(\\d+)?");
    EXPECT_EQ(regex.capture_count(), 2u);
    EXPECT_EQ(regex.group_number("key"), 1u);
    EXPECT_EQ(regex.group_number("nope"), std::nullopt);
    const std::string subject = "  a=1 b=";
    auto first = regex.find(subject);
    ASSERT_TRUE(first.has_value() && first->has_value());
    // Spans are byte offsets with the end left out: a, = and 1 sit at 2, 3 and 4, so the match is
    // 2 to 5.
    EXPECT_EQ((*first)->span(), (RegexSpan{2, 5}));
    EXPECT_EQ((*first)->group_text(subject, 1), "a");
    EXPECT_EQ((*first)->group_text(subject, 2), "1");
    // The search resumes where the first match ended; it skips the space at 5 and finds b= at 6.
    auto second = regex.find(subject, 5);
    ASSERT_TRUE(second.has_value() && second->has_value());
    EXPECT_EQ((*second)->group_text(subject, 1), "b");
    EXPECT_FALSE((*second)->groups[2].has_value());  // the optional group took no part
    // Starting exactly at the end is allowed and finds nothing, while one byte further is an
    // error, not an empty answer.
    auto none = regex.find(subject, subject.size());
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(regex.find(subject, subject.size() + 1).has_value());
}

// After an empty match the search must still move on, or it would find the same place forever. In
// the x* row the matches lie at bytes 0, 2, 3 and 5: é takes two bytes, and no match is reported
// at byte 1 or 4, inside a character. In the (?=b)|b row, the empty match before b is followed by
// a non-empty one from the same position, so b is not lost.
TEST(Regex, FindAllStepsOverEmptyMatchesByCharacter) {
    struct Case {
        const char* pattern;
        std::string subject;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"\\d+", "a1b22c333", {"1", "22", "333"}},
        {"x*", "\xC3\xA9x\xC3\xA9", {"", "x", "", ""}},
        {"", "ab", {"", "", ""}},
        {"(?=b)|b", "ab", {"", "b"}},
        {"z", "abc", {}},
    };
    for (const Case& c : cases) {
        auto found = compiled(c.pattern).find_all(c.subject);
        ASSERT_TRUE(found.has_value()) << c.pattern;
        std::vector<std::string> texts;
        for (const RegexMatch& match : *found) texts.emplace_back(match.group_text(c.subject, 0));
        EXPECT_EQ(texts, c.expected) << c.pattern;
    }
}

TEST(Regex, CatastrophicBacktrackingStopsAtTheLimit) {
    // The final ! makes $ fail, and a run of 40 letters can be split among the nested repeats in
    // 2^39 ways, so trying them all would not end in useful time.
    const std::string subject = std::string(40, 'a') + "!";
    for (bool jit : {true, false}) {
        RegexOptions options;
        options.jit = jit;
        Regex regex = compiled("^(a+)+$", options);
        auto result = regex.matches(subject);
        ASSERT_FALSE(result.has_value()) << "jit " << jit;
        EXPECT_EQ(result.error().kind, RegexErrorKind::LimitExceeded);
        auto all = regex.find_all(subject);
        ASSERT_FALSE(all.has_value());
        EXPECT_EQ(all.error().kind, RegexErrorKind::LimitExceeded);
    }
}

TEST(Regex, DeepRecursionOnALongSubjectStopsAtTheLimit) {
    // Each repetition of the group leaves a backtracking point: the depth grows with the subject.
    const std::string subject(2'000'000, 'a');
    for (bool jit : {true, false}) {
        RegexOptions options;
        options.jit = jit;
        // The pattern does fit this subject, so the error shows that a limit ended the search, not
        // that the text failed to match.
        auto result = compiled("^(a|b)*$", options).matches(subject);
        ASSERT_FALSE(result.has_value()) << "jit " << jit;
        EXPECT_EQ(result.error().kind, RegexErrorKind::LimitExceeded);
    }
}

TEST(Regex, LimitsCanBeLowered) {
    RegexLimits tight;
    tight.match_limit = 10;
    std::string subject;
    for (int i = 0; i < 50; ++i) subject += "ab";
    // Limits are given with the call, not at compile time. No c or d follows the 50 pairs, so the
    // engine has to back up through the repeats, far beyond ten steps.
    auto result = compiled("^(a|ab)*[cd]$").matches(subject + "x", tight);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, RegexErrorKind::LimitExceeded);
}

// The options are part of the key, so a+ and caseless a+ are two entries. With room for two, the
// failed "(" takes a slot as well and pushes out the first a+.
TEST(RegexCache, SharesCompiledPatternsAndKeepsErrors) {
    RegexCache cache(2);
    auto first = cache.get("a+");
    auto again = cache.get("a+");
    ASSERT_TRUE(first.has_value() && again.has_value());
    EXPECT_EQ(first->get(), again->get());
    RegexOptions caseless;
    caseless.caseless = true;
    auto other = cache.get("a+", caseless);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(first->get(), other->get());
    EXPECT_FALSE(cache.get("(").has_value());
    EXPECT_EQ(cache.size(), 2u);  // the oldest entry made room
    auto recompiled = cache.get("a+");
    ASSERT_TRUE(recompiled.has_value());
    // The first result is still held here, so its address cannot be reused and a different address
    // proves a new compilation.
    EXPECT_NE(first->get(), recompiled->get());
}

TEST(RegexCache, ManyThreadsShareOnePattern) {
    RegexCache cache;
    std::vector<std::jthread> threads;
    std::atomic<int> matched = 0;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 200; ++j) {
                auto regex = cache.get("^(?:x|y)+$");
                if (regex && (*regex)->matches("xyxy").value_or(false)) ++matched;
            }
        });
    }
    // Destroying a jthread joins it, so the count is final before it is read: 8 threads times 200
    // rounds is 1600.
    threads.clear();
    EXPECT_EQ(matched.load(), 1600);
}

}  // namespace
}  // namespace moxel
