// Channels between threads: many senders, one receiver, bounded or unbounded. Either side going away
// is seen by the other: a receive after the last sender is gone drains what is left and then reports
// Disconnected; a send after the receiver is gone fails at once and drops the value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace codecs {

enum class RecvError : uint8_t {
    Empty,         // try_recv only: nothing queued yet, senders remain
    Timeout,       // recv_until only: the deadline passed, senders remain
    Disconnected,  // nothing queued and no sender left
};

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::optional<size_t> cap) : capacity(cap) {}
    std::mutex mutex;
    std::condition_variable readable;  // an item arrived or the last sender left
    std::condition_variable writable;  // room appeared or the receiver left
    std::deque<T> items;
    std::optional<size_t> capacity;  // absent: unbounded
    size_t senders = 1;
    bool receiver_alive = true;

    bool full() const { return capacity && items.size() >= *capacity; }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // Blocks while a bounded channel is full. False when the receiver is gone (the value is dropped).
    bool send(T value) {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        state_->writable.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
        if (!state_->receiver_alive) return false;
        state_->items.push_back(std::move(value));
        state_->readable.notify_one();
        return true;
    }

    bool receiver_alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

    // Gives up this sender's share of the channel; the receiver sees Disconnected once none is left.
    void reset() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) state_->readable.notify_all();
        }
        state_.reset();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<size_t>);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    std::expected<T, RecvError> recv() {
        std::unique_lock lock(state_->mutex);
        state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        return take(lock);
    }

    std::expected<T, RecvError> try_recv() {
        std::unique_lock lock(state_->mutex);
        if (state_->items.empty() && state_->senders > 0) return std::unexpected(RecvError::Empty);
        return take(lock);
    }

    std::expected<T, RecvError> recv_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(state_->mutex);
        if (!state_->readable.wait_until(lock, deadline,
                                         [&] { return !state_->items.empty() || state_->senders == 0; }))
            return std::unexpected(RecvError::Timeout);
        return take(lock);
    }

    // Refuses every later send and drops what is queued; blocked senders wake and fail.
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->items);
            state_->writable.notify_all();
        }
        state_.reset();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<size_t>);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    std::expected<T, RecvError> take(std::unique_lock<std::mutex>&) {
        if (state_->items.empty()) return std::unexpected(RecvError::Disconnected);
        T value = std::move(state_->items.front());
        state_->items.pop_front();
        state_->writable.notify_one();
        return value;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// capacity absent: unbounded; a capacity of 0 is taken as 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<size_t> capacity) {
    if (capacity && *capacity == 0) capacity = 1;
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
    return make_channel<T>(std::nullopt);
}

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t capacity) {
    return make_channel<T>(capacity);
}

// A channel for exactly one reply: the answer to one question.
template <class T>
std::pair<Sender<T>, Receiver<T>> oneshot_channel() {
    return make_channel<T>(1);
}

}  // namespace codecs
