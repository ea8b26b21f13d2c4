// The decoders of the LZH method identifiers, each giving the member's decoded bytes as a reader
// without an end (the caller reads the unpacked size).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "codecs/io.hpp"
#include "relic/error.hpp"

namespace relic::lzh {

// The decoder of a method over the member's packed bytes; Unsupported "LZH method {}" for -lhd- and
// identifiers no decoder reads.
Result<std::unique_ptr<codecs::io::Reader>> make_decoder(const std::array<uint8_t, 5>& method,
                                                         codecs::io::Reader& packed);

}  // namespace relic::lzh
