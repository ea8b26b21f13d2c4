// How the 7z facility runs work on threads it does not own: the caller hands in its pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>

namespace containers::sevenz {

// Runs body over pieces covering [0, count) on at most `threads` threads and returns when all are done.
using ParallelRun = std::function<void(uint32_t threads, size_t count, const std::function<void(size_t, size_t)>& body)>;

// A worker loop run on `threads` threads of the pool. The pool's run returns only when every worker
// has ended, so it is started from a thread of its own and the caller goes on meanwhile.
class PoolWorkers {
public:
    PoolWorkers() = default;
    PoolWorkers(const PoolWorkers&) = delete;
    PoolWorkers& operator=(const PoolWorkers&) = delete;
    ~PoolWorkers() { join(); }

    // Starts the workers unless they run already; false when no thread could be made, now or
    // before, or after `join(true)`: the caller then does the work alone.
    bool start(const ParallelRun& parallel, uint32_t threads, std::function<void()> work) {
        if (dispatcher_.joinable()) return true;
        if (refused_) return false;
        try {
            dispatcher_ = std::thread([&parallel, threads, work = std::move(work)] {
                parallel(threads, threads, [&work](size_t, size_t) { work(); });
            });
        } catch (const std::system_error&) {
            refused_ = true;
            return false;
        }
        return true;
    }

    // Waits for the workers, once they have been told to stop; `for_good` keeps them from starting again.
    void join(bool for_good = false) {
        if (dispatcher_.joinable()) dispatcher_.join();
        if (for_good) refused_ = true;
    }

private:
    bool refused_ = false;
    std::thread dispatcher_;
};

}  // namespace containers::sevenz
