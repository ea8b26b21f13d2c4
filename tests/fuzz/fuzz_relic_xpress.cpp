// Hostile input for the XPRESS Huffman chunk decoder. Layout: [output size (2 bytes LE)][chunk].
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_target.hpp"
#include "relic/codec/xpress.hpp"

FUZZ_TARGET(fuzz_relic_xpress) {
    if (size < 2) return 0;
    std::vector<uint8_t> out(size_t(data[0] | data[1] << 8) + 1);
    (void)relic::codec::xpress::decode(std::span(data + 2, size - 2), out);
    return 0;
}
