/*
 * Carries bytes from one or more writer handles to a single reader through a queue of chunks
 * guarded by one mutex. Writers wait while the queue is full and the reader waits while it is
 * empty; both use the same condition variable, so each change wakes everyone. The reader moves a
 * whole chunk out under the lock, copies from it without the lock, and returns the used buffer as
 * a spare. A reader meets queued data first, then a stored error, then the end.
 */
#include "arkiv/pipe.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace arkiv {
using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;

namespace {
// The most memory of spare chunks kept for reuse; the rest are freed.
constexpr uint64_t MAX_SPARE_BYTES = 16u << 20;
}  // namespace

namespace pipe_detail {
// Every field is read and changed under mutex. buffered is the sum of the sizes in chunks and
// leaves out the chunk the reader is working on; spare_bytes counts capacities, not sizes.
struct State {
    std::mutex mutex;
    std::condition_variable changed;  // both directions: space for writers, data for the reader
    std::deque<codecs::FillBuffer> chunks;
    std::vector<codecs::FillBuffer> spares;  // chunks the reader is done with, for writers to refill
    uint64_t spare_bytes = 0;
    uint64_t buffered = 0;
    std::optional<IoError> error;
    // Starts at one for the handle that Pipe::create makes.
    uint64_t writers = 1;
    bool done = false;
    bool reader_gone = false;
};
}  // namespace pipe_detail

Pipe::Ends Pipe::create() {
    auto state = std::make_shared<pipe_detail::State>();
    return Ends{PipeWriter(state), std::unique_ptr<PipeReader>(new PipeReader(state))};
}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
    if (this != &other) {
        // Releasing the old pipe first lets its reader see the end if this was the last handle.
        // The moved-from handle is left empty, and closing it does nothing.
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

// Needs an open handle, since state_ is null after a close or a move.
PipeWriter PipeWriter::clone() const {
    std::lock_guard lock(state_->mutex);
    ++state_->writers;
    return PipeWriter(state_);
}

IoResult<size_t> PipeWriter::write_some(std::span<const uint8_t> data) {
    if (data.empty()) return size_t(0);
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.reader_gone) return codecs::io::io_fail(IoKind::Other, "broken pipe");
        if (s.buffered < PIPE_CAPACITY) {
            // With 33554000 bytes queued out of 33554432 there is room for 432, so a write of 1000
            // bytes queues 432 and returns that count.
            size_t n = size_t(std::min<uint64_t>(PIPE_CAPACITY - s.buffered, data.size()));
            s.chunks.emplace_back(data.begin(), data.begin() + ptrdiff_t(n));
            s.buffered += n;
            s.changed.notify_all();
            return n;
        }
        s.changed.wait(lock);
    }
}

// The lock is released between pieces, so data from several handles can interleave within one
// call.
IoResult<void> PipeWriter::write(std::span<const uint8_t> data) {
    while (!data.empty()) {
        auto n = write_some(data);
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0) return codecs::io::io_fail(IoKind::Other, "failed to write whole buffer");
        data = data.subspan(*n);
    }
    return {};
}

IoResult<void> PipeWriter::write_buffer(codecs::FillBuffer bytes) {
    if (bytes.empty()) return {};
    // A buffer above the capacity could never meet the room test below and would wait forever.
    if (bytes.size() > PIPE_CAPACITY) return write(bytes);
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.reader_gone) return codecs::io::io_fail(IoKind::Other, "broken pipe");
        if (s.buffered + bytes.size() <= PIPE_CAPACITY) {
            // The size must be added before the move empties the buffer.
            s.buffered += bytes.size();
            s.chunks.push_back(std::move(bytes));
            s.changed.notify_all();
            return {};
        }
        s.changed.wait(lock);
    }
}

codecs::FillBuffer PipeWriter::take_spare() {
    std::lock_guard lock(state_->mutex);
    if (state_->spares.empty()) return {};
    auto spare = std::move(state_->spares.back());
    state_->spares.pop_back();
    state_->spare_bytes -= spare.capacity();
    return spare;
}

void PipeWriter::store_error(IoError error) {
    std::lock_guard lock(state_->mutex);
    state_->error = std::move(error);
    state_->changed.notify_all();
}

void PipeWriter::close() {
    if (!state_) return;
    {
        // The inner scope unlocks the mutex before reset, which may destroy the state that holds
        // it.
        std::lock_guard lock(state_->mutex);
        state_->done = --state_->writers == 0;
        state_->changed.notify_all();
    }
    state_.reset();
}

PipeReader::~PipeReader() {
    // The lock ends with this body, before the state_ member is released. Setting reader_gone
    // wakes waiting writers, whose calls then fail.
    std::lock_guard lock(state_->mutex);
    state_->reader_gone = true;
    // Nobody will read what is queued.
    state_->chunks.clear();
    state_->spares.clear();
    state_->spare_bytes = 0;
    state_->buffered = 0;
    state_->changed.notify_all();
}

IoResult<size_t> PipeReader::read(std::span<uint8_t> out) {
    if (out.empty()) return size_t(0);
    if (position_ == current_.size()) {
        auto& s = *state_;
        std::unique_lock lock(s.mutex);
        for (;;) {
            if (!s.chunks.empty()) {
                // The used buffer is kept only while the spares stay within the limit; otherwise
                // the move below replaces it and its memory is freed.
                if (current_.capacity() != 0 && s.spare_bytes + current_.capacity() <= MAX_SPARE_BYTES) {
                    s.spare_bytes += current_.capacity();
                    s.spares.push_back(std::move(current_));
                }
                current_ = std::move(s.chunks.front());
                s.chunks.pop_front();
                s.buffered -= current_.size();
                position_ = 0;
                s.changed.notify_all();
                break;
            }
            // Checked only once the queue is empty, and before done, so a failure is not mistaken
            // for a normal end. Clearing it means that the next read goes on to the end or waits.
            if (s.error) {
                IoError e = std::move(*s.error);
                s.error.reset();
                return std::unexpected(std::move(e));
            }
            if (s.done) return size_t(0);
            s.changed.wait(lock);
        }
    }
    // Writers never queue an empty chunk, so n is above zero here and a zero result keeps its
    // meaning of end of data.
    size_t n = std::min(out.size(), current_.size() - position_);
    std::memcpy(out.data(), current_.data() + position_, n);
    position_ += n;
    return n;
}

EntryStream spawn_entry_decoder(std::move_only_function<Result<void>(PipeWriter&)> decode) {
    auto ends = Pipe::create();
    std::thread([writer = std::move(ends.writer), decode = std::move(decode)]() mutable {
        // An exception leaving a thread's function would terminate the process, so it is turned
        // into a stored error.
        try {
            if (auto r = decode(writer); !r) writer.store_error(r.error().into_io());
        } catch (...) {
            writer.store_error(Error::backend("entry decoder panicked").into_io());
        }
        // The job's captures are freed before close lets the reader see the end. Any error was
        // stored earlier still, so the end cannot overtake it.
        decode = nullptr;
        writer.close();
    }).detach();
    return std::move(ends.reader);
}

}  // namespace arkiv
