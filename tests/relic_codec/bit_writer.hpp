// Bit writers for hand-built decoder inputs: MSB-first into bytes, and MSB-first into 16-bit
// little-endian words.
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
    // 16-bit words, each written most significant bit first, stored little-endian.
    std::vector<uint8_t> words() const {
        std::vector<uint8_t> w = out_;
        if (w.size() % 2) w.push_back(0);
        for (size_t i = 0; i < w.size(); i += 2) std::swap(w[i], w[i + 1]);
        return w;
    }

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
