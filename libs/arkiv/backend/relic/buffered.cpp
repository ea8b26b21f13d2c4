/*
 * Buffers a seekable reader so that small reads and short seeks need not reach it. pos_ is the
 * position the caller sees; the bytes from at_ to end_ are read but not yet handed out, so the
 * inner reader stands at pos_ + (end_ - at_).
 */
#include "arkiv/backend/relic/buffered.hpp"

#include <algorithm>
#include <cstring>

namespace arkiv::backend::relic {

using codecs::io::IoResult;
using codecs::io::Whence;

IoResult<size_t> BufferedSeekReader::read(std::span<uint8_t> out) {
    if (out.empty()) return size_t(0);
    if (at_ == end_) {
        at_ = end_ = 0;
        // A request at least as large as the buffer skips the extra copy.
        if (out.size() >= buffer_.size()) {
            auto n = inner_->read(out);
            if (n) pos_ += *n;
            return n;
        }
        auto n = inner_->read(buffer_);
        if (!n) return n;
        end_ = *n;
        if (end_ == 0) return size_t(0);
    }
    // May return less than asked: 10 bytes left give 10.
    size_t take = std::min(out.size(), end_ - at_);
    std::memcpy(out.data(), buffer_.data() + at_, take);
    at_ += take;
    pos_ += take;
    return take;
}

IoResult<size_t> BufferedSeekReader::read_without_readahead(std::span<uint8_t> out) {
    // Leftover bytes go first.
    if (at_ < end_ || out.empty()) return read(out);
    at_ = end_ = 0;
    auto n = inner_->read(out);
    if (n) pos_ += *n;
    return n;
}

IoResult<uint64_t> BufferedSeekReader::seek(int64_t offset, Whence whence) {
    if (whence == Whence::End) {
        auto p = inner_->seek(offset, Whence::End);
        if (!p) return p;
        at_ = end_ = 0;
        pos_ = *p;
        return pos_;
    }
    // The size only matters for seeks from the end, handled above.
    auto target = codecs::io::resolve_seek(pos_, 0, offset, whence);
    if (!target) return target;
    // With pos_ 1000, at_ 200 and end_ 500 the buffer covers 800 to 1300; seeking to 900 just sets
    // at_ to 100.
    const uint64_t buffer_start = pos_ - at_;
    if (*target >= buffer_start && *target <= buffer_start + end_) {
        at_ = size_t(*target - buffer_start);
        pos_ = *target;
        return pos_;
    }
    auto p = inner_->seek(int64_t(*target), Whence::Start);
    if (!p) return p;
    at_ = end_ = 0;
    pos_ = *p;
    return pos_;
}

}  // namespace arkiv::backend::relic
