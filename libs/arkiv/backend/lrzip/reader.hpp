// Decoding LRZIP files: a sequence of chunks, each rebuilt in memory from a control stream and a
// literal stream (both chains of bzip2, zlib, LZMA or stored blocks) by long-distance match expansion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codecs/checksum.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::lrzip {

inline constexpr size_t HEADER_SIZE = 24;
// The most a single block, record or stream may claim whatever the limits say.
inline constexpr uint64_t MAX_BLOCK = 268435456;

struct Header {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint64_t expected_size = 0;  // 0: unknown
    uint8_t lzma_properties = 0;
    uint32_t dictionary_size = 0;
    bool md5 = false;
};

// A chunk's check value: the CRC-32 register run from 0 without the final inversion, as lrzip
// computes it (the standard CRC-32 of the same bytes differs).
inline uint32_t chunk_checksum(std::span<const uint8_t> bytes) { return ~codecs::crc32_update(0xFFFFFFFF, bytes); }

// What a chunk's expansion needs besides its two streams.
struct ChunkLimits {
    uint8_t minor = 0;
    bool md5 = false;
    // The most output the chunk may produce; more fails with an out-of-memory error.
    uint64_t output_cap = 0;
};

// The chunk's output from its decoded control and literal streams; width is the chunk's offset width.
codecs::io::IoResult<std::vector<uint8_t>> expand_chunk(const ChunkLimits& limits, std::span<const uint8_t> control,
                                                        std::span<const uint8_t> literals, uint8_t width);

class LrzipReader final : public codecs::io::Reader {
public:
    // data_end is the file length, less the MD5 digest when the header announces one.
    LrzipReader(std::optional<uint64_t> memory_limit, std::unique_ptr<codecs::io::SeekReader> source,
                const Header& header, uint64_t data_end);
    ~LrzipReader() override;
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    class Input;
    codecs::io::IoResult<void> decode_chunk();
    codecs::io::IoResult<std::vector<uint8_t>> decode_block(uint8_t type, std::vector<uint8_t> packed, uint64_t size);

    std::optional<uint64_t> memory_limit_;
    std::vector<uint8_t> output_;
    std::unique_ptr<Input> source_;
    Header header_;
    uint64_t data_end_ = 0;
    uint64_t position_ = HEADER_SIZE;
    uint64_t produced_ = 0;
    size_t output_pos_ = 0;
    bool finished_ = false;
    bool chunk_seen_ = false;
};

// The 24 bytes of an LRZIP header (no checks beyond the magic).
std::optional<Header> parse_header(std::span<const uint8_t> bytes);
// The decoded size an LRZIP file declares, read from the reader's current position; absent when
// unknown or unreadable.
std::optional<uint64_t> probe(codecs::io::Reader& reader);

}  // namespace arkiv::backend::lrzip
