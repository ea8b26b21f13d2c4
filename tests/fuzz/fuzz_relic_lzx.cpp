// Hostile input for the LZX decoder: a window size, the WIM flag and up to three units decoded in
// one stream (the later ones keeping state, as cabinet folders do).
// Layout: [window bits - 15][flags][per unit: size (2 bytes LE), output length (2 bytes LE), bytes]...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_target.hpp"
#include "relic/codec/lzx.hpp"

FUZZ_TARGET(fuzz_relic_lzx) {
    if (size < 2) return 0;
    auto decoder = relic::codec::lzx::Decoder::create(15 + data[0] % 7, data[1] & 1);
    if (!decoder) return 0;
    std::span<const uint8_t> rest(data + 2, size - 2);
    for (int unit = 0; unit < 3 && rest.size() >= 4; ++unit) {
        size_t len = std::min<size_t>(rest[0] | rest[1] << 8, rest.size() - 4);
        uint32_t out_len = uint32_t(rest[2] | rest[3] << 8) + 1;
        auto r = decoder->decode(rest.subspan(4, len), out_len, unit > 0);
        if (!r) return 0;
        rest = rest.subspan(4 + len);
    }
    return 0;
}
