// Packed input of the RAR 1.5-4 decoders: a window over the packed bytes of one file, read most
// significant bit first. The decoders peek at most 16 bits and consume a bounded number of bits
// between calls to refill(), so the reads never need their own bounds checks: the buffer keeps a
// zeroed margin past the valid bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/io.hpp"

namespace containers::rar::v4 {

class BitInput {
public:
    // Bytes every caller may consume between two refills.
    static constexpr size_t kMargin = 256;

    BitInput() : buf_(kChunk + 4 * kMargin, 0) {}

    // Starts over on a new source (the next file of a solid stream starts at a byte boundary).
    void reset(codecs::io::Reader* source) {
        source_ = source;
        pos_ = end_ = 0;
        bit_ = 0;
        eof_ = false;
        std::memset(buf_.data(), 0, buf_.size());
        io_failed_ = false;
    }

    // Tops up the buffer; false once the reader has gone past the end of the data (by more than
    // the zeroed margin allows to be a harmless look-ahead) or the source failed.
    bool refill() {
        if (end_ - pos_ < kMargin && !eof_) fill();
        return !io_failed_ && pos_ <= end_ + 4;
    }

    bool exhausted() const { return eof_ && pos_ >= end_; }
    bool io_failed() const { return io_failed_; }
    const codecs::io::IoError& io_error() const { return io_error_; }

    // The next 16 bits, not consumed.
    uint32_t peek16() const {
        uint32_t v = (uint32_t(buf_[pos_]) << 16) | (uint32_t(buf_[pos_ + 1]) << 8) | buf_[pos_ + 2];
        return (v >> (8 - bit_)) & 0xffff;
    }
    void skip(unsigned bits) {
        bits += bit_;
        pos_ += bits >> 3;
        bit_ = bits & 7;
    }
    uint32_t take(unsigned bits) {
        uint32_t v = peek16() >> (16 - bits);
        skip(bits);
        return v;
    }
    void align() {
        if (bit_ != 0) skip(8 - bit_);
    }
    // One whole byte at the byte position (the range coder reads bytes, the bit position being
    // aligned).
    uint8_t byte() {
        if (end_ - pos_ < 8 && !eof_) fill();
        if (pos_ >= end_ + kMargin) return 0;
        return buf_[pos_++];
    }

private:
    static constexpr size_t kChunk = 0x10000;

    void fill() {
        if (pos_ > end_) return;
        size_t keep = end_ - pos_;
        std::memmove(buf_.data(), buf_.data() + pos_, keep);
        end_ = keep;
        pos_ = 0;
        while (end_ < kChunk && !eof_) {
            auto got = source_->read(std::span<uint8_t>(buf_.data() + end_, kChunk + kMargin - end_));
            if (!got) {
                io_failed_ = true;
                io_error_ = got.error();
                eof_ = true;
            } else if (*got == 0) {
                eof_ = true;
            } else {
                end_ += *got;
            }
        }
        std::memset(buf_.data() + end_, 0, buf_.size() - end_);
    }

    codecs::io::Reader* source_ = nullptr;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
    unsigned bit_ = 0;
    bool eof_ = false;
    bool io_failed_ = false;
    codecs::io::IoError io_error_;
};

}  // namespace containers::rar::v4
