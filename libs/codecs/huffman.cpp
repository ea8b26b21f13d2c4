/*
 * Turns a list of code lengths into the lookup table that decode indexes with the next stream
 * bits. build rejects impossible sets, numbers the codes canonically, sizes the second-level
 * tables and only then fills the slots each code covers. Those tables follow the primary one in
 * the same vector, so an offset reaches them.
 */
#include "codecs/huffman.hpp"

#include <algorithm>

namespace codecs::detail {

namespace {

// Canonical codes are numbered from their top bit, while decode indexes from the lowest stream
// bit, so 110 becomes 011.
uint32_t reverse_bits(uint32_t code, unsigned len) {
    uint32_t r = 0;
    for (unsigned i = 0; i < len; ++i) r |= ((code >> i) & 1u) << (len - 1 - i);
    return r;
}

}  // namespace

bool HuffmanTable::build(std::span<const uint8_t> lengths) {
    unsigned count[MAX_BITS + 1] = {};
    for (uint8_t l : lengths) {
        if (l > MAX_BITS) return false;
        ++count[l];
    }
    // Unused symbols take no code space; their count would shift the first codes computed below.
    count[0] = 0;
    // Over-subscription check: the Kraft sum may not exceed 1.
    int left = 1;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
        left <<= 1;
        left -= int(count[len]);
        if (left < 0) return false;
    }
    uint32_t next_code[MAX_BITS + 2] = {};
    uint32_t code = 0;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
        // Lengths {1, 2, 2} give first codes 0 and (0 + 1) << 1 = 2, so the codes are 0, 10 and
        // 11.
        code = (code + count[len - 1]) << 1;
        next_code[len] = code;
    }

    const size_t primary = size_t(1) << PRIMARY_BITS;
    table_.assign(primary, Entry{INVALID, 0, 0});
    // Subtables: one per distinct PRIMARY_BITS prefix of the long codes, sized for the longest code
    // sharing that prefix.
    std::vector<uint8_t> sub_bits(primary, 0);
    std::vector<uint32_t> codes(lengths.size());
    {
        uint32_t nc[MAX_BITS + 2];
        std::copy(std::begin(next_code), std::end(next_code), nc);
        for (size_t s = 0; s < lengths.size(); ++s) {
            const unsigned l = lengths[s];
            if (!l) continue;
            codes[s] = reverse_bits(nc[l]++, l);
            if (l > PRIMARY_BITS) {
                const uint32_t prefix = codes[s] & (primary - 1);
                sub_bits[prefix] = std::max<uint8_t>(sub_bits[prefix], uint8_t(l - PRIMARY_BITS));
            }
        }
    }
    for (size_t p = 0; p < primary; ++p) {
        if (!sub_bits[p]) continue;
        // The offset fits 16 bits: the table has at most 1024 + 1024 * 32 = 33792 entries.
        table_[p] = Entry{uint16_t(table_.size()), 0, sub_bits[p]};
        table_.resize(table_.size() + (size_t(1) << sub_bits[p]), Entry{INVALID, 0, 0});
    }
    for (size_t s = 0; s < lengths.size(); ++s) {
        const unsigned l = lengths[s];
        if (!l) continue;
        const uint32_t c = codes[s];
        if (l <= PRIMARY_BITS) {
            // Bits above the code may be anything, so a 3-bit code fills every 8th slot, 128 of
            // 1024.
            for (uint32_t fill = c; fill < primary; fill += 1u << l) table_[fill] = Entry{uint16_t(s), uint8_t(l), 0};
        } else {
            const Entry& head = table_[c & (primary - 1)];
            const unsigned sb = head.sub_bits;
            const uint32_t base = head.symbol;
            const unsigned extra = l - PRIMARY_BITS;
            // With 4 index bits, a 12-bit code has 2 extra bits and fills every 4th slot, 4 of 16.
            for (uint32_t fill = c >> PRIMARY_BITS; fill < (1u << sb); fill += 1u << extra)
                table_[base + fill] = Entry{uint16_t(s), uint8_t(l), 0};
        }
    }
    return true;
}

}  // namespace codecs::detail
