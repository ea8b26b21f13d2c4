/*
 * Feeds the bit reader's peek with 32-bit words from a buffered input. Running out of data or
 * failing to read does not stop next_word, which then returns zeros; refill keeps the error and
 * past_end_ counts the empty words, so a decoder must call check before relying on what it read.
 */
#include "relic/ace/bit_reader.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"

namespace relic::ace {

namespace {
constexpr size_t INPUT_BUFFER = 65536;
}

Error truncated() { return Error::corrupt("truncated ACE data"); }

BitReader::BitReader(codecs::io::Reader& in, uint64_t limit) : in_(in), left_(limit), bytes_(INPUT_BUFFER) {}

Result<void> BitReader::check() const {
    if (error_) return std::unexpected(Error::io(*error_));
    if (past_end_ >= 3) return std::unexpected(truncated());
    return {};
}

void BitReader::refill() {
    std::memmove(bytes_.data(), bytes_.data() + pos_, fill_ - pos_);
    fill_ -= pos_;
    pos_ = 0;
    while (fill_ < 4 && !at_end_) {
        const size_t want = size_t(std::min<uint64_t>(bytes_.size() - fill_, left_));
        // Fewer than 4 bytes are buffered here, so there is room, and 0 means that the limit is
        // used up.
        if (want == 0) {
            at_end_ = true;
            break;
        }
        auto n = in_.read(std::span<uint8_t>(bytes_).subspan(fill_, want));
        if (!n) {
            if (n.error().kind() == codecs::io::IoKind::Interrupted) continue;
            error_ = n.error();
            at_end_ = true;
            break;
        }
        if (*n == 0) {
            at_end_ = true;
            break;
        }
        fill_ += *n;
        left_ -= *n;
    }
}

uint32_t BitReader::next_word() {
    if (fill_ - pos_ < 4) {
        refill();
        if (fill_ == 0) {
            ++past_end_;
            return 0;
        }
        if (fill_ < 4) {
            // A last partial word is padded with zeros: bytes 01 02 give 0x00000201. It does not
            // count as past the end.
            uint8_t word[4] = {};
            std::memcpy(word, bytes_.data(), fill_);
            pos_ = fill_;
            return codecs::le32(word);
        }
    }
    const uint32_t w = codecs::le32(bytes_.data() + pos_);
    pos_ += 4;
    return w;
}

}  // namespace relic::ace
