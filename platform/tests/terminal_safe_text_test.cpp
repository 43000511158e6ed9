/*
 * Checks that terminal_safe_text makes control characters visible and leaves other text alone.
 */
#include "platform/src/terminal_safe_text.h"

#include <gtest/gtest.h>

#include <string>

namespace moxel {
namespace {

struct SafeTextCase {
    std::string text;
    std::string shown;
};

TEST(TerminalSafeText, ControlsBecomeSymbolsAndTheRestStaysAsItIs) {
    // A C0 control maps to U+2400 plus its value, so ESC, 0x1b, shows as U+241B; DEL becomes
    // U+2421. Tab and line feed stay. C1 controls, C2 80 to C2 9F in UTF-8, become U+FFFD, while
    // C2 A9 is a printable character and stays.
    const SafeTextCase cases[] = {
        {"", ""},
        {"plain words, 'quotes' and {braces}", "plain words, 'quotes' and {braces}"},
        {"tab\tand\nline feed", "tab\tand\nline feed"},
        {"\x1b[31mred", "\u241b[31mred"},
        {"bell\x07", "bell\u2407"},
        {"\x01start", "\u2401start"},
        {"a\rb", "a\u240db"},
        {"del\x7f!", "del\u2421!"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \ufffd31m"},
        {"\xc2\x80\xc2\x9f", "\ufffd\ufffd"},
        {"copyright \xc2\xa9 stays", "copyright \xc2\xa9 stays"},
        {"lead byte at the end \xc2", "lead byte at the end \xc2"},
        {"\u4e2d\u6587 \U0001F600", "\u4e2d\u6587 \U0001F600"},
        {"\x1b\x1b", "\u241b\u241b"},
    };
    for (const auto& c : cases) EXPECT_EQ(terminal_safe_text(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace moxel
