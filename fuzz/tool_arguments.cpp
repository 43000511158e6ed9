// Streamed tool-call arguments: fed in fragments whose sizes come from the input, the streamed
// parse must give what the whole-text parse gives after every fragment, and neither may crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai/src/partial_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the fragment sizes; the rest is the argument text.
    const unsigned pattern = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    moxel::StreamedToolArguments streamed;
    std::size_t at = 0;
    for (unsigned step = 0; at < text.size(); ++step) {
        const std::size_t length = 1 + ((pattern >> (step % 8)) & 7);
        const std::string_view fragment = text.substr(at, length);
        streamed.append(fragment);
        at += fragment.size();
        const moxel::Json expected = moxel::parse_tool_arguments(text.substr(0, at));
        const moxel::Json actual = streamed.value();
        if (moxel::to_json_text(actual) != moxel::to_json_text(expected)) std::abort();
    }
    (void)moxel::repair_json_text(text);
    if (auto partial = moxel::parse_partial_json(text)) (void)moxel::to_json_text(*partial);
    return 0;
}
