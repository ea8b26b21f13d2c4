// Whole buffers compressed into complete zlib streams (RFC 1950: header, Deflate data, Adler-32),
// for formats that store independently decodable chunks (DMG).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace codecs {

// The zlib stream of `input` at a zlib level 1..9 (clamped), written to the front of `out`. Gives its
// length, or 0 when it does not fit in `out` (or no compressor could be allocated): a caller that
// passes an `out` as large as the input then stores the input as it is. Safe on any thread; each
// thread keeps one compressor per level.
size_t zlib_compress(std::span<const uint8_t> input, int level, std::span<uint8_t> out);

}  // namespace codecs
