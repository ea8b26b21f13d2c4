// The bit reader of ACE member data: 32-bit little-endian words taken most significant bit first,
// through a 64 KiB buffer, tolerating a couple of zero words past the end so that the last codes
// of a stream can be peeked.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codecs/io.hpp"
#include "relic/error.hpp"

namespace relic::ace {

class BitReader {
public:
    // Reads at most limit bytes of in.
    BitReader(codecs::io::Reader& in, uint64_t limit);

    // n is 0-32.
    uint32_t bits(unsigned n) {
        uint32_t v = peek(n);
        valid_ -= n;
        return v;
    }
    uint32_t peek(unsigned n) {
        if (valid_ < 32) {
            buffer_ = buffer_ << 32 | next_word();
            valid_ += 32;
        }
        return n == 0 ? 0 : uint32_t((buffer_ >> (valid_ - n)) & ((uint64_t(1) << n) - 1));
    }
    // Only after a peek of at least n bits.
    void skip(unsigned n) { valid_ -= n; }

    // A deferred read error as Io, then three or more words past the end as "truncated ACE data".
    Result<void> check() const;
    unsigned past_end() const { return past_end_; }

private:
    uint32_t next_word();
    void refill();

    codecs::io::Reader& in_;
    uint64_t left_;
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
    size_t fill_ = 0;
    uint64_t buffer_ = 0;
    unsigned valid_ = 0;
    std::optional<codecs::io::IoError> error_;
    bool at_end_ = false;
    unsigned past_end_ = 0;
};

Error truncated();

}  // namespace relic::ace
