// Whole-block decoders for the file-system images, whose blocks are each one complete compressed
// stream of known maximum output: a zlib stream, an LZ4 block, or a stream one of the library's
// streaming decoders reads (xz, raw LZMA, zstd). Each decodes into the caller's buffer and gives the
// bytes produced; output that would run past the buffer is an error, never a truncation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/decoder.hpp"
#include "relic/error.hpp"

namespace relic::codec {

// One whole zlib stream (2-byte header, raw Deflate, Adler-32 in its last four bytes), decoded into
// out; a stream whose Deflate data is damaged, ends early, holds more than out or fails its Adler-32
// is an error. Errors are Codec texts.
Result<size_t> inflate_zlib(std::span<const uint8_t> packed, std::span<uint8_t> out);

// One raw LZ4 block (no frame).
Result<size_t> lz4_block(std::span<const uint8_t> packed, std::span<uint8_t> out);

// The packed bytes through the library's decoder for the method, into out; more output than out
// holds is an error.
Result<size_t> decode_stream(codecs::Method method, const codecs::DecoderOptions& options,
                             std::span<const uint8_t> packed, std::span<uint8_t> out);

}  // namespace relic::codec
