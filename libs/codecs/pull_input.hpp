// Internal helpers the decoders share: a buffered view of the owned input and the size bound.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codecs/error.hpp"
#include "codecs/io.hpp"

namespace codecs::detail {

// Bytes of the input not yet consumed, refilled on demand.
class PullInput {
public:
    explicit PullInput(std::unique_ptr<io::Reader> source, size_t buffer = 1 << 16) : source_(std::move(source)), buf_(buffer) {}
    // Makes bytes available unless the input is at its end; available() is empty only at the end.
    io::IoResult<void> fill() {
        if (pos_ < end_ || eof_) return {};
        pos_ = end_ = 0;
        for (;;) {
            auto n = source_->read(buf_);
            if (!n) {
                if (n.error().kind() == io::IoKind::Interrupted) continue;
                return std::unexpected(n.error());
            }
            if (*n == 0) eof_ = true;
            end_ = *n;
            return {};
        }
    }
    std::span<const uint8_t> available() const { return {buf_.data() + pos_, end_ - pos_}; }
    void consume(size_t n) { pos_ += n; }
    bool at_end() const { return eof_ && pos_ == end_; }
    // One byte, or -1 at the end.
    io::IoResult<int> byte() {
        if (pos_ == end_) {
            if (auto f = fill(); !f) return std::unexpected(f.error());
            if (pos_ == end_) return -1;
        }
        return buf_[pos_++];
    }
    io::Reader& source() { return *source_; }

private:
    std::unique_ptr<io::Reader> source_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
};

// Byte by byte from a PullInput for coders that may look a few bytes past the last symbol they need:
// past the end it gives zero bytes and counts them; a read error is kept and zeros given from then on.
class ZeroPaddedBytes {
public:
    explicit ZeroPaddedBytes(PullInput& in) : in_(in) {}
    uint32_t next_byte() {
        auto b = in_.byte();
        if (!b) {
            if (!error_) error_ = b.error();
            return 0;
        }
        if (*b < 0) {
            ++padding_;
            return 0;
        }
        return uint32_t(*b);
    }
    // More padding than the coder's look-ahead: the data was cut short.
    bool overran() const { return padding_ > 4; }
    const std::optional<io::IoError>& error() const { return error_; }

private:
    PullInput& in_;
    unsigned padding_ = 0;
    std::optional<io::IoError> error_;
};

// Gives exactly `size` bytes of the inner decoder: stops there, and fails when the stream ends sooner.
class SizedReader final : public io::Reader {
public:
    SizedReader(std::unique_ptr<io::Reader> inner, uint64_t size) : inner_(std::move(inner)), left_(size) {}
    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (left_ == 0 || out.empty()) return size_t(0);
        auto n = inner_->read(out.first(std::min<uint64_t>(out.size(), left_)));
        if (!n) return n;
        if (*n == 0) return io_fail(Error::unexpected_end());
        left_ -= *n;
        return n;
    }

private:
    std::unique_ptr<io::Reader> inner_;
    uint64_t left_;
};

}  // namespace codecs::detail
