// Internal: consecutive pieces of one stream compressed on worker threads, their outputs written in
// input order. Used where a format allows independent pieces to be joined: lzip members, Deflate
// pieces joined by sync flushes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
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
    // history: the bytes before the piece (at most the requested amount; none for the first).
    // reuse: the bytes buffer of a piece already written (empty at first), for the compressor to
    // write its output into, so that piece after piece does not fault in fresh memory.
    using Compress = std::function<Result<CompressedPiece>(std::span<const uint8_t> history, std::span<const uint8_t> piece,
                                                           bool last, std::vector<uint8_t> reuse)>;
    using Emit = std::function<io::IoResult<void>(const CompressedPiece&)>;

    // At most `threads` pieces are in flight; each holds its own copy of its input. Input and output
    // buffers are kept for the pieces that follow.
    OrderedPieces(uint32_t threads, size_t piece_size, size_t history, Compress compress, Emit emit);
    OrderedPieces(const OrderedPieces&) = delete;
    OrderedPieces& operator=(const OrderedPieces&) = delete;
    // Waits for the pieces still in flight; their outputs are dropped.
    ~OrderedPieces();

    // A full piece is handed out only once more input follows it, so that finish() knows which
    // piece is the last.
    io::IoResult<void> write(std::span<const uint8_t> data);
    // Hands out the last piece (possibly empty) and writes every output.
    io::IoResult<void> finish();

private:
    void dispatch(bool last);
    io::IoResult<void> emit_front();
    // A spare buffer (empty, with its capacity) from `spares`, or a new one; under the lock.
    std::vector<uint8_t> take_spare(std::vector<std::vector<uint8_t>>& spares);

    uint32_t threads_;
    size_t piece_size_;
    size_t history_;
    Compress compress_;
    Emit emit_;
    std::vector<uint8_t> buffer_;  // history_len_ bytes of history, then the current piece
    size_t history_len_ = 0;
    std::mutex spare_mutex_;
    std::vector<std::vector<uint8_t>> spare_inputs_;   // given back by the workers
    std::vector<std::vector<uint8_t>> spare_outputs_;  // given back once written
    std::deque<std::future<Result<CompressedPiece>>> in_flight_;
};

}  // namespace codecs::detail
