// One WIM resource chunk, decoded on its own by the resource's compression method.
#pragma once

#include <cstdint>
#include <span>

#include "relic/error.hpp"

namespace relic::codec {

// method: 0 none, 1 XPRESS Huffman, 2 LZX, 3 LZMS; chunk_bits: log2 of the resource's chunk size
// (LZX's window); out: exactly the chunk's uncompressed size. A chunk whose stored size equals its
// uncompressed size is stored, whatever the method. Fills out or fails (out is then unspecified).
Result<void> decompress_wim_chunk(uint32_t method, uint32_t chunk_bits, std::span<const uint8_t> input,
                                  std::span<uint8_t> out);

}  // namespace relic::codec
