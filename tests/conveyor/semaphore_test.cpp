// The fair semaphore the job slots wait on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "conveyor/semaphore.hpp"

namespace conveyor {
namespace {

using namespace std::chrono_literals;

// Puts requests in line from helper threads and waits on waiting() until one has arrived before
// making the next, so their order does not depend on the scheduler. Permits go to the front
// request even while it is still short of some, and a retirement stands in the same line as an
// acquire. Closing ends the waits with false.
TEST(FairSemaphore, AThreePermitWaiterHoldsBackLaterSingleOnes) {
    FairSemaphore semaphore(1);
    std::atomic<int> order{0};
    std::atomic<int> big_at{-1}, small_at{-1};
    std::thread big([&] {
        ASSERT_TRUE(semaphore.acquire(3));
        big_at = order++;
        semaphore.release(3);
    });
    while (semaphore.waiting() < 1) std::this_thread::yield();
    std::thread small([&] {
        ASSERT_TRUE(semaphore.acquire(1));
        small_at = order++;
        semaphore.release(1);
    });
    while (semaphore.waiting() < 2) std::this_thread::yield();
    // One free permit went to the front request; the single request behind it keeps waiting.
    EXPECT_EQ(semaphore.available(), 0u);
    // Two permits of three: the big request still waits, and the small one must not slip past it.
    semaphore.release(1);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(small_at, -1);
    semaphore.release(1);
    big.join();
    small.join();
    EXPECT_EQ(big_at, 0);
    EXPECT_EQ(small_at, 1);
    EXPECT_EQ(semaphore.available(), 3u);
}

TEST(FairSemaphore, RetiredPermitsAreTakenInTurnAndNeverReturn) {
    FairSemaphore semaphore(2);
    ASSERT_TRUE(semaphore.acquire(2));
    // Both permits are out, so the retirement has to wait for one. Of the two released below, one
    // comes back.
    semaphore.retire(1);
    semaphore.release(1);  // goes to the retiring request
    EXPECT_EQ(semaphore.available(), 0u);
    EXPECT_EQ(semaphore.waiting(), 0u);
    semaphore.release(1);
    EXPECT_EQ(semaphore.available(), 1u);
}

TEST(FairSemaphore, CloseWakesWaitersEmptyHanded) {
    FairSemaphore semaphore(0);
    std::atomic<int> failed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (!semaphore.acquire(1)) ++failed;
        });
    while (semaphore.waiting() < 3) std::this_thread::yield();
    semaphore.close();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(failed, 3);
    // Once closed, even a request for no permits fails.
    EXPECT_FALSE(semaphore.acquire(0));
}

}  // namespace
}  // namespace conveyor
