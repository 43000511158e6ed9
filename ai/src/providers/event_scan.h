#pragma once
// What the stream readers share that take their most frequent events straight from the text,
// without a JSON tree. A scan stops at anything outside the shape it knows (another member, a
// value of another kind, a repeated key, a syntax error), and the caller then parses the event as
// a whole, so that both ways always give the same result. A stop carries no message.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/src/json_scanner.h"

namespace moxel {

// Stops a scan: the text is not of the fixed shape.
Status outside_fixed_shape();

// A member read at most once: the general reader keeps a repeated key's last value.
Status first_time(bool& seen);

// An unsigned integer, as the general reader types one; any other value stops the scan.
Status read_unsigned(JsonScanner& scanner, std::uint64_t& out);

// A string without escapes, as a view of `text` (the scanner's): for names, whose escaped forms
// are odd enough to leave to the general reader. Any other value stops the scan.
Status read_plain_string(JsonScanner& scanner, std::string_view text, std::string_view& out);

// An object whose keys all come from `keys`, each at most once: `on_member(key)` is called with
// the cursor on the member's value and must consume it. Any other key stops the scan.
template <std::size_t N, class OnMember>
Status read_known_members(JsonScanner& scanner, const std::array<std::string_view, N>& keys,
                          OnMember&& on_member) {
    if (scanner.peek() != '{') return outside_fixed_shape();
    std::array<bool, N> seen{};
    return scanner.read_object([&](std::string_view key) -> Status {
        for (std::size_t i = 0; i < N; ++i) {
            if (key != keys[i]) continue;
            if (auto once = first_time(seen[i]); !once) return once;
            return on_member(keys[i]);
        }
        return outside_fixed_shape();
    });
}

}  // namespace moxel
