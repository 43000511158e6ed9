/*
 * Starts the opener as a child process with its standard streams set to Null, once the address has
 * passed a check of its prefix and bytes.
 */
#include "platform/src/browser.h"

namespace moxel {

namespace {

bool is_web_address(std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
    // Unsigned, so that bytes above 0x7F do not compare as negative and get refused.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

std::optional<ChildProcess> open_in_browser(std::string_view url, std::string_view opener) {
    if (!is_web_address(url)) return std::nullopt;
    SpawnOptions options;
    options.program = std::string(opener);
    options.args = {std::string(url)};
    options.stdin_mode = StdioMode::Null;
    options.stdout_mode = StdioMode::Null;
    options.stderr_mode = StdioMode::Null;
    auto child = ChildProcess::spawn(options);
    if (!child) return std::nullopt;
    return std::move(*child);
}

}  // namespace moxel
