#include "cli/src/modes/rpc_wire.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// What parsing a line loses of its numbers: the text of each number token, and which of them is
// the value of the top-level object's last "id" key. Texts are skipped whole, so digits and keys
// inside them never count.
struct NumberTokens {
    std::vector<std::string_view> numbers;
    std::optional<std::string_view> id;
};

bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9'); }
bool within_number(char c) {
    return starts_number(c) || c == '+' || c == '.' || c == 'e' || c == 'E';
}
bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text of the string token `quoted` (quotes included), escapes resolved.
std::string string_token_text(std::string_view quoted) {
    if (quoted.find('\\') == std::string_view::npos)
        return std::string(quoted.substr(1, quoted.size() - 2));
    auto parsed = parse_json_lenient(quoted);
    return parsed && parsed->is_string() ? parsed->get<std::string>() : std::string();
}

NumberTokens scan_number_tokens(std::string_view json) {
    NumberTokens found;
    int depth = 0;
    bool id_next = false;  // the next value is that of a top-level "id" key
    std::size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        if (c == '"') {
            std::size_t end = i + 1;
            while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
            const std::string_view quoted = json.substr(i, end + 1 - i);
            i = end + 1;
            std::size_t after = i;
            while (after < json.size() && is_json_blank(json[after])) ++after;
            const bool is_key = after < json.size() && json[after] == ':';
            if (is_key) {
                id_next = depth == 1 && string_token_text(quoted) == "id";
            } else if (id_next) {
                found.id.reset();
                id_next = false;
            }
            continue;
        }
        if (starts_number(c)) {
            std::size_t end = i;
            while (end < json.size() && within_number(json[end])) ++end;
            const std::string_view number = json.substr(i, end - i);
            found.numbers.push_back(number);
            if (id_next) found.id = number;
            id_next = false;
            i = end;
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        // Any other value (an object, an array, true, false, null) is no number.
        if (id_next && !is_json_blank(c) && c != ':') {
            found.id.reset();
            id_next = false;
        }
        ++i;
    }
    return found;
}

// A double holds no number beyond about 1.8e308; the JSON reader refuses such a line whole.
bool overflows_double(std::string_view number) {
    return std::isinf(std::strtod(std::string(number).c_str(), nullptr));
}

// The line with every number beyond a double's range written as 0, for the JSON reader; the id
// keeps its own text through NumberTokens.
std::string with_readable_numbers(std::string_view json, const NumberTokens& tokens) {
    std::string out;
    std::size_t copied = 0;
    for (std::string_view number : tokens.numbers) {
        if (!overflows_double(number)) continue;
        const auto at = static_cast<std::size_t>(number.data() - json.data());
        out.append(json.substr(copied, at - copied));
        out.push_back('0');
        copied = at + number.size();
    }
    out.append(json.substr(copied));
    return out;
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
    std::optional<NumberTokens> tokens;
    if (!parsed) {
        tokens = scan_number_tokens(trimmed);
        const std::string readable = with_readable_numbers(trimmed, *tokens);
        if (readable == trimmed) return rpc_bad_json_response(parsed.error());
        auto retried = parse_json_lenient(readable);
        if (!retried) return rpc_bad_json_response(parsed.error());
        parsed = std::move(retried);
    }
    RpcCommand command;
    command.id = nullptr;
    if (parsed->is_object()) {
        if (auto it = parsed->find("id"); it != parsed->end()) {
            command.id = *it;
            // Echoed as the text it came as: a double would round it, drop its sign or its form.
            if (it->is_number()) {
                if (!tokens) tokens = scan_number_tokens(trimmed);
                if (tokens->id && to_json_text(*it) != *tokens->id)
                    command.id = json_number_text(*tokens->id);
            }
        }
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

Result<std::optional<std::string>> rpc_optional_text_field(const Json& command,
                                                           std::string_view key) {
    const Json* value = json_member(command, key);
    if (!value) return std::optional<std::string>();
    if (!value->is_string()) return fail(std::string(key) + " must be a string");
    return std::optional<std::string>(value->get<std::string>());
}

}  // namespace moxel
