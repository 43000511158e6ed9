#pragma once
// The result of the listing tools (find, ls): the listing cut to the output limit, followed by
// the notices of the limits it met, with the same in the details.
#include <cstdint>
#include <string>

#include "agent/src/tool.h"

namespace moxel {

struct ListingLimit {
    bool reached = false;
    std::uint64_t limit = 0;
    std::string notice;       // said when reached, before the output limit's notice
    std::string details_key;  // holds the limit in the details when reached
};

ToolResult listing_result(const std::string& listing, const ListingLimit& limit);

}  // namespace moxel
