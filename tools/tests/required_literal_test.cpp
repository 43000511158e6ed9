#include "tools/src/required_literal.h"

#include <gtest/gtest.h>

#include <string>

namespace moxel {
namespace {

TEST(RequiredLiteral, TakesOnlyTextEveryMatchHolds) {
    struct Case {
        const char* pattern;
        const char* literal;
    };
    const Case cases[] = {
        {"HACK", "HACK"},
        {"[a-z]+_(init|exit)_[a-z]+\\(void", "(void"},
        {"a\\.b", "a.b"},
        {"\\bword\\b", "word"},
        {"ZZ\\d+", "ZZ"},
        {"[abc]def", "def"},
        {"[]x]yz", "yz"},
        {"[[:alpha:]]yz", "yz"},
        {"(abc)?de", "de"},
        // A byte a quantifier may drop or repeat is not part of a run.
        {"ab{2,3}cd", "cd"},
        {"x{0}yz", "yz"},
        {"x*yz", "yz"},
        {"xy?", "x"},
        {"x+yz", "yz"},
        // The rarer run wins over the longer common one.
        {"fn_[a-z]+_ZZ[0-9]", "_ZZ"},
        // Nothing certain: alternatives at the top, inline options and verbs, escapes with
        // arguments, a "{" that is plain text, nothing literal outside groups.
        {"foo|bar", ""},
        {"(?i)Foo", ""},
        {"(*CR)foo", ""},
        {"\\x41BC", ""},
        {"\\QA.B\\E", ""},
        {"\\1abc", ""},
        {"a{x", ""},
        {"(foo)", ""},
        {"[a-z]+", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(required_literal(c.pattern), c.literal) << c.pattern;
}

}  // namespace
}  // namespace moxel
