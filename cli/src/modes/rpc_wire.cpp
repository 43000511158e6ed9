#include "cli/src/modes/rpc_wire.h"

#include <array>

#include "platform/src/unicode_space.h"

namespace moxel {
namespace {

Json response_head(const Json& id, std::string_view command, bool success) {
    Json response = Json::object();
    response["id"] = id;
    response["type"] = "response";
    response["command"] = std::string(command);
    response["success"] = success;
    return response;
}

}  // namespace

Json rpc_ok_response(const Json& id, std::string_view command) {
    return response_head(id, command, true);
}

Json rpc_error_response(const Json& id, std::string_view command, std::string_view error) {
    Json response = response_head(id, command, false);
    response["error"] = std::string(error);
    return response;
}

Json rpc_data_response(const Json& id, std::string_view command, Json data) {
    Json response = response_head(id, command, true);
    response["data"] = std::move(data);
    return response;
}

Json rpc_bad_json_response(std::string_view description) {
    Json response = Json::object();
    response["type"] = "response";
    response["success"] = false;
    response["error"] = "bad json: " + std::string(description);
    return response;
}

bool rpc_command_needs_idle(std::string_view command) {
    static constexpr std::array<std::string_view, 8> kIdleOnly = {
        "set_model", "cycle_model", "set_thinking_level", "compact",
        "fork",      "new_session", "set_session_name",   "export_html"};
    for (std::string_view name : kIdleOnly)
        if (name == command) return true;
    return false;
}

RpcLine parse_rpc_line(std::string_view line) {
    std::string_view trimmed = trim_unicode_space(line);
    if (trimmed.empty()) return std::monostate{};
    // A key given twice is still JSON; the later value wins.
    auto parsed = parse_json_lenient(trimmed);
    if (!parsed) return rpc_bad_json_response(parsed.error());
    RpcCommand command;
    command.id = nullptr;
    if (parsed->is_object()) {
        if (auto it = parsed->find("id"); it != parsed->end()) command.id = *it;
        command.type = rpc_text_field(*parsed, "type").value_or("");
    }
    command.object = std::move(*parsed);
    return command;
}

std::optional<std::string> rpc_text_field(const Json& command, std::string_view key) {
    if (!command.is_object()) return std::nullopt;
    auto it = command.find(std::string(key));
    if (it == command.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace moxel
