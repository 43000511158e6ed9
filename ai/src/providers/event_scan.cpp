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

}  // namespace moxel
