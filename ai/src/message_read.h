#pragma once
// Reading messages back from their JSON form. Accepts everything that serialize_json writes and a
// little more (a user message's content as a plain string, keys in any order, unknown keys, null
// for optional fields); anything else fails with a fixed text and nothing of the message is kept.
#include <string_view>
#include <vector>

#include "ai/src/message.h"
#include "platform/src/json_node.h"
#include "platform/src/result.h"

namespace moxel {

// One message by its "role", which may stand anywhere in the object.
Result<Message> deserialize_tagged(const JsonNode& value);
// The same for a value that was parsed without duplicate keys.
Result<Message> deserialize_tagged(const Json& value);
// Parses `text` (syntax errors carry their position) and reads the message.
Result<Message> read_message_json(std::string_view text);

// A user message's "content": a string (one text block) or a list of content blocks.
Result<std::vector<ContentBlock>> user_message_content_reader(const JsonNode& value);

// One content block by its "type".
Result<ContentBlock> read_content_block(const JsonNode& value);

}  // namespace moxel
