// Channels under real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "codecs/channel.hpp"

namespace codecs {
namespace {

using namespace std::chrono_literals;

TEST(Channel, EightProducersDeliverEveryMessageInTheirOwnOrder) {
    constexpr uint64_t PRODUCERS = 8, PER_PRODUCER = 25'000;  // 200,000 messages in all
    // One run has no capacity set; in the other, producers have to wait whenever 64 messages are
    // queued.
    for (auto capacity : {std::optional<size_t>{}, std::optional<size_t>{64}}) {
        auto [sender, receiver] = make_channel<uint64_t>(capacity);
        std::vector<std::thread> producers;
        for (uint64_t p = 0; p < PRODUCERS; ++p)
            producers.emplace_back([p, s = sender] mutable {
                for (uint64_t i = 0; i < PER_PRODUCER; ++i) ASSERT_TRUE(s.send(p << 32 | i));
            });
        // The threads hold their own copies. If this one stayed, the receive loop below would wait
        // forever after the last message.
        sender.reset();
        std::vector<uint64_t> next(PRODUCERS, 0);
        uint64_t received = 0;
        while (auto message = receiver.recv()) {
            // The high 32 bits name the producer and the low 32 bits count its messages: producer
            // 3's fifth message is 3 << 32 | 4.
            uint64_t p = *message >> 32;
            // Producers may interleave freely, but a message lost, doubled or out of order within
            // one producer breaks its count.
            ASSERT_EQ(*message & 0xFFFFFFFF, next[p]++) << "producer " << p;
            ++received;
        }
        for (auto& t : producers) t.join();
        EXPECT_EQ(received, PRODUCERS * PER_PRODUCER);
    }
}

TEST(Channel, ReceiveUntilTimesOutWhileSendersRemainAndDrainsAfterTheyLeave) {
    auto [sender, receiver] = unbounded_channel<int>();
    auto start = std::chrono::steady_clock::now();
    // The sender is alive and silent, so only the deadline can end this wait.
    auto got = receiver.recv_until(start + 30ms);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), RecvError::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_EQ(receiver.try_recv().error(), RecvError::Empty);

    // The sender moves into the thread, so it goes away when the thread ends.
    std::thread late([s = std::move(sender)] mutable {
        std::this_thread::sleep_for(20ms);
        s.send(7);
    });
    EXPECT_EQ(receiver.recv_until(std::chrono::steady_clock::now() + 5s).value(), 7);
    late.join();  // the sender is gone now: an empty channel reports it at once, not at the deadline
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.recv_until(start + 5s).error(), RecvError::Disconnected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(Channel, QueuedMessagesOutliveTheirSenders) {
    auto [sender, receiver] = unbounded_channel<int>();
    sender.send(1);
    sender.send(2);
    sender.reset();
    // Messages sent before the last sender left are still delivered; Disconnected comes only once
    // the queue is empty.
    EXPECT_EQ(receiver.recv().value(), 1);
    EXPECT_EQ(receiver.try_recv().value(), 2);
    EXPECT_EQ(receiver.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, AGoneReceiverFailsSendsAndWakesABlockedSender) {
    auto [sender, receiver] = bounded_channel<int>(1);
    ASSERT_TRUE(sender.send(1));
    // Starts as true, so that false can only come from the send.
    std::atomic<bool> result{true};
    std::thread blocked([&, s = sender] mutable { result = s.send(2); });  // the channel is full
    // Gives the thread time to block on the full channel. If it is slower than that, its send
    // meets a closed receiver and fails as well, so the result is the same.
    std::this_thread::sleep_for(20ms);
    receiver.close();
    // Hangs here if closing does not wake the blocked sender.
    blocked.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(sender.send(3));
    EXPECT_FALSE(sender.receiver_alive());
}

}  // namespace
}  // namespace codecs
