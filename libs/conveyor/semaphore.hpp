// A counting semaphore that serves its waiters strictly in the order they began to wait. A waiter
// that needs several permits collects them as they are released, and everyone behind it keeps
// waiting until it is served, so a large request is never starved by a stream of small ones.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace conveyor {

class FairSemaphore {
    struct Request;

public:
    // A place in the queue, taken when the request is made and kept until it is served.
    class Ticket {
    public:
        Ticket() = default;

    private:
        friend class FairSemaphore;
        explicit Ticket(std::shared_ptr<Request> r) : request_(std::move(r)) {}
        std::shared_ptr<Request> request_;
    };

    explicit FairSemaphore(uint64_t permits) : available_(permits) {}

    // Joins the queue for n permits now, without blocking; wait() then blocks until they are held.
    Ticket enqueue(uint64_t n = 1);
    // True once the ticket's permits are held; false when the semaphore was closed first (nothing is
    // held then).
    bool wait(Ticket& ticket);
    bool acquire(uint64_t n = 1) {
        Ticket ticket = enqueue(n);
        return wait(ticket);
    }
    void release(uint64_t n = 1);
    // For a ticket nobody will wait on: leaves the queue and hands back what it collected.
    void abandon(Ticket& ticket);
    // Queues a request for n permits that nobody waits on: they are taken as they come, in turn,
    // and never given back.
    void retire(uint64_t n);
    // Every waiter wakes without its permits, and every later acquire fails.
    void close();

    uint64_t available() const;
    size_t waiting() const;

private:
    struct Request {
        uint64_t needed = 0;
        uint64_t collected = 0;
        bool served = false;
    };
    // Hands free permits to the requests at the front, in order. Called with the lock held.
    void serve();

    mutable std::mutex mutex_;
    std::condition_variable served_;
    std::deque<std::shared_ptr<Request>> queue_;
    uint64_t available_;
    bool closed_ = false;
};

}  // namespace conveyor
