// The byte stream of an Apple Archive on its way to the output: plain, or as a "pbze" stream of
// 4 MiB blocks, each LZFSE-compressed when that makes it shorter and stored otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <future>
#include <span>
#include <vector>

#include "arkiv/create/sink.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::aar {

inline constexpr size_t PBZE_BLOCK_SIZE = 4 << 20;

struct PayloadWriter {
    enum class Mode : uint8_t { Plain, Compressing };
    // Compressing mode collects up to `threads` blocks into a batch and compresses them together on
    // the pool; blocks are written in their order. With more than one thread a full batch is
    // compressed and written behind the caller: while one batch is written the next is compressed
    // and a third fills.
    PayloadWriter(create::BufferedSeekWriter& out, Mode mode, uint32_t threads);
    // Waits for the batches still in flight: they use the output and their own buffers.
    ~PayloadWriter();
    PayloadWriter(const PayloadWriter&) = delete;
    PayloadWriter& operator=(const PayloadWriter&) = delete;

    struct Batch {
        std::vector<uint8_t> raw;  // sized once to a whole batch; the first `filled` bytes are data
        size_t filled = 0;
        std::vector<uint8_t> packed;      // room for each block's LZFSE form, one after another
        std::vector<size_t> packed_size;  // per block: the length of that form
        // Set while the batch is compressed and written behind the caller; its outcome includes
        // that of every batch before it.
        std::shared_future<codecs::io::IoResult<void>> written;
    };

    create::BufferedSeekWriter& out;
    Mode mode;
    uint32_t threads;
    bool header_written = false;
    std::vector<uint8_t> plain_space;  // Plain: where write_space lets the caller read to
    std::array<Batch, 3> batches;
    size_t filling = 0;  // the batch that takes the bytes written now
};

// Plain: straight to the buffered output. Compressing: appended to the batch that fills; each time
// it holds a batch of whole blocks it is compressed and written. An error of a batch written behind
// the caller is given by a later call.
codecs::io::IoResult<void> write(PayloadWriter& writer, std::span<const uint8_t> bytes);

// Room (never empty) for a caller to read the next bytes into directly, saving write's copy; then
// `commit` takes the first n of them (n at most the room's size) as written. Nothing else may be
// written between the two calls.
std::span<uint8_t> write_space(PayloadWriter& writer);
codecs::io::IoResult<void> commit(PayloadWriter& writer, size_t n);

// Compressing: the "pbze" header if no block was written yet, then what is pending in blocks of at
// most 4 MiB (none empty). Then, in both modes, flushes the buffered output and what is under it.
codecs::io::IoResult<void> finish(PayloadWriter& writer);

}  // namespace arkiv::backend::aar
