/*
 * Tests how lines from an MCP server find the requests that wait for them. A reader thread runs
 * mcp_read_loop on a pipe, takes the id of each message and hands the reply to the slot registered
 * under that id in a shared McpPendingTable. The tests insert slots first, play the server by
 * writing raw bytes, and then wait on the slots. The end of the stream or undecodable bytes must
 * close the waiting slots, since nothing else would wake them before their deadline.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tool-sources/src/mcp/mcp_pending.h"
#include "tool-sources/src/mcp/mcp_read_loop.h"

namespace moxel {
namespace {

TEST(McpMessageId, OnlyIntegersThatFitASigned64BitIntegerCount) {
    struct Case {
        const char* message;
        std::optional<std::int64_t> id;
    };
    // The limits are tested from both sides: 9223372036854775807 is the largest signed 64-bit
    // value and counts, one more does not. Notation matters as well as value: 1.0 and 1e2 are
    // whole numbers but are written as floats, so they give no id. A message that is not an
    // object, such as [1], gives none either and must not throw.
    const Case cases[] = {
        {R"({"id": 1})", 1},
        {R"({"id": -5})", -5},
        {R"({"id": 0})", 0},
        {R"({"id": 9223372036854775807})", INT64_MAX},
        {R"({"id": -9223372036854775808})", INT64_MIN},
        {R"({"id": 9223372036854775808})", std::nullopt},
        {R"({"id": 18446744073709551615})", std::nullopt},
        {R"({"id": 18446744073709551616})", std::nullopt},
        {R"({"id": 1.0})", std::nullopt},
        {R"({"id": 1e2})", std::nullopt},
        {R"({"id": "1"})", std::nullopt},
        {R"({"id": null})", std::nullopt},
        {R"({"id": [1]})", std::nullopt},
        {R"({"result": 1})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mcp_message_id(*parse_json_lenient(c.message)), c.id) << c.message;
    }
}

// A reader on one end of a pipe; the test writes the server's side.
struct PipeReader {
    // Shared with the reader thread, which gets its own shared_ptr, so the table lives as long as
    // either side uses it.
    std::shared_ptr<McpPendingTable> pending = std::make_shared<McpPendingTable>();
    UniqueFd server_side;
    CancelToken stop;
    std::thread reader;

    PipeReader() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        server_side.reset(fds[1]);
        // The thread takes ownership of the read end. The token is copied into the thread, so
        // cancelling through the member works because copies share their state.
        reader = std::thread(mcp_read_loop, UniqueFd(fds[0]), pending, stop);
    }
    ~PipeReader() {
        // The write end may still be open here, since members are destroyed after this body.
        // Without the cancel the reader would see no end of input and the join would block.
        stop.cancel();
        reader.join();
    }
    void write(std::string_view text) const {
        // A large write can exceed what the pipe holds and then finishes only as the reader drains
        // it, so this also depends on the reader keeping up.
        EXPECT_EQ(::write(server_side.get(), text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }
};

// The two minutes are a backstop against a hang; a passing test is woken long before by a reply or
// a close. The null pointer means that no cancel token is watched.
McpReplySlot::Waited wait_long(McpReplySlot& slot) {
    return slot.wait(McpReplySlot::Clock::now() + std::chrono::minutes(2), nullptr);
}

TEST(McpReadLoop, RoutesRepliesByIdAcrossChunksAndLineEndings) {
    PipeReader reader;
    // Slots are inserted before anything is written, because a reply whose id is not registered
    // has nowhere to go.
    auto first = reader.pending->insert(1);
    auto second = reader.pending->insert(2);
    auto third = reader.pending->insert(3);
    reader.write(
        "\n  \r\nnot json\n{\"method\":\"notifications/x\"}\n{\"id\":\"2\",\"v\":\"string\"}\n");
    reader.write("{\"id\":2,\"v\":");
    // Completes the line begun by the write before it, with CRLF as its end. The second message
    // for id 1 finds its slot already served, so the first value, "one", must be what the waiter
    // sees.
    reader.write("\"two\"}\r\n{\"id\":1,\"v\":\"one\"}\n{\"id\":1,\"v\":\"late\"}\n");
    const std::string big = "{\"id\":3,\"v\":\"" + std::string(100'000, 'x') + "\"}";
    reader.write(big.substr(0, 5000));
    reader.write(big.substr(5000) + "\n");

    // Waiting starts with the second request although others were inserted earlier; a reply stays
    // in its slot until someone waits for it.
    auto got = wait_long(*second);
    ASSERT_EQ(got.outcome, McpReplySlot::Outcome::reply);
    EXPECT_EQ(to_json_text(got.reply), R"({"id":2,"v":"two"})");
    got = wait_long(*first);
    ASSERT_EQ(got.outcome, McpReplySlot::Outcome::reply);
    EXPECT_EQ(got.reply["v"], "one");
    got = wait_long(*third);
    ASSERT_EQ(got.outcome, McpReplySlot::Outcome::reply);
    EXPECT_EQ(got.reply["v"].get_ref<const std::string&>().size(), 100'000u);
}

TEST(McpReadLoop, TheEndOfOutputFailsEveryWaitingRequestAtOnce) {
    PipeReader reader;
    auto waiting = reader.pending->insert(7);
    reader.write("{\"id\":7");  // a last line without its line feed still counts
    reader.write("}");
    // Closing the only write end gives the reader its end of input. The unfinished line {"id":7}
    // is delivered first, so the waiter gets a reply and not a close.
    reader.server_side.reset();
    EXPECT_EQ(wait_long(*waiting).outcome, McpReplySlot::Outcome::reply);

    PipeReader cut;
    auto never = cut.pending->insert(1);
    cut.server_side.reset();
    EXPECT_EQ(wait_long(*never).outcome, McpReplySlot::Outcome::closed);
    // Once the reader has ended, insert returns null, so a late caller fails at once instead of
    // waiting for a reply that cannot come.
    EXPECT_FALSE(cut.pending->insert(2));
}

TEST(McpReadLoop, ALineThatIsNotUtf8EndsTheReader) {
    PipeReader reader;
    auto waiting = reader.pending->insert(1);
    // The bad byte is in the message for id 2, and the next line would be a valid reply for id 1.
    // That reply must not arrive: the stream is given up at the first line that does not decode.
    reader.write("{\"id\":2,\"v\":\"\xff\"}\n{\"id\":1}\n");
    EXPECT_EQ(wait_long(*waiting).outcome, McpReplySlot::Outcome::closed);
}

TEST(McpReplySlot, WaitsEndByTimeAbortOrReplacement) {
    McpPendingTable table;
    auto slot = table.insert(1);
    // A deadline of now has already passed, so the wait returns at once. It does not use up the
    // slot, which is waited on again below.
    EXPECT_EQ(slot->wait(McpReplySlot::Clock::now(), nullptr).outcome,
              McpReplySlot::Outcome::timed_out);
    CancelToken cancel;
    std::thread canceller([&] { cancel.cancel(); });
    EXPECT_EQ(slot->wait(McpReplySlot::Clock::now() + std::chrono::minutes(2), &cancel).outcome,
              McpReplySlot::Outcome::aborted);
    canceller.join();
    // A second insert under the same id takes over the entry and closes the old slot, so its
    // waiter is not left hanging.
    auto replacement = table.insert(1);
    EXPECT_EQ(wait_long(*slot).outcome, McpReplySlot::Outcome::closed);
    EXPECT_TRUE(table.deliver(1, Json{{"id", 1}}));
    // The first delivery took the entry out of the table, so a duplicate reply has no receiver and
    // is reported as undelivered.
    EXPECT_FALSE(table.deliver(1, Json{{"id", 1}}));
    EXPECT_EQ(wait_long(*replacement).outcome, McpReplySlot::Outcome::reply);
}

}  // namespace
}  // namespace moxel
