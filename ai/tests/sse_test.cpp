/*
 * Checks how server-sent event text turns into data payloads, and that the result does not depend
 * on where the text is cut. A body goes through SseEventBuffer by two routes: append followed by
 * take_data_payloads, which adds to a list, and take_data_payloads_with, which hands the payloads
 * of a chunk to a callback. The split helpers feed a body at given cut positions so that routes
 * and chunkings can be compared. The other tests drive a buffer directly to check the unfinished
 * line it holds between calls, the line limit and an early stop.
 */
#include "ai/src/providers/sse.h"

#include <gtest/gtest.h>

#include <random>

namespace moxel {
namespace {

using Payloads = std::vector<std::string>;

// The cuts must ascend and stay within the body, because cut - from is unsigned and would wrap.
// Cuts {3, 7} of a 10-byte body give pieces of 3, 4 and 3 bytes. Taking after each piece forces a
// half-read line to survive from one call to the next.
Payloads split(std::string_view body, const std::vector<std::size_t>& cuts) {
    SseEventBuffer buffer;
    Payloads payloads;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        buffer.append(body.substr(from, cut - from));
        buffer.take_data_payloads(payloads);
        from = cut;
    }
    // A last cut at body.size() is allowed: substr then gives an empty piece.
    buffer.append(body.substr(from));
    buffer.take_data_payloads(payloads);
    return payloads;
}

Payloads whole(std::string_view body) { return split(body, {}); }

// The same through the path that reads each chunk where it stands.
Payloads split_in_place(std::string_view body, const std::vector<std::size_t>& cuts) {
    SseEventBuffer buffer;
    Payloads payloads;
    // Copies the payload, since a view does not own its bytes, and returns true to ask for the
    // next one.
    auto keep = [&](std::string_view payload) {
        payloads.emplace_back(payload);
        return true;
    };
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        EXPECT_EQ(buffer.take_data_payloads_with(body.substr(from, cut - from), keep),
                  SseEventBuffer::Taken::All);
        from = cut;
    }
    EXPECT_EQ(buffer.take_data_payloads_with(body.substr(from), keep), SseEventBuffer::Taken::All);
    return payloads;
}

TEST(Sse, LineRules) {
    struct Case {
        const char* name;
        std::string body;
        Payloads expected;
    };
    // The UTF-8 case splits its literals before each b, or the hex escape would swallow that
    // letter as another digit. Its truncated sequence e2 82 gives one replacement character, not
    // two.
    const Case cases[] = {
        {"no blank, one blank, two blanks", "data:x\ndata: x\ndata:  x\n", {"x", "x", " x"}},
        {"CR LF and several CRs end like LF",
         "data: a\r\ndata: b\r\r\r\ndata: c\n",
         {"a", "b", "c"}},
        {"a lone CR ends no line", "data: a\rdata: b\n", {"a\rdata: b"}},
        {"a CR before text stays", "data: \rx\n", {"\rx"}},
        {"other lines are ignored",
         "event: ping\n: comment\nid: 7\nretry: 10\n\ndata: {}\n",
         {"{}"}},
        {"an empty payload is ignored", "data:\ndata: \ndata:\r\n", {}},
        {"each data line stands alone", "data: {\"a\":\ndata: 1}\n\n", {"{\"a\":", "1}"}},
        {"the prefix is case-sensitive and must start the line", "Data: x\n data: y\n", {}},
        {"a last line without a line feed is never processed", "data: a\ndata: b", {"a"}},
        {"invalid UTF-8 becomes U+FFFD",
         "data: a\xff"
         "b\xe2\x82\n",
         {"a\xef\xbf\xbd"
          "b\xef\xbf\xbd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whole(c.body), c.expected);
        EXPECT_EQ(split_in_place(c.body, {}), c.expected);
    }
}

TEST(Sse, UnfinishedLineStaysInTheBuffer) {
    SseEventBuffer buffer;
    buffer.append("data: one\ndata: tw");
    EXPECT_EQ(take_sse_data_payloads(buffer), Payloads{"one"});
    // The held line keeps its "data: " prefix.
    EXPECT_EQ(buffer.pending(), "data: tw");
    buffer.append("o\n");
    EXPECT_EQ(take_sse_data_payloads(buffer), Payloads{"two"});
    EXPECT_EQ(buffer.pending(), "");
}

// The limit counts the whole line without its line feed: "data: 12345" and a CR make 6 + 5 + 1 =
// 12 bytes and pass at 12, while "data: 1234567" has 13 and fails.
TEST(Sse, ALineLongerThanTheLimitStopsTheTaking) {
    SseEventBuffer fits;
    Payloads payloads;
    fits.append("data: 12345\r\ndata: 1234");  // 12 bytes with the CR, then 10 unfinished
    EXPECT_TRUE(fits.take_data_payloads(payloads, 12));
    EXPECT_EQ(payloads, Payloads{"12345"});

    SseEventBuffer complete;
    payloads.clear();
    complete.append("data: a\ndata: 1234567\ndata: b\n");
    EXPECT_FALSE(complete.take_data_payloads(payloads, 12));
    EXPECT_EQ(payloads, Payloads{"a"});  // the lines before the long one are taken

    SseEventBuffer unfinished;
    payloads.clear();
    unfinished.append("data: a\ndata: 12");
    EXPECT_TRUE(unfinished.take_data_payloads(payloads, 8));
    unfinished.append("3");
    EXPECT_FALSE(unfinished.take_data_payloads(payloads, 8));
    EXPECT_EQ(payloads, Payloads{"a"});
}

TEST(Sse, InPlaceReadingKeepsTheLimitsAndStops) {
    SseEventBuffer complete;
    Payloads payloads;
    auto keep = [&](std::string_view payload) {
        payloads.emplace_back(payload);
        return true;
    };
    EXPECT_EQ(complete.take_data_payloads_with("data: a\ndata: 1234567\ndata: b\n", keep, 12),
              SseEventBuffer::Taken::LineTooLong);
    EXPECT_EQ(payloads, Payloads{"a"});

    SseEventBuffer unfinished;
    payloads.clear();
    EXPECT_EQ(unfinished.take_data_payloads_with("data: a\ndata: 12", keep, 8),
              SseEventBuffer::Taken::All);
    EXPECT_EQ(unfinished.pending(), "data: 12");
    // The limit applies to the joined line: 8 bytes held plus 1 new make 9, over 8.
    EXPECT_EQ(unfinished.take_data_payloads_with("3", keep, 8), SseEventBuffer::Taken::LineTooLong);
    EXPECT_EQ(payloads, Payloads{"a"});

    SseEventBuffer stopped;
    payloads.clear();
    // The payload for which the callback returns false has already been delivered, so b is kept
    // and c is not.
    EXPECT_EQ(stopped.take_data_payloads_with("data: a\ndata: b\ndata: c\n",
                                              [&](std::string_view payload) {
                                                  payloads.emplace_back(payload);
                                                  return payload != "b";
                                              }),
              SseEventBuffer::Taken::Stopped);
    EXPECT_EQ(payloads, (Payloads{"a", "b"}));
}

TEST(Sse, AnyChunkingGivesTheSamePayloads) {
    // Multi-byte characters, CRs and "data:" prefixes give every kind of cut position.
    const std::string body =
        "event: message_start\r\ndata: {\"text\":\"h\xc3\xa9llo \xe2\x82\xac "
        "\xf0\x9f\x98\x80\"}\r\n\r\n"
        ": keep-alive\ndata:x\ndata:  two blanks\r\r\ndata: \xe6\x97\xa5\xe6\x9c\xac\n\ndata: "
        "last\n";
    const Payloads expected = whole(body);
    // Pins the reference itself, so that the comparisons below cannot pass on equally empty lists.
    ASSERT_EQ(expected.size(), 5u);
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(split(body, {cut}), expected);
        ASSERT_EQ(split_in_place(body, {cut}), expected);
    }
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < body.size(); ++cut) every_byte.push_back(cut);
    EXPECT_EQ(split(body, every_byte), expected);
    EXPECT_EQ(split_in_place(body, every_byte), expected);

    // The fixed seed repeats the same cuts on each run; after the first cut, they lie 1 to 9 bytes
    // apart.
    std::mt19937 random(42);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = random() % 9; at < body.size(); at += 1 + random() % 9)
            cuts.push_back(at);
        ASSERT_EQ(split(body, cuts), expected);
    }
}

}  // namespace
}  // namespace moxel
