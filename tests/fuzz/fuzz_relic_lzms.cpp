// Hostile input for the LZMS chunk decoder. Layout: [output size (3 bytes LE, at most 1 MiB)][chunk].
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_target.hpp"
#include "relic/codec/lzms.hpp"

FUZZ_TARGET(fuzz_relic_lzms) {
    if (size < 3) return 0;
    std::vector<uint8_t> out(size_t(data[0] | data[1] << 8 | (data[2] & 0x0F) << 16) + 1);
    (void)relic::codec::lzms::decode(std::span(data + 3, size - 3), out);
    return 0;
}
