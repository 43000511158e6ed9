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

TEST(Channel, BatchesAndSingleValuesArriveInTheOrderSent) {
    auto [tx, rx] = make_channel<int>();
    std::vector<int> sent;
    std::thread producer([tx = std::move(tx), &sent]() mutable {
        std::vector<int> batch;
        for (int i = 0; i < 1000; ++i) {
            if (i % 3 == 0) {
                sent.push_back(i);
                tx.send(i);
                continue;
            }
            batch.push_back(i);
            if (batch.size() == 5 || i % 7 == 0) {
                sent.insert(sent.end(), batch.begin(), batch.end());
                EXPECT_TRUE(tx.send_all(batch));
                EXPECT_TRUE(batch.empty());
            }
        }
        sent.insert(sent.end(), batch.begin(), batch.end());
        EXPECT_TRUE(tx.send_all(batch));
    });
    std::deque<int> got;
    while (rx.recv_all(got)) {
    }
    producer.join();
    EXPECT_EQ(std::vector<int>(got.begin(), got.end()), sent);
    EXPECT_EQ(got.size(), 1000u);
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
