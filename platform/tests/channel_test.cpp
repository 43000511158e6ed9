#include "platform/src/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace moxel {
namespace {

TEST(Channel, DrainsQueuedValuesAfterSenderIsDropped) {
    auto [tx, rx] = make_channel<int>();
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 1000; ++i) tx.send(i);
    });
    producer.join();
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(rx.recv(), i);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendingAfterReceiverIsGoneNeitherBlocksNorFails) {
    auto [tx, rx] = make_channel<std::string>();
    { auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.send("lost"));
    EXPECT_FALSE(tx.receiver_alive());
}

TEST(Channel, RecvForTellsTimeoutFromClose) {
    auto [tx, rx] = make_channel<int>();
    bool closed = true;
    EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5), &closed), std::nullopt);
    EXPECT_FALSE(closed);
    tx.close();
    EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5), &closed), std::nullopt);
    EXPECT_TRUE(closed);
}

TEST(Channel, CopiedSendersKeepItOpen) {
    auto [tx, rx] = make_channel<int>();
    Sender<int> copy = tx;
    tx.close();
    copy.send(7);
    EXPECT_EQ(rx.try_recv(), 7);
    copy.close();
    EXPECT_EQ(rx.recv(), std::nullopt);
}

// A bounded channel holds its senders back while it is full, never loses or reorders a value,
// and lets them go once the receiver is gone.
TEST(Channel, BoundedChannelMakesSendersWaitForRoom) {
    auto [tx, rx] = make_channel<int>(2);
    std::atomic<int> sent{0};
    std::thread producer([tx = std::move(tx), &sent]() mutable {
        for (int i = 0; i < 100; ++i) {
            EXPECT_TRUE(tx.send(i));
            ++sent;
        }
    });
    // The producer can get no further than the room allows until something is taken.
    while (sent.load() < 2) std::this_thread::yield();
    EXPECT_EQ(sent.load(), 2);
    EXPECT_EQ(rx.recv(), 0);
    for (int i = 1; i < 100; ++i) EXPECT_EQ(rx.recv(), i);
    producer.join();
    EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Channel, DroppingTheReceiverReleasesAWaitingSender) {
    auto [tx, rx] = make_channel<int>(1);
    EXPECT_TRUE(tx.send(1));
    std::thread producer([tx = std::move(tx)]() mutable { EXPECT_FALSE(tx.send(2)); });
    { auto dropped = std::move(rx); }
    producer.join();
}

}  // namespace
}  // namespace moxel
