// Whole buffers compressed at once by libdeflate, for formats that store many independently
// decodable pieces: complete zlib streams (RFC 1950: header, Deflate data, Adler-32) for DMG chunks,
// raw Deflate (RFC 1951) for ZIP entries prepared in parallel.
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
// The same for raw Deflate at a libdeflate level 1..12 (clamped).
size_t deflate_compress(std::span<const uint8_t> input, int level, std::span<uint8_t> out);
// The most deflate_compress can write for `size` input bytes at any level.
size_t deflate_compress_bound(size_t size);

}  // namespace codecs
