// Bit writers for the encoders tests build their fixtures with: MSB-first (the bit order of LZH,
// ARJ, Quantum and LZX-style streams) and LSB-first (Deflate-style and LZW streams).
#pragma once

#include <cstdint>
#include <vector>

namespace testkit {

// Each value's highest bit goes first, into the highest free bit of the current byte.
class MsbBitWriter {
public:
    void put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            acc_ = uint8_t(acc_ << 1 | ((value >> i) & 1));
            if (++filled_ == 8) flush_byte();
        }
    }
    // Pads the last byte with zero bits and gives the bytes.
    std::vector<uint8_t> finish() {
        if (filled_) {
            acc_ = uint8_t(acc_ << (8 - filled_));
            flush_byte();
        }
        return std::move(bytes_);
    }

private:
    void flush_byte() {
        bytes_.push_back(acc_);
        acc_ = 0;
        filled_ = 0;
    }
    std::vector<uint8_t> bytes_;
    uint8_t acc_ = 0;
    unsigned filled_ = 0;
};

// Each value's lowest bit goes first, into the lowest free bit of the current byte.
class LsbBitWriter {
public:
    void put(uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) {
            acc_ = uint8_t(acc_ | (((value >> i) & 1) << filled_));
            if (++filled_ == 8) {
                bytes_.push_back(acc_);
                acc_ = 0;
                filled_ = 0;
            }
        }
    }
    std::vector<uint8_t> finish() {
        if (filled_) bytes_.push_back(acc_);
        acc_ = 0;
        filled_ = 0;
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    uint8_t acc_ = 0;
    unsigned filled_ = 0;
};

}  // namespace testkit
