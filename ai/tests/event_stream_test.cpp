#include "ai/src/event_stream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace moxel {
namespace {

TEST(EventStream, EventsSentBeforeTheSenderIsDroppedAllArrive) {
    auto [tx, rx] = make_assistant_event_stream();
    std::thread producer([tx = std::move(tx)]() mutable {
        auto message = new_assistant_output("api", "prov", "m");
        tx.push(AssistantMessageEvent::start(message));
        for (int i = 0; i < 100; ++i)
            tx.push(
                AssistantMessageEvent::block_delta(AssistantEventKind::TextDelta, 0, "x", message));
        tx.push(AssistantMessageEvent::done("stop", message));
    });
    producer.join();
    int count = 0;
    while (auto event = rx.next()) ++count;
    EXPECT_EQ(count, 102);
}

// Batched and single pushes mixed, more events than one batch holds: all arrive, in order.
TEST(EventStream, BatchedEventsArriveInOrder) {
    auto [tx, rx] = make_assistant_event_stream();
    std::thread producer([tx = std::move(tx)]() mutable {
        auto message = new_assistant_output("api", "prov", "m");
        tx.push(AssistantMessageEvent::start(message));
        for (int round = 0; round < 3; ++round) {
            const AssistantEventSender::Batch batch(tx);
            for (int i = 0; i < 150; ++i)
                tx.push(AssistantMessageEvent::block_delta(
                    AssistantEventKind::TextDelta, 0, std::to_string(round * 150 + i), message));
        }
        tx.push(AssistantMessageEvent::done("stop", message));
    });
    std::vector<std::string> deltas;
    std::vector<AssistantEventKind> kinds;
    while (auto event = rx.next()) {
        kinds.push_back(event->kind);
        if (event->kind == AssistantEventKind::TextDelta) deltas.push_back(event->delta);
    }
    producer.join();
    ASSERT_EQ(kinds.size(), 452u);
    EXPECT_EQ(kinds.front(), AssistantEventKind::Start);
    EXPECT_EQ(kinds.back(), AssistantEventKind::Done);
    ASSERT_EQ(deltas.size(), 450u);
    for (int i = 0; i < 450; ++i) EXPECT_EQ(deltas[i], std::to_string(i));
}

TEST(EventStream, FinalMessageWithoutTerminalEvent) {
    auto [tx, rx] = make_assistant_event_stream();
    tx.push(AssistantMessageEvent::start(new_assistant_output("a", "p", "m")));
    tx.close();
    AssistantMessage m = std::move(rx).final_message();
    EXPECT_EQ(m.api, "unknown");
    EXPECT_EQ(m.provider, "unknown");
    EXPECT_EQ(m.model, "unknown");
    EXPECT_EQ(m.stop_reason, StopReason::Error);
    EXPECT_EQ(m.error_message, "stream ended without a terminal event");
    EXPECT_EQ(m.usage, Usage{});
}

TEST(EventStream, EmitStreamErrorChoosesTheStopReason) {
    const std::pair<const char*, StopReason> cases[] = {{"aborted", StopReason::Aborted},
                                                        {"error", StopReason::Error},
                                                        {"Aborted", StopReason::Error}};
    for (const auto& [reason, expected] : cases) {
        auto [tx, rx] = make_assistant_event_stream();
        auto message = new_assistant_output("a", "p", "m");
        message.error_message = "earlier";
        emit_stream_error(tx, message, reason, "it failed");
        tx.close();
        auto event = rx.next();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->kind, AssistantEventKind::Error);
        EXPECT_EQ(event->reason, reason);
        EXPECT_EQ(event->message.stop_reason, expected);
        EXPECT_EQ(event->message.error_message, "it failed");
        EXPECT_FALSE(rx.next());
    }
}

TEST(EventStream, PushingAfterTheConsumerIsGoneDoesNotBlock) {
    auto [tx, rx] = make_assistant_event_stream();
    { auto gone = std::move(rx); }
    for (int i = 0; i < 10; ++i)
        tx.push(AssistantMessageEvent::start(new_assistant_output("a", "p", "m")));
}

TEST(EventStream, PartialSnapshotsStayAsTheyWereWhileTheTextGrows) {
    AssistantMessage message = new_assistant_output("a", "p", "m");
    message.content.push_back(ContentBlock::text(""));
    std::vector<AssistantMessage> partials;
    for (int i = 0; i < 50; ++i) {
        message.content[0].as_text()->text.append("ab");
        partials.push_back(message);
    }
    for (std::size_t i = 0; i < partials.size(); ++i)
        EXPECT_EQ(partials[i].content[0].as_text()->text.size(), 2 * (i + 1));
}

SharedText& text_of(AssistantMessage& message, std::size_t block) {
    return message.content[block].as_text()->text;
}

// Pushes events with the provider's live message whatever changed in between: texts grown (past
// a buffer's end too), two blocks grown at once, a text replaced, metadata, new blocks, tool
// arguments, many short deltas in batches. `expected` gets each event as its reader must see it,
// just before it is pushed.
void push_every_kind_of_change(const AssistantEventSender& tx,
                               std::vector<AssistantMessageEvent>& expected) {
    using Kind = AssistantEventKind;
    struct Step {
        void (*change)(AssistantMessage&);
        Kind kind;
        std::uint64_t index;
    };
    const Step steps[] = {
        {[](AssistantMessage&) {}, Kind::Start, 0},
        {[](AssistantMessage& m) { m.content.push_back(ContentBlock::text("")); }, Kind::TextStart,
         0},
        {[](AssistantMessage& m) { text_of(m, 0).append("one "); }, Kind::TextDelta, 0},
        {[](AssistantMessage& m) { text_of(m, 0).append(std::string(5000, 'x')); }, Kind::TextDelta,
         0},
        {[](AssistantMessage& m) { m.usage.output = 7; }, Kind::TextDelta, 0},
        {[](AssistantMessage& m) {
             m.content.push_back(ThinkingContent{"hmm", {}, {}});
         },
         Kind::ThinkingStart, 1},
        {[](AssistantMessage& m) { m.content[1].as_thinking()->thinking.append(" more"); },
         Kind::ThinkingDelta, 1},
        {[](AssistantMessage& m) {
             text_of(m, 0).append("!");
             m.content[1].as_thinking()->thinking.append("?");
         },
         Kind::ThinkingDelta, 1},
        {[](AssistantMessage& m) { text_of(m, 0) = SharedText("replaced"); }, Kind::TextDelta, 0},
        {[](AssistantMessage& m) { m.response_id = "resp-1"; }, Kind::TextDelta, 0},
        {[](AssistantMessage& m) {
             m.content.push_back(ToolCall{"call-1", "read", Json(), {}});
         },
         Kind::ToolCallStart, 2},
        {[](AssistantMessage& m) {
             m.content[2].as_tool_call()->arguments = Json{{"path", "a"}};
         },
         Kind::ToolCallDelta, 2},
    };
    AssistantMessage message = new_assistant_output("api", "provider", "model");
    auto push = [&](AssistantMessageEvent event) {
        expected.push_back(event);
        expected.back().message = message;
        tx.push(std::move(event), message);
    };
    for (const Step& step : steps) {
        step.change(message);
        push(AssistantMessageEvent::block_delta(step.kind, step.index, "step"));
    }
    // Many short deltas, in batches, through several buffer sizes.
    for (int batch_number = 0; batch_number < 20; ++batch_number) {
        const AssistantEventSender::Batch batch(tx);
        for (int i = 0; i < 100; ++i) {
            text_of(message, 0).append(std::to_string(i) + " ");
            push(AssistantMessageEvent::block_delta(Kind::TextDelta, 0, std::to_string(i)));
        }
    }
    // Deltas pushed without an event, to two blocks in turn within one batch, each text moving
    // to larger buffers on its own.
    {
        const AssistantEventSender::Batch batch(tx);
        for (int i = 0; i < 150; ++i) {
            const bool text = i % 3 != 0;
            const std::string piece(static_cast<std::size_t>(1 + i % 7), text ? 't' : 'h');
            if (text) {
                text_of(message, 0).append(piece);
            } else {
                message.content[1].as_thinking()->thinking.append(piece);
            }
            const Kind kind = text ? Kind::TextDelta : Kind::ThinkingDelta;
            const std::uint64_t index = text ? 0 : 1;
            expected.push_back(AssistantMessageEvent::block_delta(kind, index, piece));
            expected.back().message = message;
            tx.push_delta(kind, index, piece, message);
        }
    }
    push(AssistantMessageEvent::block_end(Kind::TextEnd, 0, text_of(message, 0)));
    push(AssistantMessageEvent::toolcall_end(2, *message.content[2].as_tool_call()));
    expected.push_back(AssistantMessageEvent::done("stop", message));
    tx.push(AssistantMessageEvent::done("stop", message), message);
}

void expect_same_events(const std::vector<AssistantMessageEvent>& got,
                        const std::vector<AssistantMessageEvent>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].kind, expected[i].kind);
        EXPECT_EQ(got[i].content_index, expected[i].content_index);
        EXPECT_EQ(got[i].delta, expected[i].delta);
        EXPECT_EQ(got[i].content, expected[i].content);
        EXPECT_EQ(got[i].tool_call, expected[i].tool_call);
        EXPECT_EQ(got[i].reason, expected[i].reason);
        EXPECT_EQ(got[i].message, expected[i].message);
    }
}

// Events pushed with the provider's live message arrive with that message exactly as it was at
// each push. The queue is bounded and batched, as for a real request.
TEST(EventStream, EventsCarryThePartialMessageAsItWasWhenPushed) {
    std::vector<AssistantMessageEvent> expected;
    auto [tx, rx] = make_assistant_event_stream(2);
    std::thread producer(
        [&expected, tx = std::move(tx)]() mutable { push_every_kind_of_change(tx, expected); });
    std::vector<AssistantMessageEvent> got;
    while (auto event = rx.next()) got.push_back(std::move(*event));
    producer.join();
    expect_same_events(got, expected);
}

// A deferred producer read with for_each runs on the reader's thread and hands each event over
// as it is pushed (batches included); read with next, it runs on a thread of its own. Either way
// the events are those of the channel, complete and in order.
TEST(EventStream, DeferredProducerGivesEveryEventInOrderWhicheverWayItIsRead) {
    for (const bool with_for_each : {true, false}) {
        SCOPED_TRACE(with_for_each ? "for_each" : "next");
        std::vector<AssistantMessageEvent> expected;
        std::thread::id producer_thread;
        auto stream = AssistantEventStream::deferred(
            [&](AssistantEventSender tx) {
                producer_thread = std::this_thread::get_id();
                push_every_kind_of_change(tx, expected);
            },
            CancelToken(), 2);
        std::vector<AssistantMessageEvent> got;
        if (with_for_each) {
            stream.for_each([&](AssistantMessageEvent event) {
                EXPECT_EQ(got.size() + 1, expected.size()) << "not handed over when pushed";
                got.push_back(std::move(event));
            });
        } else {
            while (auto event = stream.next()) got.push_back(std::move(*event));
        }
        EXPECT_EQ(producer_thread == std::this_thread::get_id(), with_for_each);
        expect_same_events(got, expected);
        EXPECT_FALSE(stream.next());
    }
}

TEST(EventStream, DeferredProducerDroppedUnreadNeverRuns) {
    bool ran = false;
    {
        auto stream = AssistantEventStream::deferred([&](AssistantEventSender) { ran = true; }, {});
    }
    EXPECT_FALSE(ran);
}

// A producer that throws on its own thread (say, out of memory amid a long answer) ends the
// stream after the events it pushed; the reader gets the exception then, once, whichever way it
// reads.
TEST(EventStream, DeferredProducerThatThrowsHandsTheExceptionToTheReader) {
    for (const bool with_for_each : {true, false}) {
        SCOPED_TRACE(with_for_each ? "for_each" : "next");
        auto stream = AssistantEventStream::deferred(
            [](AssistantEventSender tx) {
                tx.push(AssistantMessageEvent::start(new_assistant_output("api", "p", "m")));
                throw std::runtime_error("out of room");
            },
            CancelToken());
        std::size_t got = 0;
        try {
            if (with_for_each) {
                stream.for_each([&](AssistantMessageEvent) { ++got; });
            } else {
                while (stream.next()) ++got;
            }
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "out of room");
        }
        EXPECT_EQ(got, 1u);
        EXPECT_FALSE(stream.next());
    }
}

}  // namespace
}  // namespace moxel
