/*
 * Builds decoding tables from code lengths alone and looks symbols up in them. Codes of up to 10
 * bits resolve with one lookup; longer ones are found by comparing against the range of codes of
 * each length.
 */
#include "relic/lzh/huffman.hpp"

namespace relic::lzh {

bool Huffman::build(std::span<const uint8_t> lengths) {
    single_ = -1;
    count_.fill(0);
    for (uint8_t len : lengths) {
        if (len > MAX_BITS) return false;
        if (len != 0) ++count_[len];
    }
    uint32_t code = 0, index = 0;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
        first_[len] = code;
        offset_[len] = index;
        code += count_[len];
        index += count_[len];
        // Lengths 1, 2, 2 give codes 0, 10 and 11: after length 2 the counter is 4, exactly full.
        // One more would be refused, while unused codes are allowed and make decode return -1.
        if (code > (1u << len)) return false;
        code <<= 1;
    }
    sorted_.assign(index, 0);
    std::array<uint32_t, MAX_BITS + 1> next = offset_;
    for (size_t sym = 0; sym < lengths.size(); ++sym)
        if (lengths[sym] != 0) sorted_[next[lengths[sym]]++] = uint16_t(sym);
    fast_.fill(SLOW);
    for (unsigned len = 1; len <= FAST_BITS; ++len) {
        for (uint32_t i = 0; i < count_[len]; ++i) {
            const uint32_t c = first_[len] + i;
            const uint16_t entry = uint16_t(sorted_[offset_[len] + i] << 4 | len);
            // A short code owns every 10-bit index that begins with it: code 10 fills entries 512
            // to 767.
            const uint32_t from = c << (FAST_BITS - len), to = (c + 1) << (FAST_BITS - len);
            for (uint32_t j = from; j < to; ++j) fast_[j] = entry;
        }
    }
    return true;
}

void Huffman::set_single(uint16_t sym) { single_ = sym; }

int Huffman::decode(BitReader& bits) const {
    if (single_ >= 0) return single_;
    const uint32_t v = bits.peek(MAX_BITS);
    const uint16_t entry = fast_[v >> (MAX_BITS - FAST_BITS)];
    if (entry != SLOW) {
        bits.skip(entry & 15);
        return entry >> 4;
    }
    for (unsigned len = FAST_BITS + 1; len <= MAX_BITS; ++len) {
        const uint32_t c = v >> (MAX_BITS - len);
        // When c is below the first code the unsigned difference wraps to a huge value, so one
        // comparison tests both ends of the range.
        if (c - first_[len] < count_[len]) {
            bits.skip(len);
            return sorted_[offset_[len] + c - first_[len]];
        }
    }
    return -1;
}

}  // namespace relic::lzh
