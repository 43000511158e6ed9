/*
 * Makes new tool-call ids from random bytes and shortens existing ones without splitting a
 * character.
 */
#include "ai/src/providers/tool_call_id.h"

#include <algorithm>

#include "platform/src/random_bytes.h"
#include "platform/src/utf8.h"

namespace moxel {

std::string generated_tool_call_id() {
    unsigned char bytes[8];
    fill_random_bytes(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id = "call_";
    for (unsigned char byte : bytes) {
        id.push_back(kHex[byte >> 4]);
        id.push_back(kHex[byte & 0xF]);
    }
    return id;
}

std::string openai_tool_call_id(std::string_view id) {
    std::size_t end = 0;
    for (std::size_t characters = 0; end < id.size() && characters < 40; ++characters) {
        end += utf8_sequence_length(id[end]);
    }
    // The last sequence may claim more bytes than the id still has, which puts end past the size;
    // the minimum keeps the cut in range.
    return std::string(id.substr(0, std::min(end, id.size())));
}

}  // namespace moxel
