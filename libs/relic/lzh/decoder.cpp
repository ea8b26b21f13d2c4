/*
 * Unpacks a stream of blocks, each made of a code count, three Huffman tables and the codes
 * themselves. read pulls codes on demand: a literal goes straight to the window and the output,
 * while a match is only noted in match_left_ and match_from_ and copied on the next turn of the
 * loop. Window, position, pending match and block count live in the object, so a match or block
 * may span several read calls. Helpers return false either with a reason in failure_ or with the
 * bit reader itself failed, and read sorts out which at the end.
 */
#include "relic/lzh/decoder.hpp"

#include "relic/error.hpp"

namespace relic::lzh {

// The window size is a power of two, so masking with size - 1 wraps an index. mask_ is computed
// from window_, which must therefore stay declared before it in the class.
HuffmanLz::HuffmanLz(codecs::io::Reader& input, HuffmanLzParams params)
    : bits_(input), params_(params), window_(size_t(1) << params.window_bits, ' '), mask_(window_.size() - 1) {}

bool HuffmanLz::fail(const char* reason) {
    failure_ = reason;
    return false;
}

// A table of up to max_codes lengths: the small lengths' table and the distance table share this
// layout. After the first `special` lengths a 2-bit count of zero lengths may follow.
bool HuffmanLz::read_code_lengths(unsigned max_codes, unsigned count_bits, int special, Huffman& table) {
    const unsigned n = bits_.bits(count_bits);
    // A count of zero means the table has a single symbol, named by the next field, and decoding
    // it later takes no bits.
    if (n == 0) {
        const unsigned sym = bits_.bits(count_bits);
        if (sym >= max_codes) return fail("bad code table");
        table.set_single(uint16_t(sym));
        return true;
    }
    if (n > max_codes) return fail("bad code table");
    std::array<uint8_t, 32> lengths{};
    unsigned i = 0;
    while (i < n) {
        unsigned len = bits_.peek(3);
        if (len == 7) {
            // Lengths from 7 on: 111 followed by one more 1 per step and a closing 0.
            const uint32_t v = bits_.peek(16);
            // The first bit tested is the fourth of the 16 peeked. Bits 1110 leave len at 7 and
            // use 4 bits; 11110 gives 8 and uses 5, hence the skip of len - 3.
            for (uint32_t mask = 1u << 12; v & mask; mask >>= 1)
                if (++len > Huffman::MAX_BITS) return fail("bad code table");
            bits_.skip(len - 3);
        } else {
            bits_.skip(3);
        }
        lengths[i++] = uint8_t(len);
        if (int(i) == special) {
            unsigned zeros = bits_.bits(2);
            while (zeros-- > 0 && i < max_codes) lengths[i++] = 0;
        }
    }
    // Padding zeros can look like valid lengths, so a failed input is caught here before a table
    // is built from them.
    if (bits_.failed()) return false;
    if (!table.build(std::span<const uint8_t>(lengths).first(max_codes))) return fail("bad code table");
    return true;
}

// The literal table's lengths are themselves Huffman coded with lengths_, so that table must
// already have been read for this block.
bool HuffmanLz::read_literal_lengths() {
    const unsigned n = bits_.bits(9);
    if (n == 0) {
        const unsigned sym = bits_.bits(9);
        if (sym >= LITERAL_CODES) return fail("bad literal table");
        literals_.set_single(uint16_t(sym));
        return true;
    }
    if (n > LITERAL_CODES) return fail("bad literal table");
    std::array<uint8_t, LITERAL_CODES> lengths{};
    unsigned i = 0;
    while (i < n) {
        const int c = lengths_.decode(bits_);
        if (c < 0 || bits_.failed()) return c < 0 ? fail("bad literal table") : false;
        if (c > 2) {
            // Codes 0 to 2 stand for runs of zeros, so real lengths are shifted by two: code 7
            // means a length of 5.
            lengths[i++] = uint8_t(c - 2);
            continue;
        }
        // 0: one zero length, 1: 3-18 of them, 2: 20-531 of them.
        unsigned zeros = c == 0 ? 1 : c == 1 ? bits_.bits(4) + 3 : bits_.bits(9) + 20;
        // Runs may go past n but not past the array; written as a subtraction from the room left.
        if (zeros > LITERAL_CODES - i) return fail("bad literal table");
        while (zeros-- > 0) lengths[i++] = 0;
    }
    if (bits_.failed()) return false;
    if (!literals_.build(lengths)) return fail("bad literal table");
    return true;
}

bool HuffmanLz::start_block() {
    block_left_ = bits_.bits(16);
    // The field must hold the count itself, not just the highest symbol: 14 fits in 4 bits, but 16
    // does not and needs 5.
    const unsigned position_bits = params_.position_codes <= 14 ? 4 : 5;
    return read_code_lengths(LENGTH_CODES, 5, 3, lengths_) && read_literal_lengths() &&
           read_code_lengths(params_.position_codes, position_bits, -1, positions_);
}

codecs::io::IoResult<size_t> HuffmanLz::read(std::span<uint8_t> out) {
    size_t produced = 0;
    while (produced < out.size()) {
        if (match_left_ > 0) {
            const size_t n = std::min(match_left_, out.size() - produced);
            // Copying byte by byte matters because source and target may overlap: with distance 0
            // each step reads the byte just written, repeating the last one.
            for (size_t k = 0; k < n; ++k) {
                const uint8_t b = window_[match_from_];
                match_from_ = (match_from_ + 1) & mask_;
                window_[pos_] = b;
                pos_ = (pos_ + 1) & mask_;
                out[produced++] = b;
            }
            match_left_ -= n;
            continue;
        }
        if (failure_ || bits_.failed()) break;
        if (block_left_ == 0) {
            if (!start_block()) break;
            // A block of no codes would let a stream loop on tables alone.
            if (block_left_ == 0) {
                fail("empty block");
                break;
            }
        }
        --block_left_;
        const int c = literals_.decode(bits_);
        if (c < 0) {
            fail("bad literal code");
            break;
        }
        if (c < 256) {
            window_[pos_] = uint8_t(c);
            pos_ = (pos_ + 1) & mask_;
            out[produced++] = uint8_t(c);
            continue;
        }
        const int p = positions_.decode(bits_);
        if (p < 0) {
            fail("bad distance code");
            break;
        }
        // Code p gives the position of the highest set bit and p - 1 further bits follow: p = 4
        // with bits 101 is 8 + 5 = 13. Zero means the byte just before pos_, which is why 1 more
        // is subtracted below.
        size_t distance = p == 0 ? 0 : (size_t(1) << (p - 1)) + bits_.bits(unsigned(p - 1));
        // Symbol 256 is the shortest match, 3 bytes, and 509 the longest, 256 bytes.
        match_left_ = size_t(c) - 253;
        match_from_ = (pos_ - distance - 1) & mask_;
    }
    // Bytes already decoded are handed out first; the failure sticks and surfaces on the next call
    // that produces nothing.
    if (produced > 0) return produced;
    if (auto& e = bits_.error()) return std::unexpected(*e);
    // Running out of input often shows up first as a bad table or code, so the end of input
    // replaces that reason.
    if (bits_.ran_dry()) failure_ = "unexpected end of input";
    if (failure_) return std::unexpected(Error::corrupt("while decompressing: " + *failure_).into_io());
    return produced;
}

}  // namespace relic::lzh
