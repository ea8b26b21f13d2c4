// The byte stream of an Apple Archive on its way to the output: plain, or as a "pbze" stream of
// 4 MiB blocks, each LZFSE-compressed when that makes it shorter and stored otherwise.
#pragma once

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
    // Compressing mode collects up to `threads` blocks and compresses them together on the pool;
    // they are written in their order. With more than one thread a full batch is compressed and
    // written behind the caller while the next one fills.
    PayloadWriter(create::BufferedSeekWriter& out, Mode mode, uint32_t threads);

    create::BufferedSeekWriter& out;
    Mode mode;
    uint32_t threads;
    std::vector<uint8_t> pending;  // bytes not yet in a block
    bool header_written = false;
    // The batch being compressed and written behind the caller; only that job touches it and `out`
    // until `in_flight` is collected. Declared last so that a writer dropped on an error waits for
    // the job before anything it uses goes away.
    std::vector<uint8_t> compressing;
    std::vector<std::vector<uint8_t>> packed;  // the LZFSE form of each block of a batch
    std::future<codecs::io::IoResult<void>> in_flight;
};

// Plain: straight to the buffered output. Compressing: appended to the pending bytes; each time a
// batch of whole blocks is pending it is compressed and written. An error of a batch written behind
// the caller is given by a later call.
codecs::io::IoResult<void> write(PayloadWriter& writer, std::span<const uint8_t> bytes);

// Compressing: the "pbze" header if no block was written yet, then what is pending in blocks of at
// most 4 MiB (none empty). Then, in both modes, flushes the buffered output and what is under it.
codecs::io::IoResult<void> finish(PayloadWriter& writer);

}  // namespace arkiv::backend::aar
