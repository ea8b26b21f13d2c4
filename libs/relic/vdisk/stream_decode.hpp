// Decoding one stored chunk, grain or cluster into a buffer of known size: the decoder is asked for
// at most the buffer's bytes, so a stream that would produce more is cut, never followed.
#pragma once

#include <cstdint>
#include <span>

#include "relic/error.hpp"

namespace relic::vdisk {

enum class StreamKind : uint8_t { Zlib, RawDeflate, Zstd, Bzip2, Xz };

// Fills out from the start with what the stream gives; gives the count (less than out.size() when
// the stream ends first). Any decoder failure is reported as Corrupt carrying failure_text.
Result<size_t> decode_stream(StreamKind kind, std::span<const uint8_t> stored, std::span<uint8_t> out,
                             const char* failure_text);

}  // namespace relic::vdisk
