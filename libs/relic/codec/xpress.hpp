// XPRESS Huffman, one WIM chunk: 512 code lengths in 256 bytes of nibbles, then 16-bit words read
// from their most significant bit, with the extra length bytes of long matches interleaved.
#pragma once

#include <cstdint>
#include <span>

#include "relic/error.hpp"

namespace relic::codec::xpress {

// Fills the whole of out (its size is the chunk's uncompressed size); Corrupt "bad XPRESS data"
// for anything malformed. Input left over after the last symbol is ignored.
Result<void> decode(std::span<const uint8_t> input, std::span<uint8_t> out);

}  // namespace relic::codec::xpress
