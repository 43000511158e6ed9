#pragma once
// UUIDs in their lowercase hyphenated form (36 characters): version 7 (time-ordered) for session
// ids, version 4 (random) for temporary names.
#include <cstdint>
#include <string>

namespace moxel {

std::string new_uuid_v7();
// Version 7 for a given time in milliseconds since the Unix epoch.
std::string uuid_v7_at(std::uint64_t unix_millis);
std::string new_uuid_v4();

// The 32 hexadecimal digits of a UUID text without its hyphens.
std::string uuid_simple_form(const std::string& hyphenated);

}  // namespace moxel
