/*
 * Reads Huffman code widths from the bit stream and turns them into direct lookup tables.
 * read_widths first builds a small table for the code that the widths themselves are written in,
 * decodes the widths with it, undoes their delta coding and passes them to build_table. There
 * sort_widths sets the order in which symbols receive their codes.
 */
#include "relic/ace/huff.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace relic::ace::huff {

namespace {
constexpr unsigned WIDTH_CODE_MAX = 7;
constexpr unsigned MAX_SYMBOLS = 512;  // 9-bit counts
}  // namespace

Error invalid_code() { return Error::corrupt("invalid Huffman code"); }

// Quicksort by falling width that recurses on the left part and loops on the right. It is not
// stable, and build_table assigns codes in the resulting order, so another sort could give symbols
// of equal width different codes.
void sort_widths(std::span<uint8_t> widths, std::span<uint16_t> symbols, int first, int last) {
    auto swap_at = [&](int a, int b) {
        std::swap(widths[size_t(a)], widths[size_t(b)]);
        std::swap(symbols[size_t(a)], symbols[size_t(b)]);
    };
    for (;;) {
        const uint8_t pivot = widths[size_t(last)];
        int i = first;
        int j = last;
        do {
            while (widths[size_t(i)] > pivot) ++i;
            while (j > 0 && widths[size_t(j)] < pivot) --j;
            if (j < i) break;
            swap_at(i, j);
            ++i;
            --j;
        } while (i < j);
        if (first < j) {
            if (j - first >= 2) sort_widths(widths, symbols, first, j);
            else if (widths[size_t(first)] < widths[size_t(j)]) swap_at(first, j);
        }
        if (i >= last) return;
        if (i == last - 1) {
            if (widths[size_t(i)] < widths[size_t(last)]) swap_at(i, last);
            return;
        }
        first = i;
    }
}

Result<void> build_table(std::span<uint8_t> widths, unsigned max_width, Table& table) {
    const size_t n = widths.size();
    if (n == 0) return std::unexpected(Error::corrupt("empty Huffman tree"));
    uint8_t sorted[MAX_SYMBOLS];
    uint16_t symbols[MAX_SYMBOLS];
    std::copy(widths.begin(), widths.end(), sorted);
    std::iota(symbols, symbols + n, uint16_t(0));
    if (n > 1) sort_widths(std::span(sorted, n), std::span(symbols, n), 0, int(n) - 1);
    size_t used = 0;
    while (used < n && sorted[used] != 0) ++used;
    // If no width is set, the first sorted symbol gets width 1; its sorted width is still 0, so
    // its span fills the whole table.
    if (used < 2) {
        widths[symbols[0]] = 1;
        used = 1;
    }
    const size_t size = size_t(1) << max_width;
    table.entries.assign(size, 0);
    table.width = max_width;
    size_t filled = 0;
    // Shortest codes come first, each filling every slot that begins with it: for max_width 3,
    // widths 1, 2 and 2 take 4, 2 and 2 of the 8 slots.
    for (size_t pos = used; pos-- > 0;) {
        if (sorted[pos] > max_width) return std::unexpected(Error::corrupt("Huffman code too long"));
        const size_t span = size_t(1) << (max_width - sorted[pos]);
        if (filled + span > size) return std::unexpected(Error::corrupt("oversubscribed Huffman tree"));
        const uint16_t symbol = symbols[pos];
        std::fill_n(table.entries.begin() + ptrdiff_t(filled), span, uint32_t(widths[symbol]) << 16 | symbol);
        filled += span;
    }
    return {};
}

Result<void> read_widths(BitReader& bits, unsigned max_width, unsigned max_symbol, Table& table) {
    const size_t n = std::min<size_t>(bits.bits(9), max_symbol) + 1;
    const unsigned lower = bits.bits(4);
    const unsigned upper = bits.bits(4);
    uint8_t code_widths[16];
    for (unsigned i = 0; i <= upper; ++i) code_widths[i] = uint8_t(bits.bits(3));
    Table width_code;
    if (auto built = build_table(std::span(code_widths, upper + 1), WIDTH_CODE_MAX, width_code); !built) return built;
    uint8_t widths[MAX_SYMBOLS] = {};
    for (size_t i = 0; i < n;) {
        const int symbol = width_code.decode(bits);
        if (symbol < 0) return std::unexpected(invalid_code());
        // Symbols below upper are widths; upper itself starts a run of 4 to 19 zeros, cut at the
        // end of the list.
        if (unsigned(symbol) < upper) {
            widths[i++] = uint8_t(symbol);
        } else {
            const size_t run = std::min<size_t>(bits.bits(4) + 4, n - i);
            i += run;  // the list starts zeroed
        }
        if (bits.past_end() >= 3) break;
    }
    // Each width was stored as a difference modulo upper: with upper 5, the values 3, 4, 0, 1
    // become 3, 2, 2, 3. The test avoids a division by zero.
    if (upper != 0)
        for (size_t i = 1; i < n; ++i) widths[i] = uint8_t((widths[i - 1] + widths[i]) % upper);
    // Zero still has to mean an unused symbol, so lower is added to the other widths alone.
    for (size_t i = 0; i < n; ++i)
        if (widths[i] != 0) widths[i] = uint8_t(widths[i] + lower);
    // Checked before building, so that cut input is reported as such and not as a bad tree.
    if (auto ok = bits.check(); !ok) return ok;
    return build_table(std::span(widths, n), max_width, table);
}

}  // namespace relic::ace::huff
