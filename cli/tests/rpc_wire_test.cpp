#include "cli/src/modes/rpc_wire.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cli/src/modes/rpc_line_reader.h"
#include "platform/src/write_fd_fully.h"

namespace moxel {
namespace {

TEST(RpcResponses, KeepTheirKeysInProtocolOrder) {
    EXPECT_EQ(to_json_text(rpc_ok_response(nullptr, "abort")),
              R"({"id":null,"type":"response","command":"abort","success":true})");
    EXPECT_EQ(to_json_text(rpc_error_response(Json::array({1, "x"}), "fork", "no")),
              R"({"id":[1,"x"],"type":"response","command":"fork","success":false,"error":"no"})");
    EXPECT_EQ(
        to_json_text(rpc_data_response("a", "compact", Json{{"removed", 0}})),
        R"({"id":"a","type":"response","command":"compact","success":true,"data":{"removed":0}})");
}

TEST(RpcLines, ParseIntoCommandsBlanksAndBadJson) {
    struct Case {
        std::string line;
        std::string id;  // compact JSON of the id
        std::string type;
    };
    const std::vector<Case> commands = {
        {R"({"type":"get_state"})", "null", "get_state"},
        {R"(  {"id":7,"type":"prompt"}	)", "7", "prompt"},
        {R"({"id":"x","type":"abort"})", R"("x")", "abort"},
        {R"({"id":{"a":[1]},"type":"steer"})", R"({"a":[1]})", "steer"},
        {R"({"id":null,"type":3})", "null", ""},
        {R"({"id":1})", "1", ""},
        {R"([1,2])", "null", ""},
        {R"(42)", "null", ""},
        // A key given twice is still JSON: the later value counts.
        {R"({"type":"x","type":"get_state"})", "null", "get_state"},
        // No-break space and ideographic space are white space too.
        {"\u00a0{\"type\":\"abort\"}\u3000", "null", "abort"},
    };
    for (const auto& c : commands) {
        RpcLine parsed = parse_rpc_line(c.line);
        auto* command = std::get_if<RpcCommand>(&parsed);
        ASSERT_NE(command, nullptr) << c.line;
        EXPECT_EQ(to_json_text(command->id), c.id) << c.line;
        EXPECT_EQ(command->type, c.type) << c.line;
    }
    for (std::string blank : {"", "   ", "\t \t"})
        EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_rpc_line(blank)))
            << "[" << blank << "]";

    RpcLine bad = parse_rpc_line("{not json");
    auto* response = std::get_if<Json>(&bad);
    ASSERT_NE(response, nullptr);
    std::vector<std::string> keys;
    for (auto it = response->begin(); it != response->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "success", "error"}));
    EXPECT_EQ((*response)["type"], "response");
    EXPECT_EQ((*response)["success"], false);
    EXPECT_TRUE((*response)["error"].get<std::string>().starts_with("bad json: "));
}

// A line that is not UTF-8 is not JSON either: answered like any other bad line.
TEST(RpcLines, LineThatIsNotUtf8IsBadJson) {
    for (std::string line :
         {"\xff", "{\"type\":\"abort\",\"x\":\"\xc3(\"}", "{\"id\":1}\xed\xa0\x80"}) {
        RpcLine parsed = parse_rpc_line(line);
        auto* response = std::get_if<Json>(&parsed);
        ASSERT_NE(response, nullptr) << line;
        EXPECT_EQ(to_json_text(*response),
                  R"({"type":"response","success":false,"error":"bad json: not valid UTF-8"})");
    }
}

// The id comes back as the same JSON text, also where a double cannot hold the number.
TEST(RpcLines, IdIsEchoedAsItsOwnText) {
    for (const std::string& id : std::vector<std::string>{
             "123456789012345678901234567890", "-123456789012345678901234567890",
             "18446744073709551615", "18446744073709551616", "-9223372036854775808",
             "-9223372036854775809", "7", "-3", "1.5", "1.50", "1e2", "2.5E-3",
             "0.1000000000000000000001", "\"str\"", "null", "[1.5,-2]", "{\"n\":1.0}",
             // beyond a double's range, or a sign that a number value drops
             "1e400", "-1E+400", "1" + std::string(400, '0'), "1e-400", "-0", "-0.0", "0"}) {
        for (std::string line : {"{\"id\":" + id + ",\"type\":\"abort\"}",
                                 // nested ids and a later id key do not confuse it
                                 "{\"x\":{\"id\":1.25},\"id\":0.5,\"type\":\"abort\",\"id\":" + id +
                                     ",\"y\":[{\"id\":3e0}]}",
                                 // numbers of any size elsewhere, and digits inside texts
                                 "{\"x\":[1e999,\"\\\"id\\\":5\"],\"id\" : " + id +
                                     " ,\"type\":\"abort\",\"z\":{\"id\":-1e999}}"}) {
            RpcLine parsed = parse_rpc_line(line);
            auto* command = std::get_if<RpcCommand>(&parsed);
            ASSERT_NE(command, nullptr) << line;
            EXPECT_EQ(to_json_text(rpc_ok_response(command->id, command->type)),
                      "{\"id\":" + id + R"(,"type":"response","command":"abort","success":true})")
                << line;
        }
    }
}

TEST(RpcLines, TextFieldsOfOtherTypesCountAsAbsent) {
    Json command{{"message", 5}, {"name", ""}, {"level", nullptr}};
    EXPECT_EQ(rpc_text_field(command, "message"), std::nullopt);
    EXPECT_EQ(rpc_text_field(command, "level"), std::nullopt);
    EXPECT_EQ(rpc_text_field(command, "missing"), std::nullopt);
    EXPECT_EQ(rpc_text_field(command, "name"), "");
    EXPECT_EQ(rpc_text_field(Json::array(), "name"), std::nullopt);
}

TEST(RpcIdleRule, NamesExactlyTheCommandsThatChangeAgentOrSession) {
    for (std::string_view name : {"set_model", "cycle_model", "set_thinking_level", "compact",
                                  "fork", "new_session", "set_session_name", "export_html"})
        EXPECT_TRUE(rpc_command_needs_idle(name)) << name;
    for (std::string_view name : {"prompt", "abort", "steer", "follow_up", "get_state",
                                  "get_messages", "", "Set_model", "get_session_stats"})
        EXPECT_FALSE(rpc_command_needs_idle(name)) << name;
}

std::vector<std::string> read_all_lines(const std::string& input) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Written from another thread: the input may be larger than the pipe holds.
    std::thread writer([fd = fds[1], &input] {
        (void)write_fd_fully(fd, input);  // a reader that stops early just ends the writing
        ::close(fd);
    });
    RpcLineReader reader(fds[0]);
    std::vector<std::string> lines;
    while (auto line = reader.next_line()) lines.push_back(*line);
    writer.join();
    ::close(fds[0]);
    return lines;
}

TEST(RpcLineReader, SplitsAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
    EXPECT_EQ(read_all_lines("a\r\nb\n\n c \r\nlast"),
              (std::vector<std::string>{"a", "b", "", " c ", "last"}));
    EXPECT_EQ(read_all_lines(""), std::vector<std::string>{});
    EXPECT_EQ(read_all_lines("x\r\r\n"), std::vector<std::string>{"x\r"});
}

// The reader hands on every line, whatever its bytes: judging them is the parser's work.
TEST(RpcLineReader, HasNoLengthLimitAndHandsOnLinesThatAreNotUtf8) {
    std::string long_line(100000, 'q');
    EXPECT_EQ(read_all_lines(long_line + "\nnext\n"),
              (std::vector<std::string>{long_line, "next"}));
    EXPECT_EQ(read_all_lines("ok\nbad \xff line\nafter\n"),
              (std::vector<std::string>{"ok", "bad \xff line", "after"}));
}

}  // namespace
}  // namespace moxel
