// LZFSE streams: a sequence of blocks, each stored (bvx-), LZVN-coded (bvxn) or LZFSE-coded with
// FSE entropy tables (bvx1, bvx2), ended by the bvx$ marker. Matches may reach back into the output
// of earlier blocks. Every size a block header states is checked against the input that remains and
// against the output room before it bounds anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/error.hpp"

namespace codecs::lzfse {

// Decodes one whole LZFSE stream (blocks up to the end-of-stream marker) into `out`, whose size the
// container states; returns the bytes written. Output that would pass out.size() is Corrupt. Bytes
// of `out` past the returned count may be overwritten.
Result<size_t> decode(std::span<const uint8_t> in, std::span<uint8_t> out);

// The output the block headers of one stream declare, found by walking the headers alone up to the
// end-of-stream marker; damaged headers, a block running past the input or a missing marker are
// Corrupt. Lets a caller with no stated size check the total against its limit and allocate once.
Result<uint64_t> declared_size(std::span<const uint8_t> in);

// The stream decoded into a buffer of its declared size, refused with LimitExceeded when that size
// is above `limit` (nothing is allocated then).
Result<std::vector<uint8_t>> decode_bounded(std::span<const uint8_t> in, uint64_t limit);

// The input as one complete stream: LZVN blocks of up to 4 MiB whose matches stay inside their
// block, then the end-of-stream marker. Incompressible input grows by under 1%; empty input gives the
// marker alone.
std::vector<uint8_t> encode(std::span<const uint8_t> in);
// The most bytes encode_to writes for `n` input bytes.
size_t encoded_bound(size_t n);
// The same stream into `out` (at least encoded_bound(in.size()) bytes), giving its length: a caller
// encoding block after block keeps one buffer and neither clears nor faults in memory each time.
size_t encode_to(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace codecs::lzfse
