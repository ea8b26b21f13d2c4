/*
 * Rebuilds a buffer of known size from blocks of Huffman-coded literals and matches. Each block
 * starts with a 16-bit symbol count and three trees: a pre-tree, the literal and length tree whose
 * code lengths it encodes, and the position tree. The trees stay in use until the count runs out.
 * Reads past the input give zeros, so truncation is caught by comparing used() with the input size
 * at block starts and at the end.
 */
#include "relic/codec/lzh.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "codecs/try.hpp"

namespace relic::codec::lzh {

namespace {

constexpr uint32_t PRE_SYMBOLS = 19;
// 256 literal bytes plus 254 match lengths: symbol 256 means length 3 and symbol 509 means 256.
constexpr uint32_t LITERAL_SYMBOLS = 510;
constexpr uint32_t POSITION_SYMBOLS = 26;
// The output grows past this as it is written, so a forged size costs nothing up front.
constexpr uint64_t INITIAL_RESERVE = uint64_t(16) << 20;

std::unexpected<Error> bad_data() { return std::unexpected(Error::corrupt("bad LZH data")); }
std::unexpected<Error> bad_table() { return std::unexpected(Error::corrupt("bad LZH table")); }
std::unexpected<Error> bad_literal_table() { return std::unexpected(Error::corrupt("bad LZH literal table")); }

Result<Tree> read_literal_tree(BitReader& bits, const Tree& pre) {
    uint32_t n = bits.bits(9);
    if (n == 0) {
        uint32_t c = bits.bits(9);
        if (c >= LITERAL_SYMBOLS) return bad_literal_table();
        return Tree(uint16_t(c));
    }
    if (n > LITERAL_SYMBOLS) return bad_literal_table();
    std::array<uint8_t, LITERAL_SYMBOLS> lengths{};
    for (uint32_t i = 0; i < n;) {
        ZK_TRY(t, read_symbol(pre, bits));
        uint32_t step = 1;
        // Symbols above 2 give a length of t - 2, at most 16. The others skip zero lengths: 0
        // skips one, 1 skips 3 to 18, 2 skips 20 to 531.
        if (t > 2) {
            lengths[i] = uint8_t(t - 2);
        } else if (t == 1) {
            step = 3 + bits.bits(4);
        } else if (t == 2) {
            step = 20 + bits.bits(9);
        }
        // Keeps i within n, and so inside the array; a zero run may not pass the declared count.
        if (step > n - i) return bad_literal_table();
        i += step;
    }
    auto table = std::make_unique<huff::Table>(10);
    if (!table->build(lengths)) return bad_literal_table();
    return Tree(std::move(table));
}

}  // namespace

Result<Tree> read_pt_lengths(BitReader& bits, uint32_t nn, uint32_t nbit, bool special) {
    uint32_t n = bits.bits(nbit);
    if (n == 0) {
        uint32_t c = bits.bits(nbit);
        if (c >= nn) return bad_table();
        return Tree(uint16_t(c));
    }
    if (n > nn) return bad_table();
    std::array<uint8_t, POSITION_SYMBOLS> lengths{};
    for (uint32_t i = 0; i < n;) {
        uint64_t w = bits.window();
        uint32_t len = uint32_t(w >> 61);
        if (len < 7) {
            bits.consume(3);
        } else {
            // 7 plus the 1 bits after the three, up to the closing 0; more than 16 is refused
            // before the run is followed further than the window holds.
            uint64_t rest = w << 3;
            while (rest >> 63) {
                ++len;
                rest <<= 1;
                if (len > 16) return bad_table();
            }
            // Takes the three bits, the extra ones and the closing 0: length 9 is sent as 111110,
            // which is 9 - 3 = 6 bits.
            bits.consume(len - 3);
        }
        lengths[i] = uint8_t(len);
        // The skip may carry i past n, which just ends the loop; the skipped lengths are already
        // zero.
        if (special && i == 2) {
            i = 3 + bits.bits(2);
        } else {
            ++i;
        }
    }
    auto table = std::make_unique<huff::Table>(8);
    if (!table->build(std::span(lengths).first(nn))) return bad_table();
    return Tree(std::move(table));
}

Result<uint16_t> read_symbol(const Tree& tree, BitReader& bits) {
    if (auto* constant = std::get_if<uint16_t>(&tree)) return *constant;
    auto m = std::get<std::unique_ptr<huff::Table>>(tree)->lookup(bits.window());
    if (!m) return std::unexpected(Error::corrupt("bad LZH code"));
    bits.consume(m->length);
    return m->symbol;
}

Result<std::vector<uint8_t>> decompress(std::span<const uint8_t> input, uint64_t size, uint32_t np,
                                        uint64_t output_limit) {
    std::vector<uint8_t> out;
    if (size == 0) return out;
    if (size > output_limit) {
        return std::unexpected(Error::unsupported("LZH output of " + std::to_string(size) + " bytes"));
    }
    out.reserve(size_t(std::min(size, INITIAL_RESERVE)));
    // The count field must hold np itself: 14 fits in 4 bits, 19 needs 5.
    const uint32_t pbit = np >= 15 ? 5 : 4;
    const uint64_t max_distance = uint64_t(1) << np;

    BitReader bits(input);
    Tree pre, literal, position;
    uint32_t left = 0;
    while (true) {
        if (left == 0) {
            if (bits.used() > input.size()) return bad_data();
            left = bits.bits(16);
            // An empty block is refused, which also keeps the decrement of left below from
            // wrapping.
            if (left == 0) return bad_data();
            ZK_TRY(p, read_pt_lengths(bits, PRE_SYMBOLS, 5, true));
            pre = std::move(p);
            ZK_TRY(l, read_literal_tree(bits, pre));
            literal = std::move(l);
            ZK_TRY(q, read_pt_lengths(bits, POSITION_SYMBOLS, pbit, false));
            position = std::move(q);
        }
        ZK_TRY(c, read_symbol(literal, bits));
        if (c < 256) {
            out.push_back(uint8_t(c));
        } else {
            ZK_TRY(p, read_symbol(position, bits));
            // d is the distance less one. Position symbol 5 gives 16 plus 4 extra bits, so 16 to
            // 31, and d = 0 repeats the last byte.
            uint64_t d = p < 2 ? p : (uint64_t(1) << (p - 1)) + bits.bits(p - 1u);
            size_t length = size_t(c) - 253;
            if (d >= max_distance || d >= out.size() || length > size - out.size()) return bad_data();
            size_t from = out.size() - size_t(d) - 1;
            // Copies byte by byte because the source may overlap the output being added, and by
            // index because push_back may move the buffer.
            for (size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
        }
        --left;
        if (out.size() == size) {
            // The last block must end exactly at the requested size; unread input after it is
            // accepted.
            if (left != 0 || bits.used() > input.size()) return bad_data();
            return out;
        }
    }
}

}  // namespace relic::codec::lzh
