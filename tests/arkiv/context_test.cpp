/*
 * Pins down the operation context's contracts: the thread count's floor, how a Control blocks,
 * releases and cancels its workers, when the prompters answer, and the zeroing of secret buffers.
 * The pause test uses real threads and short sleeps. The wipe test installs a global observer and
 * has to remove it before its local log goes away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "arkiv/context.hpp"

using namespace arkiv;
using namespace std::chrono_literals;

TEST(OpContext, ThreadCountIsNeverZero) {
    auto ctx = OpContext::create();
    EXPECT_GE(ctx.thread_count(), 1u);
    ctx.threads = 0;
    EXPECT_EQ(ctx.thread_count(), 1u);
    ctx.threads = 6;
    EXPECT_EQ(ctx.thread_count(), 6u);
}

TEST(Control, RunningAndCancelled) {
    Control c;
    EXPECT_TRUE(c.checkpoint().has_value());
    c.cancel();
    auto r = c.checkpoint();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "operation cancelled");
    c.resume();
    // Cancellation is permanent: a later resume doesn't bring the control back to running.
    EXPECT_EQ(c.state(), Control::Cancelled);
}

// Several workers block at a paused checkpoint; resume releases them all, and a later cancel fails
// every worker blocked after a second pause.
TEST(Control, PausedWorkersResumeOrCancelTogether) {
    Control c;
    constexpr int N = 6;
    c.pause();
    std::atomic<int> passed{0}, cancelled{0};
    auto worker = [&] {
        auto r = c.checkpoint();
        (r ? passed : cancelled).fetch_add(1);
    };
    std::vector<std::thread> first;
    for (int i = 0; i < N; ++i) first.emplace_back(worker);
    // Gives the workers time to reach the checkpoint. A slow start can't fail the test, since a
    // worker that has not arrived has not been counted either.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passed.load() + cancelled.load(), 0);
    c.resume();
    for (auto& t : first) t.join();
    EXPECT_EQ(passed.load(), N);

    c.pause();
    std::vector<std::thread> second;
    for (int i = 0; i < N; ++i) second.emplace_back(worker);
    std::this_thread::sleep_for(50ms);
    c.cancel();
    for (auto& t : second) t.join();
    // A worker that reaches the checkpoint only after the cancel fails as well, so the count is 6
    // on any timing. The unchanged passed count shows that the second pause let nobody through.
    EXPECT_EQ(cancelled.load(), N);
    EXPECT_EQ(passed.load(), N);
}

TEST(PresetPassword, AnswersOnlyTheFirstAttempt) {
    PresetPassword p(Password(std::string_view("secret")));
    auto first = p.password({"a.zip", "x", 0});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->view(), "secret");
    EXPECT_FALSE(p.password({"a.zip", "x", 1}));
    // Attempt 0 for another entry is answered again, so the answer depends on the attempt number
    // in the request and not on whether the password was used before.
    EXPECT_TRUE(p.password({"a.zip", "y", 0}).has_value());
    EXPECT_EQ(p.overwrite({}), OverwriteChoice::Skip);
    NoPrompter none;
    EXPECT_FALSE(none.password({"a.zip", std::nullopt, 0}));
    EXPECT_EQ(none.overwrite({}), OverwriteChoice::Skip);
}

namespace {

struct WipeLog {
    std::vector<std::pair<const void*, std::vector<uint8_t>>> freed;
};
WipeLog* wipe_log = nullptr;

// Copies the bytes during the call, because the buffer can't be read once it is freed.
void observe_wipe(const void* data, size_t bytes) {
    if (!wipe_log) return;
    auto p = static_cast<const uint8_t*>(data);
    wipe_log->freed.emplace_back(data, std::vector<uint8_t>(p, p + bytes));
}

}  // namespace

// Every buffer a password held, spare capacity included, is zero when it is freed.
TEST(Password, StorageIsZeroedBeforeFree) {
    WipeLog log;
    wipe_log = &log;
    codecs::set_wipe_observer(observe_wipe);
    {
        Password p(std::string_view("correct horse battery staple"));
        Password copy = p;
        EXPECT_EQ(copy.view(), "correct horse battery staple");
    }
    {
        codecs::SecureBytes grow;
        grow.reserve(4);
        // Pushing 32 bytes after reserving 4 is meant to force reallocation, so that buffers given
        // up during growth are checked as well as the final one.
        for (char ch : std::string_view("a longer secret that reallocates")) grow.push_back(uint8_t(ch));
    }
    // Detached before the assertions, because a failing ASSERT returns at once and would leave the
    // global pointer on a dead log.
    codecs::set_wipe_observer(nullptr);
    wipe_log = nullptr;
    // The three are the two passwords' buffers and the last buffer of the growing one; growth may
    // add more.
    ASSERT_GE(log.freed.size(), 3u);
    for (const auto& [ptr, bytes] : log.freed) {
        EXPECT_FALSE(bytes.empty());
        for (uint8_t b : bytes) ASSERT_EQ(b, 0) << "a freed secret buffer kept a byte";
    }
}
