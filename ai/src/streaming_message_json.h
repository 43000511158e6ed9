#pragma once
// The bare JSON of an assistant message while it streams, kept from one state of the message to
// the next. JSON and RPC mode write the whole partial message into every message_update line;
// escaping it anew for each delta made an answer cost its length times its number of deltas
// (11.7 s of CPU for 130 KB in 20,000 deltas). Here a block whose text or thinking only grew
// gets the escape of its new bytes inserted, a block that changed in any other way (tool call
// arguments, a signature) is written again alone, and the short fields after the content list
// are written again and replaced when they differ. The JSON is always what
// serialize_assistant_bare writes for the same message.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/message.h"

namespace moxel {

class StreamingMessageJson {
  public:
    // Brings the JSON up to `message` and returns it; valid until the next call.
    std::string_view update(const AssistantMessage& message);
    // Lets go of what it keeps (once the message has ended).
    void clear();

  private:
    struct Block {
        ContentBlock source;  // the block as last written
        std::size_t begin = 0, end = 0;
        std::optional<std::size_t> text_end;  // where the escape of its text or thinking ends
    };

    void rewrite(const AssistantMessage& message);
    // Writes the block again alone; gives how much longer its JSON became.
    std::ptrdiff_t rewrite_block(Block& block, const ContentBlock& now);
    // Replaces the fields after the content list when they changed; false when the part before
    // the blocks changed too.
    bool refresh_fields(const AssistantMessage& message);

    std::string json_;
    std::vector<Block> blocks_;
    std::size_t blocks_begin_ = 0;  // just after the content list's "["
    std::size_t blocks_end_ = 0;    // its "]"
    std::string scratch_;
    bool written_ = false;
};

}  // namespace moxel
