#include "cli/src/modes/rpc_wire.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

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

// Finds the text of the top-level "id" when it is a number that nlohmann reads as a double: the
// parser hands a double's text to its SAX handler. The last "id" wins, as in the parsed value.
class IdNumberText : public nlohmann::json_sax<Json> {
  public:
    std::optional<std::string> text;

    bool null() override { return take_value(); }
    bool boolean(bool) override { return take_value(); }
    bool number_integer(number_integer_t) override { return take_value(); }
    bool number_unsigned(number_unsigned_t) override { return take_value(); }
    bool number_float(number_float_t, const string_t& source) override {
        return take_value(source);
    }
    bool string(string_t&) override { return take_value(); }
    bool binary(binary_t&) override { return take_value(); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        id_next_ = depth_ == 1 && name == "id";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool take_value(std::optional<std::string> number_text = std::nullopt) {
        if (id_next_) text = std::move(number_text);
        id_next_ = false;
        return true;
    }
    bool open() {
        take_value();
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool id_next_ = false;  // the next value is the top-level object's "id"
};

// The id as a value whose written text is the one the command carried.
Json echoable_id(Json id, std::string_view line) {
    if (!id.is_number_float()) return id;
    IdNumberText finder;
    if (!Json::sax_parse(line.begin(), line.end(), &finder) || !finder.text) return id;
    if (to_json_text(id) == *finder.text) return id;
    return json_number_text(*finder.text);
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
    // JSON text is UTF-8; the reader would name only the first bad byte it meets.
    if (!is_valid_utf8(line)) return rpc_bad_json_response("not valid UTF-8");
    std::string_view trimmed = trim_unicode_space(line);
    if (trimmed.empty()) return std::monostate{};
    // A key given twice is still JSON; the later value wins.
    auto parsed = parse_json_lenient(trimmed);
    if (!parsed) return rpc_bad_json_response(parsed.error());
    RpcCommand command;
    command.id = nullptr;
    if (parsed->is_object()) {
        if (auto it = parsed->find("id"); it != parsed->end())
            command.id = echoable_id(*it, trimmed);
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
