#pragma once
// Tool-call ids: made up for calls that a provider streams without one, and reshaped for the
// OpenAI APIs when another provider made them.
#include <string>
#include <string_view>

namespace moxel {

// "call_" and 16 random hexadecimal digits: unique across a whole conversation, so a later
// request to a provider that checks tool-call ids never sees the same id twice.
std::string generated_tool_call_id();

// The first 40 characters of the id, the longest the OpenAI APIs accept.
std::string openai_tool_call_id(std::string_view id);

}  // namespace moxel
