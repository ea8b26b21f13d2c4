// Canonical Huffman decoding tables for LSB-first bit streams (Deflate and its 64 KiB variant): a
// direct table of PRIMARY_BITS bits and second-level tables for longer codes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace codecs::detail {

class HuffmanTable {
public:
    static constexpr unsigned PRIMARY_BITS = 10;
    static constexpr unsigned MAX_BITS = 15;
    static constexpr uint16_t INVALID = 0xFFFF;

    // lengths[i] is symbol i's code length (0 = unused). False for an over-subscribed set; an
    // incomplete set is accepted, its unused codes decode as INVALID.
    bool build(std::span<const uint8_t> lengths);

    struct Entry {
        uint16_t symbol;  // or the subtable's offset when length > PRIMARY_BITS in a primary entry
        uint8_t length;   // code length; 0 for an unused code
        uint8_t sub_bits; // for a primary entry pointing to a subtable: that table's index bits
    };

    // bits: the next bits of the stream, LSB first (at least MAX_BITS valid or zero-filled).
    Entry decode(uint32_t bits) const {
        Entry e = table_[bits & ((1u << PRIMARY_BITS) - 1)];
        if (e.sub_bits) e = table_[e.symbol + ((bits >> PRIMARY_BITS) & ((1u << e.sub_bits) - 1))];
        return e;
    }

private:
    std::vector<Entry> table_;
};

}  // namespace codecs::detail
