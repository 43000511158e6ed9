#include "platform/src/channel.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace moxel
