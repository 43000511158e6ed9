#include "cli/src/modes/interactive/views/outside_text.h"

#include "platform/src/terminal_safe_text.h"
#include "tui/src/tabs.h"

namespace moxel {
namespace {

constexpr std::size_t tab_stop = 8;

std::string without_cr_before_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t cr; (cr = text.find("\r\n", at)) != std::string_view::npos; at = cr + 1)
        out.append(text.substr(at, cr - at));
    out.append(text.substr(at));
    return out;
}

}  // namespace

std::string display_safe_text(std::string_view text) {
    // Most texts have no CRLF: a text of megabytes is copied once, not twice.
    std::string safe = text.find("\r\n") == std::string_view::npos
                           ? terminal_safe_text(text)
                           : terminal_safe_text(without_cr_before_lf(text));
    if (safe.find('\t') == std::string::npos) return safe;
    // Stops count from the start of each line.
    std::string out;
    out.reserve(safe.size() + 16);
    std::string_view rest = safe;
    while (true) {
        const std::size_t end = rest.find('\n');
        out += expand_tabs_to_stops(rest.substr(0, end), tab_stop);
        if (end == std::string_view::npos) break;
        out += '\n';
        rest.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace moxel
