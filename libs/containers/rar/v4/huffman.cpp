/*
 * Turns a list of code lengths into lookup arrays and then reads symbols from the bit stream with
 * them, so a table has to be built before it can decode. Short codes are answered at once by an
 * array indexed with the next ten bits. Longer ones are found by comparing the bits with the upper
 * limit of each length. Both routes use the same formula to index the symbols sorted by length.
 */
#include "containers/rar/v4/huffman.hpp"

namespace containers::rar::v4 {

void HuffmanTable::build(std::span<const uint8_t> lengths) {
    size_ = static_cast<unsigned>(lengths.size());
    std::array<unsigned, 16> count{};
    for (uint8_t len : lengths) count[len & 0xf]++;
    count[0] = 0;

    uint32_t code = 0;
    limit_[0] = 0;
    first_[0] = 0;
    // Lengths {1, 2, 2} give limit_[1] = 0x8000, limit_[2] = 0x10000 and first_[2] = 1, so bits
    // 0xC000 have length 2 and index 1 + (0x4000 >> 14) = 2.
    for (unsigned len = 1; len < 16; ++len) {
        code += count[len];
        limit_[len] = code << (16 - len);
        code <<= 1;
        first_[len] = static_cast<uint16_t>(first_[len - 1] + count[len - 1]);
    }
    // Over-subscribed tables would give limits past 16 bits; clamp so that the search below stays
    // monotonic.
    for (unsigned len = 1; len < 16; ++len) {
        if (limit_[len] > 0x10000) limit_[len] = 0x10000;
        if (limit_[len] < limit_[len - 1]) limit_[len] = limit_[len - 1];
    }

    std::array<uint16_t, 16> next = first_;
    for (unsigned sym = 0; sym < size_; ++sym) {
        unsigned len = lengths[sym] & 0xf;
        if (len != 0) symbols_[next[len]++] = static_cast<uint16_t>(sym);
    }

    unsigned len = 1;
    for (unsigned i = 0; i < (1u << kQuickBits); ++i) {
        uint32_t bits = i << (16 - kQuickBits);
        while (len < kQuickBits && bits >= limit_[len]) ++len;
        if (bits >= limit_[len]) {
            // decode compares with limit_[kQuickBits] first, so it never reads this entry.
            quick_length_[i] = 0;
            continue;
        }
        quick_length_[i] = static_cast<uint8_t>(len);
        unsigned pos = first_[len] + ((bits - limit_[len - 1]) >> (16 - len));
        quick_symbol_[i] = pos < size_ ? symbols_[pos] : 0;
    }
}

unsigned HuffmanTable::decode(BitInput& in) const {
    uint32_t bits = in.peek16() & 0xfffe;
    if (bits < limit_[kQuickBits]) {
        unsigned i = bits >> (16 - kQuickBits);
        in.skip(quick_length_[i]);
        return quick_symbol_[i];
    }
    unsigned len = 15;
    for (unsigned l = kQuickBits + 1; l < 15; ++l) {
        if (bits < limit_[l]) {
            len = l;
            break;
        }
    }
    in.skip(len);
    unsigned pos = first_[len] + ((bits - limit_[len - 1]) >> (16 - len));
    return pos < size_ ? symbols_[pos] : 0;
}

}  // namespace containers::rar::v4
