/*
 * Lets the threads of one operation pause, resume or stop at the points where they call the
 * checkpoint, and fills in a context's defaults. State changes are made under the mutex, so a
 * waiter that has just read Paused cannot miss the notification that follows.
 */
#include "arkiv/context.hpp"

#include <unistd.h>

namespace arkiv {

Result<void> Control::checkpoint() {
    uint8_t s = state_.load(std::memory_order_acquire);
    if (s == Running) return {};
    if (s == Cancelled) return fail(Error::cancelled());
    std::unique_lock lock(mutex_);
    for (;;) {
        // Loaded again under the lock because a resume or cancel may have come since the first
        // load, and after each wake-up because a condition variable can wake for no reason.
        s = state_.load(std::memory_order_acquire);
        if (s == Cancelled) return fail(Error::cancelled());
        if (s == Running) return {};
        cv_.wait(lock);
    }
}

void Control::cancel() {
    std::lock_guard lock(mutex_);
    state_.store(Cancelled, std::memory_order_release);
    cv_.notify_all();
}

void Control::pause() {
    std::lock_guard lock(mutex_);
    if (state_.load(std::memory_order_relaxed) == Running) state_.store(Paused, std::memory_order_release);
}

void Control::resume() {
    std::lock_guard lock(mutex_);
    if (state_.load(std::memory_order_relaxed) == Paused) {
        state_.store(Running, std::memory_order_release);
        cv_.notify_all();
    }
}

OpContext OpContext::create() {
    OpContext ctx;
    ctx.progress = std::make_shared<NoProgress>();
    ctx.prompter = std::make_shared<NoPrompter>();
    ctx.control = std::make_shared<Control>();
    return ctx;
}

uint32_t OpContext::thread_count() const {
    if (threads) return *threads < 1 ? 1 : *threads;
    return online_processors();
}

uint32_t online_processors() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : uint32_t(n);
}

}  // namespace arkiv
