// -pm1-, the older PMarc method: runs of literals (each a move-to-front rank, its size class
// coded by one of 32 fixed trees that the stream picks at its start) alternating with copies
// from a 16 KiB window of zeros, whose distance codes widen as the output grows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "codecs/io.hpp"
#include "relic/lzh/bit_reader.hpp"

namespace relic::lzh {

// The decoded stream as a reader without an end, failing as HuffmanLz does.
class Pm1Decoder final : public codecs::io::Reader {
public:
    explicit Pm1Decoder(codecs::io::Reader& input);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    static constexpr size_t WINDOW = 16384;

    void put(uint8_t b, std::span<uint8_t> out, size_t& produced);
    int literal_class();
    unsigned literal_count();
    unsigned copy_length();
    unsigned copy_range();
    bool start_copy();

    BitReader bits_;
    std::array<uint8_t, WINDOW> window_{};
    size_t pos_ = 0;
    uint64_t total_ = 0;               // bytes output so far; the codes widen with it
    std::array<uint8_t, 256> recent_;  // byte values, the most recently output first
    int tree_ = -1;                    // the literal class tree, read first
    unsigned literals_left_ = 0;
    bool copy_follows_ = false;        // a literal run shorter than the longest ends in a copy
    size_t match_left_ = 0;
    size_t match_from_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace relic::lzh
