// Decoding .Z files (adaptive LZW, 9 to 16-bit codes, block mode with table clears).
#pragma once

#include <memory>

#include "arkiv/backend.hpp"

namespace arkiv::backend::stream {

// Reads the 3-byte header at once (a bad one fails here) and decodes as it is read.
Result<EntryStream> lzw_reader(std::unique_ptr<codecs::io::Reader> raw);

}  // namespace arkiv::backend::stream
