// LZX: a 2^15 to 2^21 byte LZ77 window, verbatim, aligned-offset and uncompressed blocks whose
// Huffman code lengths are sent as differences from the previous block's, three repeated offsets
// and an optional x86 call (E8) translation of the output. One decoder serves one stream: a cabinet
// folder, a CHM section, or (with the WIM flag) a single WIM chunk.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codecs/bytes.hpp"
#include "relic/codec/huff.hpp"
#include "relic/error.hpp"

namespace relic::codec::lzx {

// 16-bit little-endian words read from their most significant bit, through a 64-bit window. Words
// past the end of the input (a final odd byte included) read as 0; callers bound how far that may
// go with byte_position().
class BitReader {
public:
    BitReader(std::span<const uint8_t> input, size_t start) : data_(input.data()), size_(input.size()), pos_(start) {}

    // The upcoming bits, the next one in bit 63, at least 49 of them valid.
    uint64_t window() {
        refill();
        return window_;
    }
    void consume(uint32_t n) {
        window_ <<= n;
        count_ -= n;
    }
    uint32_t bits(uint32_t n) {
        refill();
        return bits_buffered(n);
    }
    // Reads without refilling, for a caller that knows the bits are in the window already (a whole
    // match, at most 49 bits, fits after one refill).
    uint64_t window_buffered() const { return window_; }
    uint32_t bits_buffered(uint32_t n) {
        if (n == 0) return 0;
        uint32_t v = uint32_t(window_ >> (64 - n));
        consume(n);
        return v;
    }
    // The byte holding the next unread bit.
    size_t byte_position() const { return (pos_ * 8 - count_) / 8; }
    size_t input_size() const { return size_; }
    // Drops the bits up to the next 16-bit boundary (a whole word when already on one) and gives
    // the byte position reached, where an uncompressed block's bytes begin.
    size_t align_to_word() {
        refill();
        uint32_t drop = count_ % 16;
        consume(drop == 0 ? 16 : drop);
        return pos_ - count_ / 8;
    }

private:
    void refill() {
        while (count_ <= 48) {
            uint64_t word = pos_ + 2 <= size_ ? codecs::le16(data_ + pos_) : 0;
            window_ |= word << (48 - count_);
            count_ += 16;
            pos_ += 2;
        }
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_;
    uint64_t window_ = 0;
    uint32_t count_ = 0;
};

// Reads a pre-tree (20 lengths of 4 bits) into `pretree`, then lengths.size() code lengths coded
// with it as differences from the lengths' current values.
Result<void> read_lengths(BitReader& bits, huff::Table& pretree, std::span<uint8_t> lengths);

class Decoder {
public:
    static constexpr uint32_t MAIN_MAX = 256 + 8 * 50;
    static constexpr uint32_t LENGTH_SYMBOLS = 249;

    // Unsupported "LZX window 2^{}" outside 15-21.
    static Result<Decoder> create(uint32_t window_bits, bool wim);

    // Decodes the compressed bytes of one unit into exactly n bytes. Without keep_state the stream
    // starts over (window, trees, repeated offsets and translation header); with it the block in
    // progress, the trees and the window carry on. The view is valid until the next call.
    Result<std::span<const uint8_t>> decode(std::span<const uint8_t> input, uint32_t n, bool keep_state);
    uint32_t window_bits() const { return window_bits_; }

    // The same into the caller's buffer (n = out.size()), for callers that own the output.
    Result<void> decode_into(std::span<const uint8_t> input, std::span<uint8_t> out, bool keep_state);

private:
    enum class Block : uint8_t { None, Verbatim, Aligned, Uncompressed };

    Decoder(uint32_t window_bits, bool wim);
    void reset();
    Result<void> read_block_header(BitReader& bits, std::span<const uint8_t> input, size_t& raw_pos);
    Result<void> decode_symbols(BitReader& bits, size_t count);
    void translate_x86(std::span<uint8_t> out);

    // Left uninitialised: no byte is read before it is written (distances never reach before the
    // start until the window has wrapped).
    std::unique_ptr<uint8_t[]> window_;
    size_t window_size_;
    size_t window_mask_;
    size_t position_ = 0;
    bool wrapped_ = false;
    bool wim_;
    uint32_t window_bits_;
    uint32_t slots_;

    huff::Table pretree_{7};
    huff::Table main_{11};
    huff::Table length_{8};
    huff::Table aligned_{7};
    std::array<uint8_t, MAIN_MAX> main_lengths_{};
    std::array<uint8_t, LENGTH_SYMBOLS> length_lengths_{};
    std::array<uint32_t, 3> repeated_{1, 1, 1};
    bool aligned_on_ = false;

    Block block_ = Block::None;
    size_t block_left_ = 0;
    bool odd_size_ = false;

    uint32_t e8_size_ = 0;
    uint32_t e8_total_ = 0;
    std::vector<uint8_t> output_;
};

}  // namespace relic::codec::lzx
