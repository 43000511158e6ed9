#include "platform/src/channel.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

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

TEST(Channel, BatchesKeepTheOrderOfSingleValues) {
    auto [tx, rx] = make_channel<int>();
    std::thread producer([tx = std::move(tx)]() mutable {
        std::vector<int> batch;
        for (int i = 0; i < 1000; ++i) {
            if (i % 3 == 0) {
                tx.send(i);
                continue;
            }
            batch.push_back(i);
            if (batch.size() == 5) EXPECT_TRUE(tx.send_all(batch));
            EXPECT_TRUE(batch.size() < 5);
            if (i % 7 == 0) EXPECT_TRUE(tx.send_all(batch));
        }
        EXPECT_TRUE(tx.send_all(batch));
    });
    // Values sent one by one and in batches may interleave only as they were sent.
    std::deque<int> got;
    int recv_count = 0;
    while (rx.recv_all(got)) ++recv_count;
    producer.join();
    EXPECT_GT(recv_count, 0);
    std::vector<int> order(got.begin(), got.end());
    for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]);
    EXPECT_EQ(order.size(), 1000u);
}

TEST(Channel, BatchForAGoneReceiverIsDroppedSilently) {
    auto [tx, rx] = make_channel<std::string>();
    { auto dropped = std::move(rx); }
    std::vector<std::string> batch{"a", "b"};
    EXPECT_FALSE(tx.send_all(batch));
    EXPECT_TRUE(batch.empty());
}

}  // namespace
}  // namespace moxel
