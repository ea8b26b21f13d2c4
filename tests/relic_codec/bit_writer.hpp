// A bit writer for hand-built decoder inputs (most significant bit of each byte first), and the
// canonical code assignment the decoders use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace relic_codec_test {

class MsbBitWriter {
public:
    void put(uint32_t value, uint32_t bits) {
        for (uint32_t b = bits; b-- > 0;) bit((value >> b) & 1);
    }
    void bits(const std::string& s) {
        for (char c : s) bit(c == '1');
    }
    std::vector<uint8_t> bytes() const { return out_; }

private:
    void bit(uint32_t b) {
        if (used_ % 8 == 0) out_.push_back(0);
        if (b) out_.back() |= uint8_t(0x80 >> (used_ % 8));
        ++used_;
    }
    std::vector<uint8_t> out_;
    size_t used_ = 0;
};

// Canonical codes for lengths (shorter first, then by symbol), as the decoders assign them.
inline std::vector<std::pair<uint32_t, uint32_t>> canonical_codes(const std::vector<uint8_t>& lengths) {
    std::vector<std::pair<uint32_t, uint32_t>> codes(lengths.size(), {0, 0});
    uint32_t code = 0;
    for (uint32_t len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == len) codes[s] = {code++, len};
        }
        code <<= 1;
    }
    return codes;
}

}  // namespace relic_codec_test
