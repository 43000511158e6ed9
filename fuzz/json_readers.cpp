// Every JSON reader on the same bytes: none may crash, they must agree on the nesting limit, and
// a value read back from its own compact text must be the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/src/json.h"
#include "platform/src/json_depth.h"
#include "platform/src/json_node.h"
#include "tui/src/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool too_deep = moxel::json_too_deep_at(text).has_value();

    auto strict = moxel::parse_json(text);
    auto lenient = moxel::parse_json_lenient(text);
    auto node = moxel::parse_json_node(text);
    (void)moxel::parse_json_allowing_duplicates_at(text, {"a"});
    (void)moxel::parse_tui_json(text);

    if (too_deep && (strict || lenient || node)) std::abort();
    if (strict && !lenient) std::abort();  // the strict reader accepts less
    if (lenient) {
        const std::string written = moxel::to_json_text(*lenient);
        auto again = moxel::parse_json_lenient(written);
        if (!again || moxel::to_json_text(*again) != written) std::abort();
        (void)moxel::to_pretty_json_text(*lenient);
    }
    if (node) (void)moxel::to_json_text(moxel::to_json(*node));
    return 0;
}
