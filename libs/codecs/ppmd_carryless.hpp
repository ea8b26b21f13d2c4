// The carry-less range coder of PPMd variant I, of stand-alone variant H files (.pmd) and of RAR
// 2.9's PPM blocks. Unlike 7z's coder it never propagates a carry: when the low end and the top of
// the range would differ in their top byte while the range is small, the range is cut down to the
// next boundary instead. The decoder keeps its code relative to the low end.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/ppmd_h.hpp"

namespace codecs::ppmd {

inline constexpr uint32_t CARRYLESS_TOP = 1u << 24;
inline constexpr uint32_t CARRYLESS_BOT = 1u << 15;
// Binary contexts count out of this total.
inline constexpr unsigned CARRYLESS_BIN_SHIFT = 14;

// Source: anything with `uint32_t next_byte()`; what it gives at the end of the data is its own rule.
template <class Source>
class CarrylessDecoder {
public:
    explicit CarrylessDecoder(Source& source) : source_(source) {}

    // Reads the 32-bit initial code; false when it is all ones, which no encoder writes.
    bool start() {
        low_ = code_ = 0;
        range_ = 0xFFFFFFFF;
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | source_.next_byte();
        return code_ != 0xFFFFFFFF;
    }
    uint32_t threshold(uint32_t total) { return code_ / (range_ /= total); }
    uint32_t bin_threshold() { return code_ / (range_ >>= CARRYLESS_BIN_SHIFT); }
    void decode(uint32_t start, uint32_t size) {
        start *= range_;
        low_ += start;
        code_ -= start;
        range_ *= size;
        while ((low_ ^ (low_ + range_)) < CARRYLESS_TOP ||
               (range_ < CARRYLESS_BOT && ((range_ = (0 - low_) & (CARRYLESS_BOT - 1)), true))) {
            code_ = (code_ << 8) | source_.next_byte();
            range_ <<= 8;
            low_ <<= 8;
        }
    }

private:
    Source& source_;
    uint32_t low_ = 0, range_ = 0xFFFFFFFF, code_ = 0;
};

// Collects its output in `bytes`; the owner drains them.
class CarrylessEncoder {
public:
    void encode(uint32_t start, uint32_t size, uint32_t total) {
        low_ += start * (range_ /= total);
        range_ *= size;
        normalize();
    }
    void encode_bit_0(uint32_t size0) {
        range_ >>= CARRYLESS_BIN_SHIFT;
        range_ *= size0;
        normalize();
    }
    void encode_bit_1(uint32_t size0) {
        low_ += size0 * (range_ >>= CARRYLESS_BIN_SHIFT);
        range_ *= (1u << CARRYLESS_BIN_SHIFT) - size0;
        normalize();
    }
    void flush() {
        for (int i = 0; i < 4; ++i, low_ <<= 8) bytes.push_back(uint8_t(low_ >> 24));
    }
    std::vector<uint8_t> bytes;

private:
    void normalize() {
        while ((low_ ^ (low_ + range_)) < CARRYLESS_TOP ||
               (range_ < CARRYLESS_BOT && ((range_ = (0 - low_) & (CARRYLESS_BOT - 1)), true))) {
            bytes.push_back(uint8_t(low_ >> 24));
            range_ <<= 8;
            low_ <<= 8;
        }
    }
    uint32_t low_ = 0, range_ = 0xFFFFFFFF;
};

// The same coders behind the variant H model's interfaces.
template <class Source>
class CarrylessRangeDecoderH final : public ppmd_h::RangeDecoder {
public:
    explicit CarrylessRangeDecoderH(Source& source) : coder_(source) {}
    bool start() { return coder_.start(); }
    uint32_t get_threshold(uint32_t total) override { return coder_.threshold(total); }
    void decode(uint32_t start, uint32_t size) override { coder_.decode(start, size); }
    uint32_t decode_bit(uint32_t size0, uint32_t total) override {
        if (coder_.threshold(total) < size0) {
            coder_.decode(0, size0);
            return 0;
        }
        coder_.decode(size0, total - size0);
        return 1;
    }

private:
    CarrylessDecoder<Source> coder_;
};

class CarrylessRangeEncoderH final : public ppmd_h::RangeEncoder {
public:
    void encode(uint32_t start, uint32_t size, uint32_t total) override { coder.encode(start, size, total); }
    void encode_bit_0(uint32_t size0) override { coder.encode_bit_0(size0); }
    void encode_bit_1(uint32_t size0) override { coder.encode_bit_1(size0); }
    CarrylessEncoder coder;
};

}  // namespace codecs::ppmd
