// Inflating gzip files (every member of a concatenated file in turn) and zlib streams with ISA-L,
// checking each wrapper's trailer.
#pragma once

#include <memory>

#include "codecs/io.hpp"

namespace arkiv::backend::stream {

enum class Wrapper : uint8_t { Gzip, Zlib };

// Reads input through a 1 MiB buffer it owns. Gzip: members follow one another until the input ends
// or what follows is not a member. Zlib: one stream.
std::unique_ptr<codecs::io::Reader> inflate_reader(std::unique_ptr<codecs::io::Reader> input, Wrapper wrapper);

}  // namespace arkiv::backend::stream
