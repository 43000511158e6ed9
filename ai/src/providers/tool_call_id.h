#pragma once
// Ids for tool calls that a provider streams without one of its own.
#include <string>

namespace moxel {

// "call_" and 16 random hexadecimal digits: unique across a whole conversation, so a later
// request to a provider that checks tool-call ids never sees the same id twice.
std::string generated_tool_call_id();

}  // namespace moxel
