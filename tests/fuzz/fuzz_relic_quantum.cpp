// Hostile input for the Quantum decoder: a folder of up to four blocks.
// Layout: [window bits][per block: size (2 bytes LE), output size (2 bytes LE), bytes]...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_target.hpp"
#include "relic/codec/quantum.hpp"

FUZZ_TARGET(fuzz_relic_quantum) {
    if (size < 1) return 0;
    auto decoder = relic::codec::quantum::Decoder::create(data[0] % 22);
    if (!decoder) return 0;
    std::span<const uint8_t> rest(data + 1, size - 1);
    for (int block = 0; block < 4 && rest.size() >= 4; ++block) {
        size_t len = std::min<size_t>(rest[0] | rest[1] << 8, rest.size() - 4);
        uint32_t out_len = uint32_t(rest[2] | rest[3] << 8) + 1;
        if (!decoder->decode_block(rest.subspan(4, len), out_len, block == 0)) return 0;
        rest = rest.subspan(4 + len);
    }
    return 0;
}
