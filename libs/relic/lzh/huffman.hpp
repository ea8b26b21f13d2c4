// Canonical Huffman codes as the LHA-family formats assign them (shorter codes first, equal lengths
// in symbol order), read most significant bit first.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "relic/lzh/bit_reader.hpp"

namespace relic::lzh {

class Huffman {
public:
    static constexpr unsigned MAX_BITS = 16;

    // False when the lengths (each 0-16) ask for more codes than their widths hold.
    bool build(std::span<const uint8_t> lengths);
    // Every symbol read decodes to sym without consuming a bit.
    void set_single(uint16_t sym);
    // The next symbol, or -1 for a bit pattern no code has.
    int decode(BitReader& bits) const;

private:
    static constexpr unsigned FAST_BITS = 10;
    static constexpr uint16_t SLOW = 0xFFFF;

    std::array<uint16_t, 1u << FAST_BITS> fast_{};  // symbol << 4 | length, or SLOW
    std::array<uint32_t, MAX_BITS + 1> first_{};     // first code of each length
    std::array<uint32_t, MAX_BITS + 1> count_{};     // codes of each length
    std::array<uint32_t, MAX_BITS + 1> offset_{};    // index of each length's first symbol in sorted_
    std::vector<uint16_t> sorted_;
    int single_ = -1;
};

}  // namespace relic::lzh
