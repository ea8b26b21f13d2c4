// 7z's range decoder for PPMd H streams: a zero byte, then the 32-bit code. It is a concrete class
// the model calls directly (Model::decode), so the per-symbol range steps inline into the model's
// loop; input comes from a buffer and is refilled out of line.
#pragma once

#include <cstdint>
#include <optional>

#include "codecs/pull_input.hpp"

namespace codecs::ppmd_h {

class SevenZipRangeDecoder {
public:
    // A complete stream holds every byte its decoder reads; a few zero bytes past the end are
    // tolerated only because some writers drop the last flush byte when it is zero.
    static constexpr unsigned MAX_PADDING = 4;

    explicit SevenZipRangeDecoder(detail::PullInput& in) : in_(in) {}

    // Reads the first five bytes; false when they are no valid stream start.
    io::IoResult<bool> init() {
        const uint32_t first = next_byte();
        code_ = 0;
        range_ = 0xFFFFFFFF;
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | next_byte();
        if (error_) return std::unexpected(*error_);
        return first == 0 && code_ < 0xFFFFFFFF;
    }

    uint32_t get_threshold(uint32_t total) { return code_ / (range_ /= total); }
    void decode(uint32_t start, uint32_t size) {
        code_ -= start * range_;
        range_ *= size;
        normalize();
    }
    uint32_t decode_bit(uint32_t size0, uint32_t total) {
        const uint32_t bound = (range_ / total) * size0;
        uint32_t bit;
        if (code_ < bound) {
            bit = 0;
            range_ = bound;
        } else {
            bit = 1;
            code_ -= bound;
            range_ -= bound;
        }
        normalize();
        return bit;
    }

    // The input failed, or the decoder read past the stream's end: both stop decoding.
    bool failed() const { return error_.has_value() || padding_ > MAX_PADDING; }
    const std::optional<io::IoError>& error() const { return error_; }

private:
    static constexpr uint32_t TOP = 1u << 24;

    void normalize() {
        if (range_ < TOP) {
            code_ = (code_ << 8) | next_byte();
            range_ <<= 8;
            if (range_ < TOP) {
                code_ = (code_ << 8) | next_byte();
                range_ <<= 8;
            }
        }
    }
    uint32_t next_byte() {
        if (cur_ != end_) [[likely]]
            return *cur_++;
        return refill();
    }
    // The range coder's steps cannot fail, so input errors and reads past the end are kept (reading
    // zeros meanwhile) and checked once per symbol.
    uint32_t refill() {
        in_.consume(size_t(cur_ - start_));
        cur_ = start_ = end_ = nullptr;
        if (!error_) {
            if (auto f = in_.fill(); !f) error_ = f.error();
        }
        auto avail = error_ ? std::span<const uint8_t>() : in_.available();
        if (avail.empty()) {
            ++padding_;
            return 0;
        }
        start_ = avail.data();
        cur_ = start_ + 1;
        end_ = start_ + avail.size();
        return *start_;
    }

    detail::PullInput& in_;
    const uint8_t* start_ = nullptr;
    const uint8_t* cur_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint32_t code_ = 0, range_ = 0xFFFFFFFF;
    unsigned padding_ = 0;
    std::optional<io::IoError> error_;
};

}  // namespace codecs::ppmd_h
