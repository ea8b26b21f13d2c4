// Hostile input for the EFI/Tiano LZH decoder. Layout: [NP selector][output size (3 bytes LE)][body];
// output limited to 8 MiB as a firmware reader would limit it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_target.hpp"
#include "relic/codec/lzh.hpp"

FUZZ_TARGET(fuzz_relic_efi_lzh) {
    if (size < 4) return 0;
    uint32_t np = data[0] & 1 ? 19 : 14;
    uint64_t out_size = uint64_t(data[1]) | uint64_t(data[2]) << 8 | uint64_t(data[3]) << 16;
    // The top bit of the selector asks for a size far past the limit.
    if (data[0] & 0x80) out_size <<= 16;
    (void)relic::codec::lzh::decompress(std::span(data + 4, size - 4), out_size, np, 8u << 20);
    return 0;
}
