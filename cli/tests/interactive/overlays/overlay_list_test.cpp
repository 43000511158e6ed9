// The list mechanics that every list overlay shares.
#include "cli/src/modes/interactive/overlays/overlay_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "cli/src/modes/interactive/input/app_actions.h"

namespace moxel {
namespace {

// Each move takes a row and a row count and returns the new row, so the cases need no list. Rows
// count from 0, and the largest result is count - 1, or 0 for an empty list.
TEST(OverlayList, MovesStopAtTheEndsAndClampAStaleSelection) {
    struct Case {
        std::size_t selected, count, up, down, page_up, page_down;
    };
    // A page is 10 rows, cut off at the ends: from row 20 of 25, page up gives 10, while page down
    // would give 30 and stops at 24. Row 9 of 5 is first taken as row 4, so up gives 3 and down
    // stays at 4.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},       {0, 1, 0, 0, 0, 0},     {0, 25, 0, 1, 0, 10},
        {9, 25, 8, 10, 0, 19},    {10, 25, 9, 11, 0, 20}, {20, 25, 19, 21, 10, 24},
        {24, 25, 23, 24, 14, 24}, {9, 5, 3, 4, 0, 4},  // selected beyond the list counts as its
                                                       // last row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.selected << " of " << c.count);
        EXPECT_EQ(list_up(c.selected, c.count), c.up);
        EXPECT_EQ(list_down(c.selected, c.count), c.down);
        EXPECT_EQ(list_page_up(c.selected, c.count), c.page_up);
        EXPECT_EQ(list_page_down(c.selected, c.count), c.page_down);
    }
    EXPECT_EQ(effective_selection(9, 5), 4u);
    // An empty list also yields 0, so a caller must check the count before using the result as an
    // index.
    EXPECT_EQ(effective_selection(3, 0), 0u);
}

TEST(OverlayList, OnlyOnePlainCharacterIsTyped) {
    const auto typed = [](KeyPress key, std::optional<std::string> text) {
        return printable_key_char(key, text);
    };
    EXPECT_EQ(typed({"a"}, "a"), "a");
    EXPECT_EQ(typed({"A", false, false, true}, "A"), "A");  // shift is allowed
    EXPECT_EQ(typed({"é"}, "é"), "é");
    EXPECT_EQ(typed({" "}, " "), " ");
    // This case and the next two each set one flag other than shift, and any one of them is enough
    // to refuse the key.
    EXPECT_EQ(typed({"a", true}, "a"), std::nullopt);
    EXPECT_EQ(typed({"a", false, true}, "a"), std::nullopt);
    EXPECT_EQ(typed({"a", false, false, false, true}, "a"), std::nullopt);
    EXPECT_EQ(typed({"ab"}, "ab"), std::nullopt);  // a pasted pair
    // The key name is an ordinary x here and in the next cases, so the refusal comes from the
    // text.
    EXPECT_EQ(typed({"x"}, "\x7f"), std::nullopt);
    EXPECT_EQ(typed({"x"}, "\u0085"), std::nullopt);  // a C1 control
    EXPECT_EQ(typed({"x"}, "\x1b"), std::nullopt);
    EXPECT_EQ(typed({"x"}, "\xff"), std::nullopt);  // not UTF-8
    EXPECT_EQ(typed({"enter"}, std::nullopt), std::nullopt);
}

TEST(OverlayList, BackspaceByBindingOrName) {
    Keybindings bindings = default_app_keybindings();
    EXPECT_TRUE(is_backspace(bindings, {"backspace"}));
    bindings.set_keys(TuiAction::EditorDeleteCharBackward, {"ctrl+h"});
    EXPECT_TRUE(is_backspace(bindings, {"h", true}));
    EXPECT_TRUE(is_backspace(bindings, {"backspace"}));  // the name counts whatever the binding
    EXPECT_FALSE(is_backspace(bindings, {"delete"}));

    // In UTF-8 é takes two bytes, and both must go in one call or a broken character would stay
    // behind.
    std::string query = "aé";
    pop_last_character(query);
    EXPECT_EQ(query, "a");
    pop_last_character(query);
    // This call finds the string already empty and must leave it so.
    pop_last_character(query);
    EXPECT_EQ(query, "");
}

TEST(OverlayList, DisplayPathIsATextPrefixTest) {
    const char* saved = getenv("HOME");
    // Copied before setenv, which may invalidate the pointer from getenv; below, that pointer is
    // only tested for null, to tell an unset HOME from an empty one.
    const std::string saved_home = saved ? saved : "";
    setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(display_path("/home/ann/project"), "~/project");
    EXPECT_EQ(display_path("/srv/x"), "/srv/x");
    setenv("HOME", "/home/an", 1);
    EXPECT_EQ(display_path("/home/ann/project"), "~n/project");
    if (saved)
        setenv("HOME", saved_home.c_str(), 1);
    else
        unsetenv("HOME");
}

}  // namespace
}  // namespace moxel
