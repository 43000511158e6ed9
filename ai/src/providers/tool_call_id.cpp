#include "ai/src/providers/tool_call_id.h"

#include "platform/src/random_bytes.h"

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

}  // namespace moxel
