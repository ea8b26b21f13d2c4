/*
 * Turns code lengths into decoding tables and answers the lookups the direct table cannot.
 * Building checks the lengths, derives each length's first code and symbol offset, then places the
 * symbols. A direct entry of 0 sends decoding on to the per-length limits.
 */
#include "relic/codec/huff.hpp"

#include <algorithm>

namespace relic::codec::huff {

bool Table::build(std::span<const uint8_t> lengths) {
    std::array<uint32_t, MAX_LENGTH + 1> count{};
    for (uint8_t len : lengths) {
        if (len > MAX_LENGTH) return false;
        ++count[len];
    }
    // left counts the codes still free at each length: two 1-bit codes bring it to 0, and any
    // longer code then makes it negative. Members are written only after this passes.
    int64_t left = 1;
    for (uint32_t len = 1; len <= MAX_LENGTH; ++len) {
        left = 2 * left - count[len];
        if (left < 0) return false;
    }

    std::array<uint32_t, MAX_LENGTH + 2> next_code{};
    std::array<uint32_t, MAX_LENGTH + 2> next_index{};
    uint32_t code = 0, index = 0;
    for (uint32_t len = 1; len <= MAX_LENGTH; ++len) {
        next_code[len] = code;
        next_index[len] = index;
        first_[len] = code << (MAX_LENGTH - len);
        limit_[len] = (code + count[len]) << (MAX_LENGTH - len);
        offset_[len] = index;
        code = (code + count[len]) << 1;
        index += count[len];
    }
    limit_[0] = 0;
    limit_[MAX_LENGTH + 1] = 0xFFFFFFFF;

    symbols_.assign(index, 0);
    std::fill(fast_.begin(), fast_.end(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
        uint32_t len = lengths[s];
        if (len == 0) continue;
        symbols_[next_index[len]++] = uint16_t(s);
        uint32_t c = next_code[len]++;
        if (len <= fast_bits_) {
            uint32_t shift = fast_bits_ - len;
            auto begin = fast_.begin() + (size_t(c) << shift);
            std::fill(begin, begin + (size_t(1) << shift), uint32_t(s) << 8 | len);
        }
    }
    return true;
}

uint32_t Table::lookup_long(uint32_t top16) const {
    for (uint32_t len = fast_bits_ + 1; len <= MAX_LENGTH; ++len) {
        // Each limit equals the next length's first_, so at the first length that passes, top16 is
        // at least first_ and the subtraction cannot wrap.
        if (top16 < limit_[len]) {
            uint32_t index = offset_[len] + ((top16 - first_[len]) >> (MAX_LENGTH - len));
            if (index < symbols_.size()) return uint32_t(symbols_[index]) << 8 | len;
            return 0;
        }
    }
    return 0;
}

std::optional<uint16_t> Table::serial_match(uint32_t bits, uint32_t taken) const {
    uint32_t e = fast_[bits >> (32 - fast_bits_)];
    if (e != 0) {
        // The bits not yet taken are zeros: with codes 0, 10 and 11, a lone 1 finds 10, whose
        // length 2 is not 1.
        if ((e & 0xFF) == taken) return uint16_t(e >> 8);
        return std::nullopt;
    }
    const uint32_t m = lookup_long(bits >> 16);
    if (m != 0 && (m & 0xFF) == taken) return uint16_t(m >> 8);
    return std::nullopt;
}

}  // namespace relic::codec::huff
