// The most-significant-bit-first reader the LHA-family decoders and ARJ's method 4 take their codes
// from: a 64-bit buffer refilled a byte at a time from an 8 KiB block of the input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "codecs/io.hpp"

namespace relic::lzh {

class BitReader {
public:
    // Past the end of the input zero bytes stand in, so that the last codes can be peeked whole; more
    // padding than this means the stream claims data it does not have.
    static constexpr unsigned MAX_PADDING_BITS = 64;

    explicit BitReader(codecs::io::Reader& input) : input_(input) {}

    // The top n bits (n up to 32) without consuming them; zeros once the reader has failed.
    uint32_t peek(unsigned n) {
        if (count_ < n) fill();
        return n == 0 ? 0 : uint32_t(buffer_ >> (64 - n));
    }
    void skip(unsigned n) {
        if (count_ < n) fill();
        buffer_ <<= n;
        count_ -= n;
    }
    uint32_t bits(unsigned n) {
        uint32_t v = peek(n);
        skip(n);
        return v;
    }

    // The read error of the input, if one happened; it sticks.
    const std::optional<codecs::io::IoError>& error() const { return error_; }
    // True once the padding past the input end went beyond MAX_PADDING_BITS.
    bool ran_dry() const { return padding_ > MAX_PADDING_BITS; }
    bool failed() const { return error_.has_value() || ran_dry(); }

private:
    void fill() {
        while (count_ <= 56) {
            if (pos_ == end_ && !refill()) {
                // A failed reader keeps supplying zeros so the callers' loops stay bounded; they
                // check failed() once per code.
                padding_ += 8;
                count_ += 8;
                continue;
            }
            buffer_ |= uint64_t(block_[pos_++]) << (56 - count_);
            count_ += 8;
        }
    }
    bool refill() {
        if (done_) return false;
        for (;;) {
            auto n = input_.read(block_);
            if (n) {
                if (*n == 0) break;
                pos_ = 0;
                end_ = *n;
                return true;
            }
            if (n.error().kind() == codecs::io::IoKind::Interrupted) continue;
            error_ = n.error();
            break;
        }
        done_ = true;
        return false;
    }

    codecs::io::Reader& input_;
    std::array<uint8_t, 8192> block_{};
    size_t pos_ = 0, end_ = 0;
    uint64_t buffer_ = 0;
    unsigned count_ = 0;
    unsigned padding_ = 0;
    bool done_ = false;
    std::optional<codecs::io::IoError> error_;
};

}  // namespace relic::lzh
