// Canonical Huffman tables of the RAR 2.0 and 2.9 decoders: codes of up to 15 bits, assigned in
// order of length and then of symbol, read most significant bit first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "containers/rar/v4/bit_input.hpp"

namespace containers::rar::v4 {

class HuffmanTable {
public:
    static constexpr unsigned kMaxSymbols = 306;

    // Builds the table from one code length (0 = unused) per symbol.
    void build(std::span<const uint8_t> lengths);
    // Decodes one symbol. Bit patterns no code covers decode to a valid symbol rather than fail,
    // so a damaged table cannot lead outside the tables.
    unsigned decode(BitInput& in) const;

private:
    static constexpr unsigned kQuickBits = 10;
    unsigned size_ = 0;
    std::array<uint32_t, 16> limit_{};    // left-aligned upper bound of each code length
    std::array<uint16_t, 16> first_{};    // index of each length's first symbol in symbols_
    std::array<uint16_t, kMaxSymbols> symbols_{};
    std::array<uint8_t, 1 << kQuickBits> quick_length_{};
    std::array<uint16_t, 1 << kQuickBits> quick_symbol_{};
};

}  // namespace containers::rar::v4
