// The static-Huffman LZ77 decoder of -lh4- to -lh7- and -lhx- members, which ARJ's methods 1-3 use
// as well: blocks of Huffman tables followed by literal/length and distance codes, over a window
// that starts out filled with spaces.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/io.hpp"
#include "relic/lzh/bit_reader.hpp"
#include "relic/lzh/huffman.hpp"

namespace relic::lzh {

struct HuffmanLzParams {
    unsigned window_bits;    // the window is 2^window_bits bytes
    unsigned position_codes; // distance-width codes in each block's table
};

// -lh4- and -lh5-: 8 KiB; -lh6-: 32 KiB of distance in a 64 KiB window; -lh7- and ARJ: 64 KiB;
// -lhx-: 512 KiB.
inline constexpr HuffmanLzParams LH5{13, 14};
inline constexpr HuffmanLzParams LH6{16, 16};
inline constexpr HuffmanLzParams LH7{16, 17};
inline constexpr HuffmanLzParams LHX{19, 20};

// The decoded stream as a reader without an end: the caller reads exactly the unpacked size. A
// broken stream fails with the I/O form of Corrupt "while decompressing: {reason}"; an input read
// error is passed on as it came.
class HuffmanLz final : public codecs::io::Reader {
public:
    HuffmanLz(codecs::io::Reader& input, HuffmanLzParams params);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    static constexpr unsigned LITERAL_CODES = 510;
    static constexpr unsigned LENGTH_CODES = 19;

    bool start_block();
    bool read_code_lengths(unsigned max_codes, unsigned count_bits, int special, Huffman& table);
    bool read_literal_lengths();
    bool fail(const char* reason);

    BitReader bits_;
    HuffmanLzParams params_;
    std::vector<uint8_t> window_;
    size_t mask_;
    size_t pos_ = 0;
    uint32_t block_left_ = 0;
    size_t match_left_ = 0;
    size_t match_from_ = 0;
    Huffman lengths_, literals_, positions_;
    std::optional<std::string> failure_;
};

}  // namespace relic::lzh
