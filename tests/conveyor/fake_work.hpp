// A stand-in executor for the queue tests: each job is a Test spec whose archive path names it, and
// it runs until the test releases that name (with the outcome to give) or the job is cancelled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conveyor/conveyor.hpp"

namespace conveyor::testing {

using namespace std::chrono_literals;

inline JobSpec work(const std::string& name) { return TestJob{.archive = name}; }

inline std::string name_of(const JobSpec& spec) { return std::get<TestJob>(spec).archive.string(); }

// Jobs and the test meet in the maps and sets under mutex_: a job enters its name in running_,
// then waits until released_ holds that name or its control is cancelled.
class FakeWork {
public:
    // The returned function captures this, so the FakeWork must outlive the jobs that run it.
    Executor executor() {
        return [this](JobSpec spec, const arkiv::OpContext& ctx) -> JobOutcome {
            std::string name = name_of(spec);
            std::unique_lock lock(mutex_);
            running_.insert(name);
            started_.push_back(name);
            // emplace keeps the first entry, so a name that runs twice still shows the context of
            // its first run.
            contexts_.emplace(name, Seen{ctx.threads, ctx.memory_limit});
            changed_.notify_all();
            for (;;) {
                // Releases are kept, so one given before the job starts takes effect at once. It
                // is also looked at before cancellation, so a released job returns its outcome
                // even if cancelled.
                if (auto it = released_.find(name); it != released_.end()) {
                    running_.erase(name);
                    changed_.notify_all();
                    if (it->second.action) {
                        // Unlocked so that the action may call back into this object. Entries are
                        // not erased from released_, so the iterator stays valid meanwhile.
                        lock.unlock();
                        it->second.action();
                        lock.lock();
                    }
                    return it->second.outcome;
                }
                if (ctx.control->is_cancelled()) {
                    running_.erase(name);
                    changed_.notify_all();
                    return outcome::Cancelled{};
                }
                // Cancelling does not signal changed_, so the short timeout is what lets the loop
                // notice it.
                changed_.wait_for(lock, 2ms);
            }
        };
    }

    // action, when given, runs on the job's thread before the outcome is returned.
    void release(const std::string& name, JobOutcome outcome = outcome::Tested{}, std::function<void()> action = {}) {
        std::lock_guard lock(mutex_);
        released_[name] = {std::move(outcome), std::move(action)};
        changed_.notify_all();
    }

    // Waits for exactly this set, not a superset; an empty set waits until no name is running. A
    // name leaves running_ before its release action runs, so that action may still be going on.
    bool wait_running(std::set<std::string> names, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, timeout, [&] { return running_ == names; })) return true;
        std::string seen;
        for (const auto& n : running_) seen += n + " ";
        ADD_FAILURE() << "running: " << seen;
        return false;
    }
    std::set<std::string> running() {
        std::lock_guard lock(mutex_);
        return running_;
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    struct Seen {
        std::optional<uint32_t> threads;
        std::optional<uint64_t> memory_limit;
    };
    Seen seen(const std::string& name) {
        std::lock_guard lock(mutex_);
        // Throws std::out_of_range for a name that has not started.
        return contexts_.at(name);
    }

private:
    struct Release {
        JobOutcome outcome;
        std::function<void()> action;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> running_;
    std::vector<std::string> started_;
    std::map<std::string, Release> released_;
    std::map<std::string, Seen> contexts_;
};

// Polls until the condition holds or the time is up.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it gets at least one try even with a zero
    // timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace conveyor::testing
