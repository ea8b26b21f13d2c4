// Chunks of multi-threaded LZMA2 that LZMA cannot shrink (already compressed or random data) are
// written as LZMA2 stored chunks instead of being run through the LZMA encoder, which is at its
// slowest on such data and would emit stored chunks for it anyway. A fast probe decides: Zstandard
// at its lowest level, with long-distance matching over the LZMA dictionary's reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <zstd.h>

namespace containers::sevenz {

class IncompressibleProbe {
public:
    // dictionary: how far back the LZMA encoder would look for matches.
    explicit IncompressibleProbe(uint64_t dictionary);
    ~IncompressibleProbe();
    IncompressibleProbe(const IncompressibleProbe&) = delete;
    IncompressibleProbe& operator=(const IncompressibleProbe&) = delete;

    // True when the probe saves less than 1/256 of the input. Any failure of the probe counts as
    // compressible, so the data goes through LZMA as usual.
    bool incompressible(std::span<const uint8_t> input);

    // What one probe holds while it runs, for the coders' memory estimate.
    static uint64_t memory(uint64_t dictionary);

private:
    ZSTD_CCtx* context_ = nullptr;
    int window_log_ = 0;
    std::vector<uint8_t> scratch_;
};

// Replaces out with `input` as LZMA2 stored chunks, the first resetting the dictionary, without the
// stream's end byte: a piece like those of the LZMA encoder.
void stored_piece(std::span<const uint8_t> input, std::vector<uint8_t>& out);

}  // namespace containers::sevenz
