// ARJ's method 4 ("fastest"): unary-prefixed literals, lengths and distances without Huffman tables,
// over a 32 KiB ring.
#pragma once

#include <cstdint>

#include "codecs/io.hpp"
#include "relic/error.hpp"

namespace relic::arj {

// Decodes exactly unpacked bytes from packed into out. A match that runs past the end or reaches
// before the start is Corrupt "bad ARJ match", input that runs out is Corrupt "truncated ARJ data".
Result<void> decode_method4(codecs::io::Reader& packed, codecs::io::Writer& out, uint64_t unpacked);

}  // namespace relic::arj
