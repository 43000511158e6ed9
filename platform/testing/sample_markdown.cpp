/*
 * Repeats one numbered markdown section until the text is long enough; the same size gives the
 * same text.
 */
#include "platform/testing/sample_markdown.h"

namespace moxel::testing {

std::string sample_markdown(std::size_t size) {
    std::string text;
    // The size is checked between sections, so the last one may overshoot; size 0 gives an empty
    // text.
    for (int i = 0; text.size() < size; ++i) {
        const std::string n = std::to_string(i);
        text += "## Section " + n + "\n\nSome words in section " + n +
                " with **bold**, `code` and a [link](https://example.com/" + n +
                ") that run on long enough to wrap across the width of the terminal.\n\n";
        // The three-space indent keeps the code block inside the first list item.
        text += "1. first step " + n + "\n   ```sh\n   run " + n + "\n   ```\n2. second step\n\n";
        text += "| a | b |\n|-|-|\n| " + n + " | x |\n\n> quoted " + n + "\n\n";
    }
    return text;
}

}  // namespace moxel::testing
