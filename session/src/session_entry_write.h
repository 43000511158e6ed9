#pragma once
// The exact text of the lines a session file holds: one compact JSON object each, keys in their
// fixed order, followed by a line feed.
#include <string>

#include "session/src/session_entry.h"

namespace moxel {

// {"type":"session","version":3,"id":...,"timestamp":...,"cwd":...[,"parentSession":...]}\n
std::string serialize_header_line(const SessionHeader& header);

// {"type":...,"id":...,"parentId":...,"timestamp":..., the variant's keys}\n
std::string serialize_entry_line(const SessionEntry& entry);
void append_entry_line(const SessionEntry& entry, std::string& out);

}  // namespace moxel
