// Decoders for many small whole streams in a row, such as the blocks of a file-system image: each
// call decodes one complete stream into the caller's buffer. The decoder keeps its tables and its
// dictionary between calls, so a block costs its decoding and not the set-up of a fresh streaming
// decoder (which, for blocks of a few dozen KiB, costs about as much as the decoding).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "codecs/decoder.hpp"

namespace codecs {

class BlockDecoder {
public:
    // Xz (one .xz stream, its check verified; the options' memory limit bounds the dictionary a
    // block may declare) or Zstd (one or more frames).
    static Result<std::unique_ptr<BlockDecoder>> create(Method method, const DecoderOptions& options);
    virtual ~BlockDecoder() = default;
    // Decodes all of packed into out and gives the bytes produced. A stream that holds more than out
    // is Corrupt "block larger than expected"; a stream cut short is UnexpectedEnd.
    virtual Result<size_t> decode(std::span<const uint8_t> packed, std::span<uint8_t> out) = 0;
};

}  // namespace codecs
