// The PKWARE Data Compression Library "implode" format: an LZ77 stream whose literals, lengths and
// distances use fixed canonical Huffman codes, decoded with a 4 KiB window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "codecs/io.hpp"
#include "relic/archive.hpp"
#include "relic/util/writers.hpp"

namespace relic::is3 {

// Bits least-significant first, byte by byte, from a reader that is already limited to the
// stream's bytes; buffered so that each bit costs no call.
class DclBitReader {
public:
    explicit DclBitReader(codecs::io::Reader& input) : input_(input) {}
    // The next whole byte, or nothing at the end of the input; for the header, before any bit is read.
    Result<std::optional<uint8_t>> next_byte();
    // count bits (at most 16) as a number, the first bit lowest; Corrupt "truncated PKWARE DCL
    // stream" when the input ends.
    Result<uint32_t> bits(unsigned count);

private:
    codecs::io::Reader& input_;
    std::array<uint8_t, 4096> buffer_{};
    size_t pos_ = 0;
    size_t len_ = 0;
    uint32_t acc_ = 0;
    unsigned held_ = 0;
};

// One of the format's fixed codes: the number of codes of each length 1-13 and the symbols in code
// order (by length, then by value).
struct DclCode {
    std::array<uint16_t, 14> counts{};
    std::span<const uint16_t> symbols;
};

struct DclHuffman {
    // One symbol; each bit is inverted before it joins the code, as the format sends codes.
    static Result<uint16_t> decode(DclBitReader& bits, const DclCode& code);
};

// The fixed literal, length and distance codes.
const DclCode& dcl_literal_code();
const DclCode& dcl_length_code();
const DclCode& dcl_distance_code();

// Writes the pending output to the sink (its progress told the length); Cancelled when the
// progress says stop.
Result<void> flush_output(std::span<const uint8_t> pending, util::ProgressWriter& sink);

// Decodes one stream into the sink and gives the byte count. Decoding stops as soon as the output
// would pass expected_size, and a different total gives Corrupt "IS3 decompressed size mismatch".
Result<uint64_t> decode_dcl(codecs::io::Reader& input, uint64_t expected_size, codecs::io::Writer& sink,
                            Progress& progress);

}  // namespace relic::is3
