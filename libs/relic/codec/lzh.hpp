// The LZ77 + Huffman compression of UEFI firmware sections, in its EFI 1.1 (14 position codes) and
// Tiano (19) variants. Whole buffers: the input is complete and the exact output size is known.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "relic/codec/huff.hpp"
#include "relic/error.hpp"

namespace relic::codec::lzh {

// Bytes read most significant bit first through a 64-bit window; bytes past the input read as 0,
// and used() tells how far a stream really went.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> input) : data_(input.data()), size_(input.size()) {}

    // At least 32 valid bits, the next one in bit 63.
    uint64_t window() {
        if (count_ < 32) refill();
        return window_;
    }
    void consume(uint32_t n) {
        window_ <<= n;
        count_ -= n;
    }
    uint32_t bits(uint32_t n) {
        if (n == 0) return 0;
        uint32_t v = uint32_t(window() >> (64 - n));
        consume(n);
        return v;
    }
    // Bytes whose bits have been taken (partly taken ones included).
    uint64_t used() const { return pos_ - count_ / 8; }
    size_t input_size() const { return size_; }

private:
    void refill() {
        while (count_ <= 56) {
            uint64_t byte = pos_ < size_ ? data_[pos_] : 0;
            ++pos_;
            window_ |= byte << (56 - count_);
            count_ += 8;
        }
    }

    const uint8_t* data_;
    size_t size_;
    uint64_t pos_ = 0;
    uint64_t window_ = 0;
    uint32_t count_ = 0;
};

// A tree sent as one constant symbol (decoded without bits) or as a table.
using Tree = std::variant<uint16_t, std::unique_ptr<huff::Table>>;

// The largest output decompress allocates unless its caller sets another limit.
inline constexpr uint64_t DEFAULT_OUTPUT_LIMIT = uint64_t(1) << 30;

// Exactly `size` bytes, or Corrupt ("bad LZH data", "bad LZH literal table", "bad LZH table",
// "bad LZH code"). np: the position code count (14 for EFI 1.1, 19 for Tiano). A size above
// output_limit is refused before anything is read (Unsupported), since the size comes from a header.
Result<std::vector<uint8_t>> decompress(std::span<const uint8_t> input, uint64_t size, uint32_t np,
                                        uint64_t output_limit = DEFAULT_OUTPUT_LIMIT);

// The pre-tree or position tree: nn symbols whose count and lengths are sent with nbit-bit counts;
// `special` skips up to three zero lengths after the third.
Result<Tree> read_pt_lengths(BitReader& bits, uint32_t nn, uint32_t nbit, bool special);

Result<uint16_t> read_symbol(const Tree& tree, BitReader& bits);

}  // namespace relic::codec::lzh
