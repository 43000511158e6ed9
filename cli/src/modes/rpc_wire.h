#pragma once
// The RPC protocol's lines: the command read from one input line and the three response forms.
// Every response keeps its keys in the order "id", "type", "command", "success", "data"/"error".
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/src/json.h"
#include "platform/src/result.h"

namespace moxel {

Json rpc_ok_response(const Json& id, std::string_view command);
Json rpc_error_response(const Json& id, std::string_view command, std::string_view error);
Json rpc_data_response(const Json& id, std::string_view command, Json data);
// The answer to a line that is not JSON: no "id" and no "command".
Json rpc_bad_json_response(std::string_view description);

// The commands that are refused while a prompt runs.
bool rpc_command_needs_idle(std::string_view command);

struct RpcCommand {
    Json id;           // null when the command has none
    std::string type;  // empty when missing or not a text
    Json object;       // the whole parsed value (not always an object)
};

// A blank line gives nothing; a line that is not JSON gives its "bad json" response.
using RpcLine = std::variant<std::monostate, RpcCommand, Json>;
RpcLine parse_rpc_line(std::string_view line);

// A field of a command that is a JSON text; anything else counts as absent.
std::optional<std::string> rpc_text_field(const Json& command, std::string_view key);

// An optional text field whose absence means something of its own (a default): a value that is
// there but no text fails with "{key} must be a string" rather than being taken for absent.
Result<std::optional<std::string>> rpc_optional_text_field(const Json& command,
                                                           std::string_view key);

}  // namespace moxel
