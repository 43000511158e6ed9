#include "ai/src/deferred_tool_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/src/partial_json.h"

namespace moxel {
namespace {

// Every state's value is the whole-text parse of that state, whenever it is read: states read in
// the order they came, an earlier one after a later one, some never, and states of a copy that
// went on differently.
TEST(DeferredToolArguments, EachStateReadsAsTheWholeTextParseOfThatState) {
    const std::vector<std::string> fragments = {
        R"({"path":)",   R"( "a.txt", "con)",    R"(tent": "line\)", R"(nsecond)",
        "\nraw newline", R"(\q stray", "n": 1)", "2, \"list\": [tr", "ue]}"};
    for (const std::vector<std::size_t>& order :
         {std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}, {7, 5, 2, 0}, {3, 1, 6}}) {
        DeferredToolArguments arguments;
        std::vector<SharedJson> values;
        std::vector<std::string> texts;
        for (const std::string& fragment : fragments) {
            arguments.append(fragment);
            values.push_back(arguments.value());
            texts.emplace_back(arguments.text());
        }
        // A copy that goes on differently shares the reader, not the text.
        DeferredToolArguments other = arguments;
        other.append(", \"x\": 5}");
        const SharedJson other_value = other.value();
        for (std::size_t i : order) {
            SCOPED_TRACE(texts[i]);
            EXPECT_EQ(to_json_text(*values[i]), to_json_text(parse_tool_arguments(texts[i])));
        }
        EXPECT_EQ(to_json_text(*other_value),
                  to_json_text(parse_tool_arguments(texts.back() + ", \"x\": 5}")));
        EXPECT_EQ(to_json_text(*arguments.value()),
                  to_json_text(parse_tool_arguments(texts.back())));
    }
}

}  // namespace
}  // namespace moxel
