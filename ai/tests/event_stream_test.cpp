#include "ai/src/event_stream.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace moxel
