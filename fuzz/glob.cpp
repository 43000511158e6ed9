// Globs from outside (the model picks them): the first line is the pattern, the rest one path per
// line; the first byte picks the options. Compiling and matching must not crash or hang.
#include "platform/src/glob.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const moxel::GlobOptions options{.literal_separator = (data[0] & 1) != 0,
                                     .backslash_escape = (data[0] & 2) != 0};
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t newline = text.find('\n');
    auto glob = moxel::Glob::compile(text.substr(0, newline), options);
    if (!glob || newline == std::string_view::npos) return 0;
    text.remove_prefix(newline + 1);
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        (void)glob->matches(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return 0;
}
