#pragma once
// Field readers that the login answers need beyond the common ones.
#include <cstdint>
#include <optional>

#include "platform/src/json_node.h"
#include "platform/src/result.h"

namespace moxel {

// An unsigned integer that may be null (read as absent).
Status read_optional_u64_value(const JsonNode& value, std::optional<std::uint64_t>& out);

}  // namespace moxel
