/*
 * Reads a nullable unsigned integer through a local number, so `out` changes only after a
 * successful read and keeps its value on null or failure.
 */
#include "auth/src/oauth/answer_fields.h"

#include "platform/src/json_fields.h"

namespace moxel {

Status read_optional_u64_value(const JsonNode& value, std::optional<std::uint64_t>& out) {
    if (value.is_null()) return {};
    std::uint64_t number = 0;
    if (auto status = read_u64_value(value, number); !status) return status;
    out = number;
    return {};
}

}  // namespace moxel
