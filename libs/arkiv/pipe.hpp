// A bounded in-memory byte queue from a decoder worker thread to the reader of an entry's stream:
// data, the end of the data and at most one error travel to the reader; the writers learn when the
// reader has gone away.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "arkiv/backend.hpp"
#include "codecs/io.hpp"
#include "codecs/large_vector.hpp"

namespace arkiv {

// The most bytes a pipe holds; a faster decoder waits for the reader.
inline constexpr uint64_t PIPE_CAPACITY = 0x2000000;

namespace pipe_detail {
struct State;
}

// A writer handle; the data ends when the last handle is closed or dropped.
class PipeWriter final : public codecs::io::Writer {
public:
    PipeWriter(PipeWriter&& other) noexcept = default;
    PipeWriter& operator=(PipeWriter&& other) noexcept;
    ~PipeWriter() override { close(); }

    // Another handle on the same pipe.
    PipeWriter clone() const;
    // Accepts as many bytes as fit (waiting while the pipe is full) and gives the count; fails with
    // "broken pipe" once the reader is gone.
    codecs::io::IoResult<size_t> write_some(std::span<const uint8_t> data);
    // Writes everything, waiting for the reader as needed.
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override;
    // Queues a buffer of the writer's own as one chunk, without copying it: waits until the pipe has
    // room for all of it (a buffer larger than the pipe is written by copying). Fails like
    // write_some once the reader is gone.
    codecs::io::IoResult<void> write_buffer(codecs::FillBuffer bytes);
    // A buffer the reader has finished with (its size and contents are left as they were), or an
    // empty one; filling these again saves allocating and faulting in fresh pages per chunk.
    codecs::FillBuffer take_spare();
    // Replaces any stored error; the reader gets it once, after the data queued before it.
    void store_error(codecs::io::IoError error);
    // Releases this handle (dropping it does the same).
    void close();

private:
    friend struct Pipe;
    explicit PipeWriter(std::shared_ptr<pipe_detail::State> state) : state_(std::move(state)) {}
    std::shared_ptr<pipe_detail::State> state_;
};

// The reading end. Reads within the buffer last taken take no lock.
class PipeReader final : public codecs::io::Reader {
public:
    ~PipeReader() override;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    friend struct Pipe;
    explicit PipeReader(std::shared_ptr<pipe_detail::State> state) : state_(std::move(state)) {}
    std::shared_ptr<pipe_detail::State> state_;
    codecs::FillBuffer current_;
    size_t position_ = 0;
};

struct Pipe {
    struct Ends {
        PipeWriter writer;
        std::unique_ptr<PipeReader> reader;
    };
    static Ends create();
};

// Runs decode on a worker thread of its own, writing into a new pipe, and gives the pipe's reading
// end as the entry's stream. A failure is stored for the reader as the error's I/O form; an exception
// escaping decode is stored as Backend "entry decoder panicked". The job (and whatever it captured)
// is freed when the worker ends, which it does soon after the reader is dropped: its writes then fail.
EntryStream spawn_entry_decoder(std::move_only_function<Result<void>(PipeWriter&)> decode);

}  // namespace arkiv
