/*
 * Keeps free permits in one counter and gives them to a queue of requests under a single mutex.
 * Joining, releasing and abandoning all end in serve(), which fills the front request before it
 * looks at the next. Waiters share one condition variable, so each wakes and checks its own
 * request's flag. Once closed, serving stops for good.
 */
#include "conveyor/semaphore.hpp"

#include <algorithm>

namespace conveyor {

FairSemaphore::Ticket FairSemaphore::enqueue(uint64_t n) {
    std::lock_guard lock(mutex_);
    auto request = std::make_shared<Request>(Request{n});
    if (closed_) return Ticket(request);
    queue_.push_back(request);
    serve();
    return Ticket(request);
}

bool FairSemaphore::wait(Ticket& ticket) {
    auto& request = ticket.request_;
    std::unique_lock lock(mutex_);
    served_.wait(lock, [&] { return request->served || closed_; });
    if (closed_) return false;  // nothing is handed out once closed, even what a waiter collected
    return true;
}

void FairSemaphore::release(uint64_t n) {
    std::lock_guard lock(mutex_);
    available_ += n;
    serve();
}

void FairSemaphore::abandon(Ticket& ticket) {
    std::lock_guard lock(mutex_);
    auto& request = ticket.request_;
    if (!request) return;
    if (!request->served) std::erase(queue_, request);
    // A served request has left the queue but still holds its permits, so they go back in both
    // cases. The reset makes a second abandon do nothing.
    available_ += request->collected;
    request.reset();
    serve();
}

void FairSemaphore::retire(uint64_t n) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::make_shared<Request>(Request{n}));
    serve();
}

void FairSemaphore::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    served_.notify_all();
}

uint64_t FairSemaphore::available() const {
    std::lock_guard lock(mutex_);
    return available_;
}

size_t FairSemaphore::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void FairSemaphore::serve() {
    if (closed_) return;
    bool woke = false;
    while (!queue_.empty()) {
        Request& front = *queue_.front();
        // With 3 free and a front request for 5, it collects 3 and the loop stops. A later release
        // of 4 gives it the missing 2, and the other 2 go to the next request.
        uint64_t take = std::min(available_, front.needed - front.collected);
        front.collected += take;
        available_ -= take;
        if (front.collected < front.needed) break;
        front.served = true;
        queue_.pop_front();
        woke = true;
    }
    if (woke) served_.notify_all();
}

}  // namespace conveyor
