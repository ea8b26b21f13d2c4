// The XPRESS Huffman encoder of WIM chunks: a greedy LZ77 parse over hash chains, one length-limited
// Huffman code over 512 symbols for the whole chunk, and the bit stream of 16-bit words that the
// format's decoders read two slots ahead, closed by the end-of-data symbol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "codecs/bytes.hpp"

namespace arkiv::backend::wim {

// The XPRESS bit stream: bits fill a 32-bit buffer from its top; each full 16 bits go to the older
// of two 16-bit slots reserved in the output, so the bytes appended meanwhile (the extra length
// bytes of long matches) sit after the words that a decoder reads before them.
class BitWriter {
public:
    // Starts at the end of out with the two slots reserved.
    explicit BitWriter(std::vector<uint8_t>& out);
    // Appends the low n bits of value (n at most 16; 0 writes nothing). Inline: it runs once or
    // twice per token.
    void put_bits(uint32_t value, unsigned n) {
        if (n == 0) return;
        pending_ += n;
        buffer_ |= value << (32 - pending_);
        if (pending_ > 16) {
            codecs::set_le16(out_.data() + first_slot_, uint16_t(buffer_ >> 16));
            buffer_ <<= 16;
            pending_ -= 16;
            first_slot_ = second_slot_;
            second_slot_ = out_.size();
            out_.resize(out_.size() + 2, 0);
        }
    }
    // A byte outside the bit stream, at the current end of the output.
    void put_byte(uint8_t byte) { out_.push_back(byte); }
    // Stores the pending bits in both slots; the writer is spent after it.
    void finish();

private:
    std::vector<uint8_t>& out_;
    size_t first_slot_;
    size_t second_slot_;
    uint32_t buffer_ = 0;
    unsigned pending_ = 0;
};

using XpressFrequencies = std::array<uint32_t, 512>;
using XpressLengths = std::array<uint8_t, 512>;

// The code lengths of the chunk's symbols: Huffman depths (ties broken by symbol order) cut to 15
// bits and mended into a complete code; a lone used symbol gets 1 bit, unused symbols 0.
XpressLengths xpress_code_lengths(const XpressFrequencies& frequency);

// The encoding of one chunk (its length above 256 and at most 32768 bytes), at least 260 bytes. The
// same input always gives the same output; the caller keeps it only when it is shorter than the
// chunk. An encoding of keep_below bytes or more is not written out: the result is then empty.
std::vector<uint8_t> xpress_compress(std::span<const uint8_t> chunk,
                                     size_t keep_below = std::numeric_limits<size_t>::max());

}  // namespace arkiv::backend::wim
