// Internal: consecutive pieces of one stream compressed on worker threads, their outputs written in
// input order. Used where a format allows independent pieces to be joined: lzip members, Deflate
// pieces joined by sync flushes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "codecs/error.hpp"
#include "codecs/io.hpp"

namespace codecs::detail {

struct CompressedPiece {
    std::vector<uint8_t> bytes;
    uint32_t crc = 0;         // CRC-32 of the piece's input, when the compressor computes it
    uint64_t input_size = 0;
};

class OrderedPieces {
public:
    // reuse: the bytes buffer of a piece already written (empty at first), for the compressor to
    // write its output into, so that piece after piece does not fault in fresh memory.
    using Compress = std::function<Result<CompressedPiece>(std::span<const uint8_t> piece, bool last,
                                                           std::vector<uint8_t> reuse)>;
    using Emit = std::function<io::IoResult<void>(const CompressedPiece&)>;

    // Up to `threads` long-lived workers compress the pieces; at most `depth` pieces (at least
    // `threads`) are queued or in work but not yet written, so that with a depth above the thread
    // count a worker finishing early finds the next piece waiting while an older one is still being
    // compressed. Each of them holds its own copy of its input. Input and output buffers are kept
    // for the pieces that follow.
    OrderedPieces(uint32_t threads, size_t depth, size_t piece_size, Compress compress, Emit emit);
    OrderedPieces(const OrderedPieces&) = delete;
    OrderedPieces& operator=(const OrderedPieces&) = delete;
    // Stops the workers; the outputs of pieces not yet written are dropped.
    ~OrderedPieces();

    // A full piece is handed out only once more input follows it, so that finish() knows which
    // piece is the last.
    io::IoResult<void> write(std::span<const uint8_t> data);
    // Hands out the last piece (possibly empty) and writes every output.
    io::IoResult<void> finish();

private:
    struct Job {
        std::vector<uint8_t> input;
        bool last = false;
        std::vector<uint8_t> reuse;
        std::optional<Result<CompressedPiece>> result;  // set by the worker, under the lock
    };

    void dispatch(bool last);
    // Waits for the oldest job and writes its output.
    io::IoResult<void> emit_front();
    // Writes the outputs of the oldest jobs that are already done, without waiting.
    io::IoResult<void> emit_ready();
    void work();
    // A spare buffer (empty, with its capacity) from `spares`, or a new one; under the lock.
    static std::vector<uint8_t> take_spare(std::vector<std::vector<uint8_t>>& spares);

    uint32_t threads_;
    size_t depth_;
    size_t piece_size_;
    Compress compress_;
    Emit emit_;
    std::vector<uint8_t> buffer_;  // the current piece

    std::mutex mutex_;
    std::condition_variable queued_;  // a job waits for a worker, or the workers are to stop
    std::condition_variable done_;    // a worker finished a job
    std::deque<std::shared_ptr<Job>> in_order_;  // every job not yet written, oldest first
    std::deque<std::shared_ptr<Job>> waiting_;   // the jobs no worker has taken yet
    size_t idle_ = 0;                            // workers waiting for a job
    bool stopping_ = false;
    std::vector<std::vector<uint8_t>> spare_inputs_;   // given back by the workers
    std::vector<std::vector<uint8_t>> spare_outputs_;  // given back once written
    std::vector<std::thread> workers_;                 // started as pieces need them
};

}  // namespace codecs::detail
