// The installer's own bzip2 variant: blocks of the usual Burrows-Wheeler, move-to-front and Huffman
// layers, but with no "BZh" stream header, a single 0x31 byte before each block instead of the
// 48-bit block magic, no CRCs, no randomisation bit, and a 0x17 byte ending the stream.
#pragma once

#include <memory>

#include "codecs/io.hpp"

namespace relic::nsis {

// Decodes the variant from input as a stream; corrupt data fails the read with a codecs Corrupt.
std::unique_ptr<codecs::io::Reader> make_bzip2_reader(std::unique_ptr<codecs::io::Reader> input);

}  // namespace relic::nsis
