// A small MCP server on stdio for tests and benchmarks. Options choose how it misbehaves:
//   --init=ok|silent|error|exit     how it answers "initialize"
//   --list=ok|error|no-tools|exit-after   how it answers "tools/list"
//   --record=FILE                   appends every line it receives to FILE
// Its tools/call behaviour is chosen by the called tool's name (see answer_call).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/src/json.h"

namespace {

using moxel::Json;

// Flushed each time because output to a pipe is buffered, and a client waiting for its reply would
// otherwise be left hanging.
void send_text(std::string_view text) {
    std::cout << text;
    std::cout.flush();
}

// One message per line; the ending can be changed so that a reply can also close with "\r\n".
void send(const Json& message, std::string_view ending = "\n") {
    send_text(moxel::to_json_text(message) + std::string(ending));
}

// The id goes back as the JSON value it came as, so a number stays a number and a string stays a
// string.
Json reply(const Json& id, Json result) {
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["result"] = std::move(result);
    return message;
}

Json error_reply(const Json& id, std::string_view text) {
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    // The text is pasted into JSON source without escaping, so it must hold no quote, backslash or
    // control character.
    message["error"] = Json::parse(R"({"code":-32000,"message":")" + std::string(text) + "\"}");
    return message;
}

Json text_result(std::string_view text) {
    Json result = Json::object();
    result["content"] = Json::array({Json{{"type", "text"}, {"text", text}}});
    return result;
}

// Usable entries mixed with odd ones: a missing or null schema, a number as description, a missing
// name, a number as name, and a name with characters outside [A-Za-z0-9_-].
Json tool_list() {
    return Json::parse(R"([
        {"name": "echo", "description": "Echoes its arguments",
         "inputSchema": {"type": "object", "properties": {"text": {"type": "string"}}}},
        {"name": "no_schema"},
        {"name": "null_schema", "description": 7, "inputSchema": null},
        {"description": "has no name"},
        {"name": 5},
        {"name": "dotted.name/ü"}
    ])");
}

// A request held back by "hold", answered after the next "release".
std::optional<Json> held;

void answer_call(const Json& id, const Json& params) {
    const std::string tool = params.value("name", "");
    const Json arguments = params.value("arguments", Json::object());
    if (tool == "echo") {
        send(reply(id, text_result(moxel::to_json_text(arguments))));
    } else if (tool == "string_id") {
        // The id is sent back as its JSON text, so request 3 is answered with "id": "3".
        send(reply(moxel::to_json_text(id), text_result("string id")));
    } else if (tool == "fraction_id") {
        send(reply(Json(id.get<double>()), text_result("fraction id")));  // "id": 3.0
    } else if (tool == "error_reply") {
        send(error_reply(id, "boom"));
    } else if (tool == "is_error") {
        Json result = text_result("went wrong");
        result["isError"] = true;
        send(reply(id, result));
    } else if (tool == "mixed") {
        send(reply(id, Json::parse(R"({"content": [{"type": "text", "text": "a"},
            {"type": "image", "data": "AAAA", "mimeType": "image/png"},
            {"type": "text", "text": "b"}]})")));
    } else if (tool == "no_text") {
        send(reply(id, Json::parse(R"({"content": [{"type": "image", "data": "AAAA"}]})")));
    } else if (tool == "server_request") {
        // Two requests of the server's own come before the reply, one with a string id and one
        // with a number. Their "method" member is what tells them from replies.
        send(Json::parse(R"({"jsonrpc": "2.0", "id": "s-1", "method": "roots/list"})"));
        send(
            Json::parse(R"({"jsonrpc": "2.0", "id": 999999, "method": "sampling/createMessage"})"));
        send(reply(id, text_result("after request")));
    } else if (tool == "notify") {
        send(
            Json::parse(R"({"jsonrpc": "2.0", "method": "notifications/progress", "params": {}})"));
        // Noise a client has to read past: an empty line, a blank one, text that is no JSON, and
        // an object whose id is 2^64 - 1, too large for a signed 64-bit integer.
        send_text("\n   \nnot json at all\n{\"id\": 18446744073709551615}\n");
        send(reply(id, text_result("after notifications")), "\r\n");
    } else if (tool == "no_result") {
        // Carries the right id but neither "result" nor "error".
        send(Json{{"jsonrpc", "2.0"}, {"id", id}});
    } else if (tool == "env") {
        // Shows which environment the server was started with; a variable set to nothing gives an
        // empty text, not "(unset)".
        const char* value = std::getenv("FAKE_MCP_VALUE");
        send(reply(id, text_result(value ? value : "(unset)")));
    } else if (tool == "big") {
        // Without a "size" argument the text is empty.
        send(reply(id, text_result(std::string(arguments.value("size", 0), 'x'))));
    } else if (tool == "hold") {
        // There is one slot, so a second "hold" before a "release" replaces the first id, which
        // then gets no answer.
        held = id;
    } else if (tool == "release") {
        // The later request is answered first, so the two replies arrive in the reverse order of
        // their calls.
        send(reply(id, text_result("released")));
        if (held) send(reply(*held, text_result("held")));
        held.reset();
    } else if (tool == "pid") {
        // Equal answers to two calls show that the same process served both.
        send(reply(id, text_result(std::to_string(::getpid()))));
    } else if (tool == "exit") {
        // Ends the server with this call unanswered.
        std::exit(0);
    } else if (tool == "silent") {
        // never answers
    } else {
        send(error_reply(id, "unknown tool"));
    }
}

std::string option(int argc, char** argv, std::string_view name, std::string fallback) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // The size is checked before the character after the name is read. Requiring "=" there
        // keeps "--initial=x" from matching "--init".
        if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
            return std::string(arg.substr(name.size() + 1));
        }
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string init_mode = option(argc, argv, "--init", "ok");
    const std::string list_mode = option(argc, argv, "--list", "ok");
    const std::string record_path = option(argc, argv, "--record", "");
    // Leaves before the record file is opened or any input is read.
    if (init_mode == "exit") return 0;
    std::optional<std::ofstream> record;
    // Opened for appending, so several server processes started one after another can share one
    // record.
    if (!record_path.empty()) record.emplace(record_path, std::ios::app);

    std::string line;
    while (std::getline(std::cin, line)) {
        // Recorded before parsing, so malformed lines and notifications are kept too, and flushed
        // so that a test can read the file while the server runs.
        if (record) *record << line << '\n' << std::flush;
        auto message = moxel::parse_json_lenient(line);
        if (!message || !message->is_object()) continue;
        const std::string method = message->value("method", "");
        const Json* id = moxel::json_member(*message, "id");
        if (!id) continue;  // notifications
        if (method == "initialize") {
            // Only this request goes unanswered; the loop reads on and serves later ones.
            if (init_mode == "silent") continue;
            if (init_mode == "error") {
                send(error_reply(*id, "no thanks"));
                continue;
            }
            send(reply(
                *id, Json::parse(R"({"protocolVersion": "2024-11-05", "capabilities": {"tools": {}},
                "serverInfo": {"name": "fake", "version": "1"}})")));
        } else if (method == "tools/list") {
            if (list_mode == "error") {
                send(error_reply(*id, "cannot list"));
            } else if (list_mode == "no-tools") {
                // A successful reply whose result has no "tools" member.
                send(reply(*id, Json::object()));
            } else {
                send(reply(*id, Json{{"tools", tool_list()}}));
                // The list has already been flushed, so the client gets it whole and only then
                // finds the server gone.
                if (list_mode == "exit-after") return 0;
            }
        } else if (method == "tools/call") {
            answer_call(*id, message->value("params", Json::object()));
        } else {
            send(error_reply(*id, "unknown method"));
        }
    }
    return 0;
}
