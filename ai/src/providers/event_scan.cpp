#include "ai/src/providers/event_scan.h"

namespace moxel {

Status outside_fixed_shape() { return fail(std::string()); }

Status first_time(bool& seen) {
    if (seen) return outside_fixed_shape();
    seen = true;
    return {};
}

Status read_unsigned(JsonScanner& scanner, std::uint64_t& out) {
    const char c = scanner.peek();
    if (c < '0' || c > '9') return outside_fixed_shape();
    auto number = scanner.read_number();
    if (!number || number->kind != JsonNumber::Kind::Unsigned) return outside_fixed_shape();
    out = number->unsigned_value;
    return {};
}

Status read_plain_string(JsonScanner& scanner, std::string_view text, std::string_view& out) {
    if (scanner.peek() != '"') return outside_fixed_shape();
    const std::size_t quote = scanner.position();
    if (auto skipped = scanner.skip_string(); !skipped) return skipped;
    const std::string_view raw = text.substr(quote + 1, scanner.position() - quote - 2);
    if (raw.find('\\') != std::string_view::npos) return outside_fixed_shape();
    out = raw;
    return {};
}

}  // namespace moxel
