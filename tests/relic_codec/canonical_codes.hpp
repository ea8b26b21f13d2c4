// The canonical code assignment the decoders use, for tests that build coded streams by hand.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace relic_codec_test {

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
