// LZMS, the WIM method 3 chunk codec: a range-coded stream of binary decisions read forwards from
// the start of the chunk and a stream of adaptive Huffman codes and raw extra bits read backwards
// from its end. Items are literals, LZ matches and delta matches; an x86 translation is undone
// over the whole chunk afterwards. Chunks are independent: nothing survives from one to the next.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "relic/codec/huff.hpp"
#include "relic/error.hpp"

namespace relic::codec::lzms {

// Fills the whole of out (its size is the chunk's uncompressed size). Corrupt "bad LZMS data" or
// "bad LZMS Huffman code" for malformed input; out's content is then unspecified.
Result<void> decode(std::span<const uint8_t> input, std::span<uint8_t> out);

// Undoes the x86 call/jump/RIP-relative operand translation in place (chunks of 17 bytes or less
// are never translated).
void x86_filter(std::span<uint8_t> data);

// The number of offset slots a chunk of `size` bytes codes offsets with.
uint32_t offset_slot_count(uint64_t size);

struct ProbabilityEntry {
    uint32_t zeros = 48;                   // 0 decisions among the last 64
    uint64_t history = 0x0000000055555555; // those decisions, the newest in bit 0
};

class RangeDecoder {
public:
    // The input is at least 4 bytes long.
    explicit RangeDecoder(std::span<const uint8_t> input);

    uint32_t code() const { return code_; }
    // The next byte the decoder would read; the backward stream must stay at or above it.
    size_t position() const { return pos_; }

    // One decision in a context of `count` entries (a power of two) whose state indexes them.
    uint32_t decode_bit(uint32_t& state, uint32_t count, ProbabilityEntry* entries) {
        ProbabilityEntry& e = entries[state];
        uint32_t p = e.zeros == 0 ? 1 : e.zeros == 64 ? 63 : e.zeros;
        if (range_ <= 0xFFFF) {
            range_ <<= 16;
            code_ <<= 16;
            if (pos_ + 2 <= size_) code_ |= uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8;
            pos_ += 2;
        }
        uint32_t bound = (range_ >> 6) * p;
        uint32_t bit;
        if (code_ < bound) {
            bit = 0;
            range_ = bound;
        } else {
            bit = 1;
            code_ -= bound;
            range_ -= bound;
        }
        e.zeros = e.zeros + uint32_t(e.history >> 63) - bit;
        e.history = e.history << 1 | bit;
        state = (state * 2 + bit) & (count - 1);
        return bit;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 4;
    uint32_t range_ = 0xFFFFFFFF;
    uint32_t code_;
};

// The backward stream: bytes taken from the end towards the start (a 16-bit word thus enters high
// byte first), zeros once the start is passed. A read that takes a bit from below the range
// decoder's position, or a code with no symbol, marks the stream failed; the decoder checks that
// before it acts on what it read.
class BackwardBits {
public:
    enum class Status : uint8_t { Ok, Crossed, BadCode };

    BackwardBits(std::span<const uint8_t> input, const RangeDecoder& forward)
        : data_(input.data()), pos_(input.size()), forward_(forward) {}

    // At least 32 valid bits, the next one in bit 63.
    uint64_t window() {
        if (count_ < 32) refill();
        return window_;
    }
    void consume(uint32_t n) {
        window_ <<= n;
        count_ -= n;
        check();
    }
    uint32_t bits(uint32_t n) {
        if (n == 0) return 0;
        uint32_t v = uint32_t(window() >> (64 - n));
        consume(n);
        return v;
    }
    void fail_code() { status_ = Status::BadCode; }
    Status status() const { return status_; }

private:
    void refill() {
        // Whole bytes until more than 56 bits are valid. With 8 bytes left below the position, one
        // little-endian load ending there holds them newest-first in its top bytes.
        const uint32_t take = (64 - count_) / 8;
        if (pos_ >= 8) {
            uint64_t word;
            std::memcpy(&word, data_ + pos_ - 8, 8);
            if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
            window_ |= (word >> (64 - 8 * take)) << (64 - count_ - 8 * take);
            pos_ -= take;
            count_ += 8 * take;
            return;
        }
        while (count_ <= 56) {
            uint64_t byte = pos_ > 0 ? data_[--pos_] : 0;
            window_ |= byte << (56 - count_);
            count_ += 8;
        }
    }
    void check() {
        if (pos_ + count_ / 8 < forward_.position() && status_ == Status::Ok) status_ = Status::Crossed;
    }

    const uint8_t* data_;
    size_t pos_;
    uint64_t window_ = 0;
    uint32_t count_ = 0;
    const RangeDecoder& forward_;
    Status status_ = Status::Ok;
};

// Code lengths of at most 15 bits from symbol frequencies, by the two-queue Huffman construction
// with its length-limiting redistribution. lengths.size() == freqs.size().
void limited_lengths(std::span<const uint32_t> freqs, std::span<uint8_t> lengths);

class AdaptiveCode {
public:
    AdaptiveCode(uint32_t symbols, uint32_t period, uint32_t fast_bits);

    // A symbol (0 with the stream marked failed when no code matches); every `period` symbols the
    // code is rebuilt from the counts and the counts are halved (plus one).
    [[gnu::always_inline]] uint32_t decode_symbol(BackwardBits& bits) {
        auto m = table_.lookup(bits.window());
        if (!m) {
            bits.fail_code();
            return 0;
        }
        bits.consume(m->length);
        ++freqs_[m->symbol];
        if (--countdown_ == 0) [[unlikely]] end_period();
        return m->symbol;
    }
    void rebuild();

    const std::vector<uint32_t>& frequencies() const { return freqs_; }
    const std::vector<uint8_t>& lengths() const { return lengths_; }

private:
    // Rebuilds from the period's counts, then halves them (plus one).
    void end_period();

    std::vector<uint32_t> freqs_;
    std::vector<uint8_t> lengths_;
    huff::Table table_;
    uint32_t countdown_;
    uint32_t period_;
};

}  // namespace relic::codec::lzms
