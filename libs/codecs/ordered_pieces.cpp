/*
 * Cuts a byte stream into pieces, has worker threads compress them and hands the results to emit_
 * in input order. Each job sits in two queues at once: waiting_ until a worker takes it, in_order_
 * until its output is written. mutex_ guards the queues, the results, the spare buffers and the
 * idle count, while buffer_ and the calls to emit_ stay on the calling thread. Callers write() any
 * number of times, then finish() once.
 */
#include "codecs/ordered_pieces.hpp"

#include <algorithm>

namespace codecs::detail {

// Zero arguments are raised to 1, and depth to the thread count: 4 threads with depth 2 give depth
// 4. threads_ is declared before depth_, so it is already set here.
OrderedPieces::OrderedPieces(uint32_t threads, size_t depth, size_t piece_size, Compress compress, Emit emit)
    : threads_(std::max<uint32_t>(threads, 1)), depth_(std::max<size_t>(depth, threads_)),
      piece_size_(std::max<size_t>(piece_size, 1)), compress_(std::move(compress)), emit_(std::move(emit)) {}

OrderedPieces::~OrderedPieces() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Jobs not yet taken are dropped; a worker inside compress_ finishes its piece before
        // join() returns.
        waiting_.clear();
    }
    queued_.notify_all();
    for (auto& worker : workers_) worker.join();
}

std::vector<uint8_t> OrderedPieces::take_spare(std::vector<std::vector<uint8_t>>& spares) {
    if (spares.empty()) return {};
    auto buffer = std::move(spares.back());
    spares.pop_back();
    buffer.clear();
    return buffer;
}

void OrderedPieces::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        queued_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        --idle_;
        if (stopping_) return;
        auto job = std::move(waiting_.front());
        waiting_.pop_front();
        // Compression runs unlocked, so other workers and the calling thread can go on meanwhile.
        lock.unlock();
        auto piece = compress_(job->input, job->last, std::move(job->reuse));
        lock.lock();
        job->result = std::move(piece);
        spare_inputs_.push_back(std::move(job->input));
        done_.notify_one();
    }
}

void OrderedPieces::dispatch(bool last) {
    auto job = std::make_shared<Job>();
    job->input = std::move(buffer_);
    job->last = last;
    std::unique_lock lock(mutex_);
    buffer_ = take_spare(spare_inputs_);
    job->reuse = take_spare(spare_outputs_);
    in_order_.push_back(job);
    waiting_.push_back(job);
    // A worker is started only when none is free, so a short stream starts as few as it needs.
    if (idle_ < waiting_.size() && workers_.size() < threads_) workers_.emplace_back([this] { work(); });
    lock.unlock();
    queued_.notify_one();
    buffer_.reserve(piece_size_);
}

io::IoResult<void> OrderedPieces::emit_front() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return in_order_.front()->result.has_value(); });
    // The job leaves the queue before its result is checked, so a failed piece is not met again.
    auto job = std::move(in_order_.front());
    in_order_.pop_front();
    lock.unlock();
    auto& piece = *job->result;
    if (!piece) return io_fail(piece.error());
    auto written = emit_(*piece);
    lock.lock();
    spare_outputs_.push_back(std::move(piece->bytes));
    return written;
}

io::IoResult<void> OrderedPieces::emit_ready() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (in_order_.empty() || !in_order_.front()->result) return {};
        }
        if (auto e = emit_front(); !e) return e;
    }
}

io::IoResult<void> OrderedPieces::write(std::span<const uint8_t> data) {
    while (!data.empty()) {
        if (buffer_.size() == piece_size_) {
            // Read without the lock: workers never touch in_order_, only the calling thread
            // changes it.
            if (in_order_.size() >= depth_)
                if (auto e = emit_front(); !e) return e;
            dispatch(false);
            if (auto e = emit_ready(); !e) return e;
        }
        const size_t room = piece_size_ - buffer_.size();
        const size_t n = std::min(room, data.size());
        buffer_.insert(buffer_.end(), data.begin(), data.begin() + ptrdiff_t(n));
        data = data.subspan(n);
    }
    return {};
}

io::IoResult<void> OrderedPieces::finish() {
    dispatch(true);
    while (!in_order_.empty())
        if (auto e = emit_front(); !e) return e;
    return {};
}

}  // namespace codecs::detail
