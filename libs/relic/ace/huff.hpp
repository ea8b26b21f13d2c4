// The Huffman tables of ACE streams: width lists sent delta- and run-coded under a small code of
// their own, and decoding tables filled in an order fixed by the format's own width sort (which
// symbol gets which code of a given width depends on it).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "relic/ace/bit_reader.hpp"
#include "relic/error.hpp"

namespace relic::ace::huff {

// 2^width entries of (code width << 16) | symbol; an entry below 0x10000 is an unused code.
struct Table {
    std::vector<uint32_t> entries;
    unsigned width = 0;

    // The next symbol, or -1 for an unused code.
    int decode(BitReader& bits) const {
        const uint32_t e = entries[bits.peek(width)];
        if (e < 0x10000) return -1;
        bits.skip(e >> 16);
        return int(e & 0xFFFF);
    }
};

// Sorts widths[first..last] into descending order, moving symbols along.
void sort_widths(std::span<uint8_t> widths, std::span<uint16_t> symbols, int first, int last);

// Rebuilds table for the given widths and maximum width; widths is the caller's list, where a
// lone (or missing) used symbol is given width 1.
Result<void> build_table(std::span<uint8_t> widths, unsigned max_width, Table& table);

// Reads a width list of at most max_symbol + 1 symbols and builds its table.
Result<void> read_widths(BitReader& bits, unsigned max_width, unsigned max_symbol, Table& table);

Error invalid_code();

}  // namespace relic::ace::huff
